/*
 * Tests the widget that gives each tag its own panel and lists the tags beyond its panel limit in
 * an overflow list. Values go in through handleTag(); the tests then read back the panels in
 * order, their histories and the overflow rows. Two things happen late and are run by hand:
 * settle() passes the event loop so that waiting tags get panels, and runDeferredDeletes()
 * destroys panels let go by a clear or a removal. Until then such a panel is gone from the lookup
 * but still alive, and several tests check both states.
 */
#include "tagoverflowmodel.h"
#include "tagoverflowpanel.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>

namespace {

// The tags of the panels as shown, top to bottom, in the form of their titles.
QStringList titles(const TagWidget &monitor)
{
    // Built from tagName() and not from text on screen, so comparing with it checks names and
    // order only.
    QStringList result;
    for (const TagPanel *panel : monitor.panelsInOrder())
        result.append(QStringLiteral("[%1]").arg(panel->tagName()));
    return result;
}

// Runs enough passes of the event loop for the panels of tags that wait for one.
void settle()
{
    // A pass builds only a limited number of panels, so a single one would leave part of a burst
    // waiting. Twenty passes have to be enough for maxPanels panels; raising that limit or
    // lowering maxNewPanelsPerPass may call for more.
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
}

// Pads the number to three digits: 7 gives T007 and 39 gives T039.
QString tagName(int i)
{
    return QStringLiteral("T%1").arg(i, 3, 10, QChar(u'0'));
}

// The overflow panel's rows as shown.
QStringList overflowRows(const TagWidget &monitor)
{
    // Reads the model and not the view, so rows scrolled out of sight are included.
    const QAbstractItemModel *model = monitor.overflowPanel()->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows.append(model->index(r, 0).data().toString());
    return rows;
}

// processEvents() leaves deletions posted by deleteLater() at the same loop level waiting, so they
// are asked for here by event type. The null receiver means those of every object in this thread.
void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes the one ending in
// _data as the table for its namesake. There is no shared fixture: a test creates the widgets or
// models it needs on its own stack.
class tst_TagWidget : public QObject
{
    Q_OBJECT

private slots:
    void panelsInOrderOfFirstArrival();
    void tagsCompareExactly();
    void clearAllRemovesEveryPanel();
    void valueAfterClearAllGetsFreshPanel();
    void tagSeenBeforeKeepsItsPlace_data();
    void tagSeenBeforeKeepsItsPlace();
    void panelsAreBoundedAndTheRestOverflow();
    void overflowListIsBounded();
    void burstOfNewTagsIsSpreadOverPasses();
    void foldingIsRememberedPerTag();
    void clearAllFromInsidePanelIsSafe();
    void ownClearButtonClearsMonitor();
    void removeTag();
    void panelsGatherAtTop();
};

// The second TEMP value has to join the first panel, giving a history of 2 and no fourth panel.
// AAA comes last, which rules out sorting by name. No event pass runs here, so three new tags must
// fit into what is built at once.
void tst_TagWidget::panelsInOrderOfFirstArrival()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("TEMP"), QStringLiteral("c=20"));
    monitor.handleTag(QStringLiteral("ADC"), QStringLiteral("ch0=512"));
    monitor.handleTag(QStringLiteral("TEMP"), QStringLiteral("c=21"));
    monitor.handleTag(QStringLiteral("AAA"), QStringLiteral("x"));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[ADC]", "[AAA]"}));
    QCOMPARE(monitor.panel(QStringLiteral("TEMP"))->historyCount(), 2);
    QCOMPARE(monitor.panel(QStringLiteral("ADC"))->historyCount(), 1);
    QCOMPARE(monitor.panelsInOrder().first(), monitor.panel(QStringLiteral("TEMP")));
}

// Names that differ only in case are two tags with two panels; folding the case would merge their
// histories.
void tst_TagWidget::tagsCompareExactly()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("Temp"), QStringLiteral("a=1"));
    monitor.handleTag(QStringLiteral("TEMP"), QStringLiteral("a=2"));
    QCOMPARE(titles(monitor), (QStringList{"[Temp]", "[TEMP]"}));
    QVERIFY(monitor.panel(QStringLiteral("Temp")) != monitor.panel(QStringLiteral("TEMP")));
}

void tst_TagWidget::clearAllRemovesEveryPanel()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=2"));
    // A QPointer turns null when its object is destroyed, which lets the test tell a panel that is
    // merely dropped from the lookup from one that is really gone.
    QPointer<TagPanel> a = monitor.panel(QStringLiteral("A"));
    monitor.clearAll();
    QVERIFY(!monitor.panel(QStringLiteral("A")));
    runDeferredDeletes();
    QVERIFY(a.isNull());
    QVERIFY(monitor.panelsInOrder().isEmpty());
    // Looks at the child widgets themselves, so a panel that was forgotten by the monitor but left
    // in its widget tree would show up.
    QVERIFY(monitor.findChildren<TagPanel *>().isEmpty());

    // A history of 1 shows that x=2 from before the clear did not come back with the tag.
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=3"));
    QCOMPARE(titles(monitor), QStringList{"[B]"});
    QCOMPARE(monitor.panel(QStringLiteral("B"))->historyCount(), 1);
}

void tst_TagWidget::valueAfterClearAllGetsFreshPanel()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=1"));
    QPointer<TagPanel> old = monitor.panel(QStringLiteral("B"));
    monitor.clearAll();
    // Before the event loop runs again the old panels still wait for deletion.
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=2"));
    QPointer<TagPanel> fresh = monitor.panel(QStringLiteral("B"));
    // The old panel is still alive at this point, so the two addresses can't be equal by reuse of
    // freed memory.
    QVERIFY(fresh != old);
    QCOMPARE(titles(monitor), QStringList{"[B]"});
    // Deletes only the panel from before the clear. The new one for the same name must survive,
    // and be the only panel left in the widget tree.
    runDeferredDeletes();
    QVERIFY(old.isNull());
    QVERIFY(!fresh.isNull());
    QCOMPARE(monitor.panel(QStringLiteral("B"))->historyCount(), 1);
    QCOMPARE(monitor.findChildren<TagPanel *>().size(), 1);
}

void tst_TagWidget::tagSeenBeforeKeepsItsPlace_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("deleteBetween");

    QTest::newRow("known tags come back in another order")
            << QStringList{"A", "B", "C"} << QStringList{"C", "A", "B"}
            << QStringList{"[A]", "[B]", "[C]"} << true;
    // B does not return, so its place stays empty and C follows A directly. The old three panels
    // are still waiting for deletion while the new ones are inserted, so they must not disturb the
    // positions.
    QTest::newRow("before the old panels are deleted")
            << QStringList{"A", "B", "C"} << QStringList{"C", "A"} << QStringList{"[A]", "[C]"}
            << false;
    QTest::newRow("a new tag goes below the known ones")
            << QStringList{"A", "B"} << QStringList{"X", "B", "A"}
            << QStringList{"[A]", "[B]", "[X]"} << true;
    // C gets its panel before B, yet B has to be inserted between two existing panels and not
    // appended.
    QTest::newRow("a known tag slots in between")
            << QStringList{"A", "B", "C"} << QStringList{"A", "C", "B"}
            << QStringList{"[A]", "[B]", "[C]"} << true;
}

// The order of first appearance holds for the session: a clear does not reorder the panels.
void tst_TagWidget::tagSeenBeforeKeepsItsPlace()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, shown);
    QFETCH(bool, deleteBetween);

    TagWidget monitor(nullptr);
    for (const QString &tag : before)
        monitor.handleTag(tag, QStringLiteral("v=1"));
    monitor.clearAll();
    if (deleteBetween)
        runDeferredDeletes();
    for (const QString &tag : after)
        monitor.handleTag(tag, QStringLiteral("v=2"));
    QCOMPARE(titles(monitor), shown);
    // With deleteBetween false the old panels are destroyed only here, so the order is compared
    // once with them pending and once without.
    runDeferredDeletes();
    QCOMPARE(titles(monitor), shown);
    // Only v=2 may be in each history; the v=1 from before the clear is gone although the place
    // was remembered.
    for (const QString &tag : after)
        QCOMPARE(monitor.panel(tag)->historyCount(), 1);
}

void tst_TagWidget::panelsAreBoundedAndTheRestOverflow()
{
    TagWidget monitor(nullptr);
    monitor.resize(330, 700);
    monitor.show();
    // The title expected below has this number written out, so the two change together.
    const int extra = 36;
    for (int i = 0; i < TagWidget::maxPanels + extra; ++i)
        monitor.handleTag(tagName(i), QStringLiteral("v=%1").arg(i));
    settle();
    // The children are counted too, so panels built beyond the limit can't hide outside the
    // ordered list. Numbering starts at 0, which makes maxPanels - 1 the last tag with a panel and
    // maxPanels the first in the overflow.
    QCOMPARE(monitor.panelsInOrder().size(), TagWidget::maxPanels);
    QCOMPARE(monitor.findChildren<TagPanel *>().size(), TagWidget::maxPanels);
    QCOMPARE(monitor.panelsInOrder().last()->tagName(), tagName(TagWidget::maxPanels - 1));
    QVERIFY(!monitor.panel(tagName(TagWidget::maxPanels)));

    TagOverflowPanel *overflow = monitor.overflowPanel();
    QVERIFY(overflow->isVisible());
    QCOMPARE(overflow->title(), QStringLiteral("36 more tags"));
    QStringList expected;
    for (int i = TagWidget::maxPanels; i < TagWidget::maxPanels + extra; ++i)
        expected.append(QStringLiteral("[%1]  v=%2").arg(tagName(i)).arg(i));
    QCOMPARE(overflowRows(monitor), expected);
    // Below every panel, above the stretch.
    QVERIFY(overflow->y() > monitor.panelsInOrder().last()->y());

    // An overflowed tag takes its last value in its row; panels go on taking theirs.
    monitor.handleTag(tagName(TagWidget::maxPanels + 1), QStringLiteral("v=new"));
    monitor.handleTag(tagName(0), QStringLiteral("v=again"));
    settle();
    // The overflow starts at tag number maxPanels, so tag maxPanels + 1 is row 1. The row changes
    // in place: the other rows and the count in the title stay the same.
    expected[1] = QStringLiteral("[%1]  v=new").arg(tagName(TagWidget::maxPanels + 1));
    QCOMPARE(overflowRows(monitor), expected);
    QCOMPARE(monitor.panel(tagName(0))->historyCount(), 2);
    QCOMPARE(overflow->title(), QStringLiteral("36 more tags"));

    // A panel removed makes room, but a tag listed in the overflow stays there.
    monitor.removeTag(tagName(3));
    // The overflowed tag reports first, while the place is free, and still must not take it; NEW,
    // which was not seen before, then gets it. In the other order the place would be filled and
    // the first check would prove nothing.
    monitor.handleTag(tagName(TagWidget::maxPanels), QStringLiteral("v=still"));
    QVERIFY(!monitor.panel(tagName(TagWidget::maxPanels)));
    monitor.handleTag(QStringLiteral("NEW"), QStringLiteral("v=1"));
    QVERIFY(monitor.panel(QStringLiteral("NEW")));

    monitor.clearAll();
    runDeferredDeletes();
    settle();
    QVERIFY(overflowRows(monitor).isEmpty());
    // The overflow panel outlives the clear and is only hidden, so the pointer taken earlier is
    // still good.
    QVERIFY(overflow->isHidden());
    QVERIFY(monitor.findChildren<TagPanel *>().isEmpty());
}

void tst_TagWidget::overflowListIsBounded()
{
    TagOverflowModel model;
    // The five names past the limit are refused, not swapped for older ones: N0 to the one
    // numbered maxTags - 1 stay. The value of 300 characters has to be longer than maxValueChars
    // for the cut below to be tested.
    for (qsizetype i = 0; i < TagOverflowModel::maxTags + 5; ++i)
        model.setValue(QStringLiteral("N%1").arg(i), QString(300, u'x'));
    QCoreApplication::processEvents();
    QCOMPARE(model.rowCount(), TagOverflowModel::maxTags);
    QVERIFY(model.isFull());
    QVERIFY(!model.contains(QStringLiteral("N%1").arg(TagOverflowModel::maxTags)));
    // Values are cut to what a row can show.
    QCOMPARE(model.valueOf(QStringLiteral("N0")),
             QString(TagOverflowModel::maxValueChars, u'x') + u'…');
    // Tags already listed still take their values.
    model.setValue(QStringLiteral("N7"), QStringLiteral("seven"));
    QCoreApplication::processEvents();
    QCOMPARE(model.index(7).data().toString(), QStringLiteral("[N7]  seven"));
    // Clearing must also lift the full state, or the model would go on refusing names while empty.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.isFull());

    // The panel says when its list is full.
    TagOverflowPanel panel(nullptr);
    // The loop includes maxTags itself, so exactly one name is refused, which is enough for the
    // title to change.
    for (qsizetype i = 0; i <= TagOverflowModel::maxTags; ++i)
        panel.setValue(QStringLiteral("N%1").arg(i), QStringLiteral("v"));
    QCoreApplication::processEvents();
    QCOMPARE(panel.title(), QStringLiteral("10,000 more tags (list full, later names not listed)"));
}

// However many new names one pass brings, it builds only a few panels; the values of the tags
// that wait reach their panels in order once those are built.
void tst_TagWidget::burstOfNewTagsIsSpreadOverPasses()
{
    TagWidget monitor(nullptr);
    // All 120 values arrive before the event loop runs. Going round the names three times, and not
    // sending three values per name in a row, means a waiting tag has to collect its values among
    // those of the others.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i)
            monitor.handleTag(tagName(i), QStringLiteral("n=%1").arg(round));
    }
    QCOMPARE(monitor.panelsInOrder().size(), TagWidget::maxNewPanelsPerPass);
    QVERIFY(!monitor.panel(tagName(TagWidget::maxNewPanelsPerPass)));
    settle();
    QStringList expected;
    for (int i = 0; i < 40; ++i)
        expected.append(QStringLiteral("[%1]").arg(tagName(i)));
    QCOMPARE(titles(monitor), expected);
    // Picks a tag with a panel from the start, the first one that had to wait and the last one.
    // The first took its values directly, the other two through the wait, and all must end with
    // three.
    for (int i : {0, TagWidget::maxNewPanelsPerPass, 39}) {
        TagPanel *panel = monitor.panel(tagName(i));
        QTRY_COMPARE_WITH_TIMEOUT(panel->historyCount(), 3, testWaitMs);
        auto *table = panel->findChild<QTableWidget *>(QStringLiteral("currentTable"));
        // The three values share the key n, so the table keeps one row, and its value column shows
        // 2 from the last round. Text from an earlier round would mean the values were delivered
        // out of order.
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, testWaitMs);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("2"));
    }
    // Waiting tags count against the panel limit: the rest go to the overflow at once.
    TagWidget full(nullptr);
    for (int i = 0; i < TagWidget::maxPanels + 3; ++i)
        full.handleTag(tagName(i), QStringLiteral("v=1"));
    settle();
    QCOMPARE(full.panelsInOrder().size(), TagWidget::maxPanels);
    QCOMPARE(overflowRows(full).size(), 3);
}

void tst_TagWidget::foldingIsRememberedPerTag()
{
    TagWidget monitor(nullptr);
    monitor.resize(330, 700);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=1"));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.panel(QStringLiteral("B"))->isVisible(), testWaitMs);
    // Lets the layout finish, so that the click at a fixed point near the panel's top edge lands
    // where it should.
    QCoreApplication::processEvents();
    QTest::mouseClick(monitor.panel(QStringLiteral("B")), Qt::LeftButton, {}, QPoint(20, 5));
    QVERIFY(monitor.panel(QStringLiteral("B"))->isCollapsed());
    QVERIFY(!monitor.panel(QStringLiteral("A"))->isCollapsed());

    monitor.clearAll();
    // The tags return in the opposite order, so a fold remembered by arrival and not by name would
    // end up on A. The state is read without an event pass: a panel must be folded as soon as it
    // exists.
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=2"));
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=2"));
    QVERIFY(monitor.panel(QStringLiteral("B"))->isCollapsed());
    QVERIFY(!monitor.panel(QStringLiteral("A"))->isCollapsed());

    // Unfolded again, it comes back unfolded.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.panel(QStringLiteral("B"))->isVisible(), testWaitMs);
    // The panel is looked up anew, since the clear replaced the one clicked before.
    QTest::mouseClick(monitor.panel(QStringLiteral("B")), Qt::LeftButton, {}, QPoint(20, 5));
    QVERIFY(!monitor.panel(QStringLiteral("B"))->isCollapsed());
    monitor.clearAll();
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=3"));
    QVERIFY(!monitor.panel(QStringLiteral("B"))->isCollapsed());
}

void tst_TagWidget::clearAllFromInsidePanelIsSafe()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    QPointer<TagPanel> panel = monitor.panel(QStringLiteral("A"));
    // The clipboard tells of new text while the panel's copy slot is still running.
    auto connection = connect(
            QApplication::clipboard(), &QClipboard::dataChanged, &monitor, &TagWidget::clearAll);
    auto *copyButton = panel->findChild<QPushButton *>(QStringLiteral("copyButton"));
    QCOMPARE(copyButton->text(), QStringLiteral("📋 Copy"));
    QTest::mouseClick(copyButton, Qt::LeftButton);
    // Later clipboard changes must not clear the monitor during the checks.
    disconnect(connection);
    QVERIFY(!monitor.panel(QStringLiteral("A")));
    runDeferredDeletes();
    QVERIFY(panel.isNull());
}

void tst_TagWidget::ownClearButtonClearsMonitor()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    QPushButton *clearButton = nullptr;
    // The search also returns the buttons inside panels, hence the match by text. If none matches,
    // the pointer stays null and QVERIFY leaves the test before the click.
    for (QPushButton *button : monitor.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Clear all"))
            clearButton = button;
    }
    QVERIFY(clearButton);
    QTest::mouseClick(clearButton, Qt::LeftButton);
    runDeferredDeletes();
    QVERIFY(monitor.panelsInOrder().isEmpty());
}

void tst_TagWidget::removeTag()
{
    TagWidget monitor(nullptr);
    for (const char *tag : {"TEMP", "ADC", "WDG"})
        monitor.handleTag(QString::fromLatin1(tag), QStringLiteral("v=1"));
    // An unknown name and one in other letter case must both change nothing.
    monitor.removeTag(QStringLiteral("NONE"));
    monitor.removeTag(QStringLiteral("adc"));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[ADC]", "[WDG]"}));

    QPointer<TagPanel> adc = monitor.panel(QStringLiteral("ADC"));
    // Calling by name works only while removeTag is a slot or invokable with one QString;
    // otherwise invokeMethod returns false. Within one thread the call is direct, so its effect
    // can be checked on the next line.
    QVERIFY(QMetaObject::invokeMethod(&monitor, "removeTag", Q_ARG(QString, "ADC")));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[WDG]"}));
    runDeferredDeletes();
    QVERIFY(adc.isNull());

    // Back in its place.
    monitor.handleTag(QStringLiteral("ADC"), QStringLiteral("v=2"));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[ADC]", "[WDG]"}));
    QCOMPARE(monitor.panel(QStringLiteral("ADC"))->historyCount(), 1);
}

void tst_TagWidget::panelsGatherAtTop()
{
    TagWidget monitor(nullptr);
    monitor.resize(330, 700);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("hello"));
    const QList<TagPanel *> panels = monitor.panelsInOrder();
    QTRY_VERIFY_WITH_TIMEOUT(panels.at(0)->isVisible() && panels.at(1)->isVisible(), testWaitMs);
    QWidget *content = monitor.findChild<QScrollArea *>()->widget();
    // The free space must lie below the last panel. If the panels shared the height of the window
    // among them, the last would reach down to the end of the content.
    QTRY_VERIFY_WITH_TIMEOUT(panels.at(1)->geometry().bottom() < content->height() - 50,
                             testWaitMs);
    QCOMPARE(panels.at(0)->y(), 0);
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it
    // and 6 is the spacing. A panel 80 high at y 0 has bottom 79 and puts the next one at 86.
    QCOMPARE(panels.at(1)->y(), panels.at(0)->geometry().bottom() + 1 + 6);
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(tst_TagWidget)
#include "tst_tagwidget.moc"
