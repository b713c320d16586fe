#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

namespace {

QStringList titles(const TagWidget &monitor)
{
    QStringList result;
    for (const TagPanel *panel : monitor.panelsInOrder())
        result.append(panel->title());
    return result;
}

void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class tst_TagWidget : public QObject
{
    Q_OBJECT

private slots:
    void panelsInOrderOfFirstArrival();
    void tagsCompareExactly();
    void clearAllRemovesEveryPanel();
    void valueAfterClearAllGetsFreshPanel();
    void clearAllFromInsidePanelIsSafe();
    void ownClearButtonClearsMonitor();
    void removeTag();
    void panelsGatherAtTop();
};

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
    QPointer<TagPanel> a = monitor.panel(QStringLiteral("A"));
    monitor.clearAll();
    QVERIFY(!monitor.panel(QStringLiteral("A")));
    runDeferredDeletes();
    QVERIFY(a.isNull());
    QVERIFY(monitor.panelsInOrder().isEmpty());
    QVERIFY(monitor.findChildren<TagPanel *>().isEmpty());

    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=3"));
    QCOMPARE(titles(monitor), QStringList{"[B]"});
    QCOMPARE(monitor.panel(QStringLiteral("B"))->historyCount(), 1);
}

void tst_TagWidget::valueAfterClearAllGetsFreshPanel()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=1"));
    monitor.clearAll();
    // Before the event loop runs again the old panels still wait for deletion.
    monitor.handleTag(QStringLiteral("B"), QStringLiteral("x=2"));
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=2"));
    QPointer<TagPanel> fresh = monitor.panel(QStringLiteral("B"));
    runDeferredDeletes();
    QVERIFY(!fresh.isNull());
    QCOMPARE(titles(monitor), (QStringList{"[B]", "[A]"}));
    QCOMPARE(monitor.panel(QStringLiteral("B"))->historyCount(), 1);
    QCOMPARE(monitor.findChildren<TagPanel *>().size(), 2);
}

void tst_TagWidget::clearAllFromInsidePanelIsSafe()
{
    TagWidget monitor(nullptr);
    monitor.handleTag(QStringLiteral("A"), QStringLiteral("x=1"));
    QPointer<TagPanel> panel = monitor.panel(QStringLiteral("A"));
    // The clipboard tells of new text while the panel's copy slot is still running.
    auto connection = connect(
            QApplication::clipboard(), &QClipboard::dataChanged, &monitor, &TagWidget::clearAll);
    auto *copyButton = panel->findChildren<QPushButton *>().last();
    QCOMPARE(copyButton->text(), QStringLiteral("📋 Copy"));
    QTest::mouseClick(copyButton, Qt::LeftButton);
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
    monitor.removeTag(QStringLiteral("NONE"));
    monitor.removeTag(QStringLiteral("adc"));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[ADC]", "[WDG]"}));

    QPointer<TagPanel> adc = monitor.panel(QStringLiteral("ADC"));
    QVERIFY(QMetaObject::invokeMethod(&monitor, "removeTag", Q_ARG(QString, "ADC")));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[WDG]"}));
    runDeferredDeletes();
    QVERIFY(adc.isNull());

    monitor.handleTag(QStringLiteral("ADC"), QStringLiteral("v=2"));
    QCOMPARE(titles(monitor), (QStringList{"[TEMP]", "[WDG]", "[ADC]"}));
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
    QTRY_VERIFY_WITH_TIMEOUT(panels.at(1)->geometry().bottom() < content->height() - 50,
                             testWaitMs);
    QCOMPARE(panels.at(0)->y(), 0);
    QCOMPARE(panels.at(1)->y(), panels.at(0)->geometry().bottom() + 1 + 6);
}

QTEST_MAIN(tst_TagWidget)
#include "tst_tagwidget.moc"
