/*
 * Checks that TagWidget keeps the values of several sources apart, where a panel is identified by
 * tag and source number together. Names come in through setSources(), values through handleTag(),
 * and the tests read titles, tables, history, overflow rows and signals back. New panels are built
 * in limited numbers per pass of the event loop and values are applied on a pass too, so the tests
 * call settle() or shownValue() before they look at such results. Sources left unnamed in a call
 * mean source 0.
 */
#include "sourcelabel.h"
#include "tagoverflowmodel.h"
#include "tagoverflowpanel.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// A name's position in the list is its source number, so labels({"a", "b"}) names source 0 "a" and
// source 1 "b". An empty name leaves its slot unnamed.
SourceLabels labels(const QStringList &names)
{
    SourceLabels result;
    for (int i = 0; i < names.size(); ++i)
        result.append({names.at(i), defaultSourceColour(i)});
    return result;
}

// The panels' titles as shown, top to bottom.
QStringList titles(const TagWidget &monitor)
{
    QStringList result;
    for (const TagPanel *panel : monitor.panelsInOrder())
        result.append(panel->title());
    return result;
}

// Several passes are needed because one pass builds a limited number of panels; the values that
// wait are taken up by later ones.
void settle()
{
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
}

// Objects given to deleteLater() may outlive processEvents() when no event loop is running, so
// their deletion events are sent here by hand.
void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The value shown for the key in the panel's table, once its pass has applied it.
QString shownValue(TagPanel *panel, const QString &key)
{
    auto *table = panel->findChild<QTableWidget *>(QStringLiteral("currentTable"));
    QString value;
    (void)QTest::qWaitFor(
            [&] {
                // Searches from the top on each try, since the row of a key can change while
                // values are applied.
                for (int row = 0; row < table->rowCount(); ++row) {
                    // A key cell may have no item. The text is compared whole, so the empty keys
                    // of continuation rows do not match a named key.
                    if (table->item(row, 0) && table->item(row, 0)->text() == key) {
                        value = table->item(row, 1)->text();
                        return true;
                    }
                }
                return false;
            },
            testWaitMs);
    // Empty if the key did not appear in time, which then fails the caller's comparison.
    return value;
}

// Reads the text of the model's first column, which is the tag, its source's name and its value in
// one string.
QStringList overflowRows(const TagWidget &monitor)
{
    const QAbstractItemModel *model = monitor.overflowPanel()->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows.append(model->index(r, 0).data().toString());
    return rows;
}

} // namespace

// The tag monitor with the values of several sources: one panel per tag of each source, titled
// with the source's name while more than one source is named.
class tst_TagSources : public QObject
{
    Q_OBJECT

private slots:
    void sameTagOfTwoSourcesHasTwoPanels();
    void labelsRetitleThePanelsThereAre_data();
    void labelsRetitleThePanelsThereAre();
    void placesAndFoldingAreKeptPerSource();
    void waitingValuesReachTheirSourcesPanel();
    void overflowRowsNameTheirSource();
    void requestsCarryTheSource();
    void removeTagRemovesOneSourcesPanel();
};

void tst_TagSources::sameTagOfTwoSourcesHasTwoPanels()
{
    TagWidget monitor(nullptr);
    monitor.setSources(labels({"app", "dev"}));
    monitor.handleTag("WDG", "uptime=12", 0);
    // Carries its own time of day, which has to come out unchanged in the CSV below.
    monitor.handleTagAt("WDG", "uptime=99", "10:00:00.000", 1);
    monitor.handleTag("WDG", "uptime=13", 0);
    TagPanel *app = monitor.panel("WDG", 0);
    TagPanel *dev = monitor.panel("WDG", 1);
    QVERIFY(app && dev && app != dev);
    // Leaving out the source gives the panel of source 0.
    QCOMPARE(monitor.panel("WDG"), app);
    QCOMPARE(titles(monitor), (QStringList{"▾ [WDG] · app", "▾ [WDG] · dev"}));
    QCOMPARE(app->historyCount(), 2);
    QCOMPARE(dev->historyCount(), 1);
    QCOMPARE(shownValue(app, "uptime"), QString("13"));
    QCOMPARE(shownValue(dev, "uptime"), QString("99"));
    QVERIFY(dev->historyCsv().contains("10:00:00.000,uptime,99"));
    QVERIFY(!app->historyCsv().contains("99"));

    // What is copied is headed as the panel is titled.
    dev->copyToClipboard();
    // The copied heading has the tag and the source's name but not the fold mark in front of the
    // title.
    QCOMPARE(QApplication::clipboard()->text(), QString("[WDG] · dev\n  uptime = 99"));
}

void tst_TagSources::labelsRetitleThePanelsThereAre_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("titlesBefore");
    QTest::addColumn<QStringList>("titlesAfter");

    QTest::newRow("a second link is added")
            << QStringList{"first"} << QStringList{"first", "second"}
            << QStringList{"▾ [WDG]", "▾ [ADC]"}
            << QStringList{"▾ [WDG] · first", "▾ [ADC] · first"};
    QTest::newRow("the second link goes") << QStringList{"first", "second"} << QStringList{"first"}
                                          << QStringList{"▾ [WDG] · first", "▾ [ADC] · first"}
                                          << QStringList{"▾ [WDG]", "▾ [ADC]"};
    QTest::newRow("a link is renamed")
            << QStringList{"first", "second"} << QStringList{"boot", "second"}
            << QStringList{"▾ [WDG] · first", "▾ [ADC] · first"}
            << QStringList{"▾ [WDG] · boot", "▾ [ADC] · boot"};
    // Three slots but one name: what counts is how many sources are named, not how long the list
    // is.
    QTest::newRow("one name among empty slots names nothing")
            << QStringList{} << QStringList{"first", "", ""} << QStringList{"▾ [WDG]", "▾ [ADC]"}
            << QStringList{"▾ [WDG]", "▾ [ADC]"};
}

// A change of labels gives the panels there are their new titles; they keep their places,
// values and history.
void tst_TagSources::labelsRetitleThePanelsThereAre()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, titlesBefore);
    QFETCH(QStringList, titlesAfter);

    TagWidget monitor(nullptr);
    monitor.setSources(labels(before));
    monitor.handleTag("WDG", "uptime=12");
    monitor.handleTag("ADC", "ch0=512");
    monitor.handleTag("WDG", "uptime=13");
    QCOMPARE(titles(monitor), titlesBefore);
    // A QPointer turns null when its panel is deleted, so the comparison after the change fails if
    // the panel was built anew, even at the same address.
    const QPointer<TagPanel> wdg = monitor.panel("WDG");

    monitor.setSources(labels(after));
    QCOMPARE(titles(monitor), titlesAfter);
    QCOMPARE(monitor.panel("WDG"), wdg.data());
    QCOMPARE(monitor.panelsInOrder().first(), wdg.data());
    QCOMPARE(wdg->historyCount(), 2);
    QCOMPARE(shownValue(wdg, "uptime"), QString("13"));

    // A panel made after the change is titled the same way.
    monitor.handleTag("NEW", "x=1");
    // The new title is derived from an expected one: "▾ [WDG] · first" becomes "▾ [NEW] · first".
    QCOMPARE(titles(monitor).last(), titlesAfter.first().replace("WDG", "NEW"));
}

// The place a tag had among the panels and its folding are remembered for each source apart.
void tst_TagSources::placesAndFoldingAreKeptPerSource()
{
    TagWidget monitor(nullptr);
    monitor.resize(330, 700);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    monitor.setSources(labels({"a", "b"}));
    // This order of arrival, A of a, A of b, B of a, is the one that must come back after the
    // clear.
    monitor.handleTag("A", "x=1", 0);
    monitor.handleTag("A", "x=1", 1);
    monitor.handleTag("B", "x=1", 0);
    TagPanel *a1 = monitor.panel("A", 1);
    QTRY_VERIFY_WITH_TIMEOUT(a1->isVisible(), testWaitMs);
    // Lets the layout place the panel before a click at a fixed point in its title.
    QCoreApplication::processEvents();
    QTest::mouseClick(a1, Qt::LeftButton, {}, QPoint(20, 5));
    QVERIFY(a1->isCollapsed());

    monitor.clearAll();
    // Gets rid of the old panels first, so that what is seen next comes from what the monitor
    // remembers.
    runDeferredDeletes();
    // The tags return in a different order on purpose; the titles below must still follow the
    // first one.
    monitor.handleTag("B", "x=2", 0);
    monitor.handleTag("A", "x=2", 1);
    monitor.handleTag("A", "x=2", 0);
    QCOMPARE(titles(monitor), (QStringList{"▾ [A] · a", "▸ [A] · b", "▾ [B] · a"}));
    QVERIFY(monitor.panel("A", 1)->isCollapsed());
    QVERIFY(!monitor.panel("A", 0)->isCollapsed());
}

// More new panels than one pass builds: the values that wait keep their source.
void tst_TagSources::waitingValuesReachTheirSourcesPanel()
{
    TagWidget monitor(nullptr);
    monitor.setSources(labels({"a", "b"}));
    // One source's tags fill a pass exactly, so those of source 1 have to wait.
    const int tags = TagWidget::maxNewPanelsPerPass;
    for (int source : {0, 1}) {
        // The numbers tell the sources apart: T0 gets n=0 from source 0 and n=100 from source 1.
        for (int i = 0; i < tags; ++i)
            monitor.handleTag(QString("T%1").arg(i), QString("n=%1").arg(source * 100 + i), source);
    }
    // Read before the loop turns: the first panels are built as their values arrive, up to the
    // limit.
    QCOMPARE(monitor.panelsInOrder().size(), TagWidget::maxNewPanelsPerPass);
    QVERIFY(!monitor.panel("T0", 1));
    settle();
    QCOMPARE(monitor.panelsInOrder().size(), 2 * tags);
    for (int source : {0, 1}) {
        for (int i : {0, tags - 1}) {
            TagPanel *panel = monitor.panel(QString("T%1").arg(i), source);
            QVERIFY(panel);
            // Exactly one value each, so a waiting value was neither lost nor delivered twice or
            // to the other source.
            QCOMPARE(panel->historyCount(), 1);
            QCOMPARE(shownValue(panel, "n"), QString::number(source * 100 + i));
        }
    }
}

void tst_TagSources::overflowRowsNameTheirSource()
{
    TagWidget monitor(nullptr);
    monitor.setSources(labels({"a", "b"}));
    // Uses up the places for panels, alternating between the sources, so that the tag X has to go
    // to the overflow list.
    for (int i = 0; i < TagWidget::maxPanels; ++i)
        monitor.handleTag(QString("T%1").arg(i), "v=1", i % 2);
    // Without this, panels would still be waiting to be built when X arrives.
    settle();
    monitor.handleTag("X", "v=0", 0);
    monitor.handleTag("X", "v=1", 1);
    monitor.handleTag("X", "v=2", 0);
    settle();
    // One row for each tag and source, in order of first arrival. The third value replaced v=0 in
    // the row of a.
    QCOMPARE(overflowRows(monitor), (QStringList{"[X] · a  v=2", "[X] · b  v=1"}));
    QCOMPARE(monitor.overflowPanel()->title(), QString("2 more tags"));
    // With one source named the names vanish from the rows, but the two rows stay apart.
    monitor.setSources(labels({"a"}));
    QCOMPARE(overflowRows(monitor), (QStringList{"[X]  v=2", "[X]  v=1"}));
}

// The lead's wiring takes the source from the monitor's requests.
void tst_TagSources::requestsCarryTheSource()
{
    TagWidget monitor(nullptr);
    monitor.setSources(labels({"a", "b"}));
    monitor.handleTag("PWR", "vbat=3.7", 0);
    monitor.handleTag("PWR", "vbat=3.6", 1);
    QSignalSpy plots(&monitor, &TagWidget::plotRequested);
    QSignalSpy exports(&monitor, &TagWidget::historyExportRequested);
    // The panel's signal carries tag and field but no source; the monitor adds the number of the
    // panel it came from.
    emit monitor.panel("PWR", 1)->plotRequested("PWR", "vbat");
    monitor.panel("PWR", 1)->findChild<QPushButton *>("exportButton")->click();
    // Both panels have the same tag, so the source is the only thing that tells the two requests
    // apart.
    monitor.panel("PWR", 0)->findChild<QPushButton *>("exportButton")->click();
    QCOMPARE(plots.size(), 1);
    QCOMPARE(plots.first(), (QVariantList{"PWR", "vbat", 1}));
    QCOMPARE(exports.size(), 2);
    QCOMPARE(exports.at(0), (QVariantList{"PWR", 1}));
    QCOMPARE(exports.at(1), (QVariantList{"PWR", 0}));
}

void tst_TagSources::removeTagRemovesOneSourcesPanel()
{
    TagWidget monitor(nullptr);
    monitor.setSources(labels({"a", "b"}));
    monitor.handleTag("ADC", "v=1", 0);
    monitor.handleTag("ADC", "v=1", 1);
    // Called by name through the meta-object, so it must stay a slot or invokable taking a QString
    // and an int; otherwise invokeMethod returns false.
    QVERIFY(QMetaObject::invokeMethod(&monitor, "removeTag", Q_ARG(QString, "ADC"), Q_ARG(int, 1)));
    QVERIFY(monitor.panel("ADC", 0));
    QVERIFY(!monitor.panel("ADC", 1));
    QCOMPARE(titles(monitor), QStringList{"▾ [ADC] · a"});
    // It comes back in its place, below the other source's.
    monitor.handleTag("ADC", "v=2", 1);
    QCOMPARE(titles(monitor), (QStringList{"▾ [ADC] · a", "▾ [ADC] · b"}));
    // The panel is a new one: the value from before the removal is not in its history.
    QCOMPARE(monitor.panel("ADC", 1)->historyCount(), 1);
}

QTEST_MAIN(tst_TagSources)
#include "tst_tagsources.moc"
