/*
 * Checks that a right click on a panel's value cell offers a Plot action, and that triggering it
 * names the right value. A click is made by sending a context menu event to the table's viewport,
 * and the outcome is read from signal spies. The first two tests work on a lone panel; the last
 * goes through TagWidget, which passes the panel's request on with a source number added. The
 * table must have rows before a click, so the tests wait with shown() first.
 */
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// The panel applies its values once per pass of the event loop: waits until the table has rows.
bool shown(TagPanel &panel)
{
    auto *table = panel.findChild<QTableWidget *>(QStringLiteral("currentTable"));
    return QTest::qWaitFor([table] { return table->rowCount() > 0; }, testWaitMs);
}

// Right-clicks a row of the panel's table; returns the menu that opens, or nullptr.
QMenu *rightClick(TagPanel &panel, int row)
{
    auto *table = panel.findChild<QTableWidget *>(QStringLiteral("currentTable"));
    // For a row past the end, picks a point just above the viewport's lower edge, which the rows
    // do not reach as long as they are few.
    const QPoint pos = row < table->rowCount() ? table->visualItemRect(table->item(row, 1)).center()
                                               : QPoint(5, table->viewport()->height() - 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    // sendEvent returns after the event is handled, so the menu must open without blocking or the
    // test would hang here.
    QCoreApplication::sendEvent(table->viewport(), &event);
    // Takes the first menu among the panel's children, so it relies on the panel holding no other.
    return panel.findChild<QMenu *>();
}

} // namespace

class TestTagPanelPlot : public QObject
{
    Q_OBJECT

private slots:
    void plotNamesTheValueUnderTheClick_data();
    void plotNamesTheValueUnderTheClick();
    void noMenuBelowTheRows();
    void monitorPassesTheRequestOn();
};

void TestTagPanelPlot::plotNamesTheValueUnderTheClick_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("field");
    // Rows: vbat, adc (1), continuation (2), continuation (3), temp
    QTest::newRow("single value") << 0 << "vbat";
    QTest::newRow("first piece of a list") << 1 << "adc[0]";
    // The index counts from the list's own first row: row 3 less the list's row 1 gives 2.
    QTest::newRow("continuation row") << 3 << "adc[2]";
    QTest::newRow("key below a list") << 4 << "temp";
}

void TestTagPanelPlot::plotNamesTheValueUnderTheClick()
{
    QFETCH(int, row);
    QFETCH(QString, field);
    QWidget host;
    auto *panel = new TagPanel("PWR", &host);
    host.resize(400, 400);
    // The panel is in no layout, so it keeps the size given here.
    panel->resize(400, 400);
    host.show();
    panel->update("vbat=3.71 adc=1;2;3 temp=41.5C");
    QVERIFY(shown(*panel));
    QSignalSpy requests(panel, &TagPanel::plotRequested);
    QMenu *menu = rightClick(*panel, row);
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->text(), QString("Plot"));
    actions.first()->trigger();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), (QVariantList{"PWR", field}));
}

void TestTagPanelPlot::noMenuBelowTheRows()
{
    QWidget host;
    auto *panel = new TagPanel("PWR", &host);
    panel->resize(400, 400);
    host.show();
    panel->update("vbat=3.71");
    QVERIFY(shown(*panel));
    // The table has one row, so row 5 takes the point below the rows.
    QCOMPARE(rightClick(*panel, 5), nullptr);
}

void TestTagPanelPlot::monitorPassesTheRequestOn()
{
    TagWidget monitor;
    monitor.show();
    monitor.handleTag("WDG", "uptime=12");
    monitor.handleTag("PWR", "vbat=3.71");
    QVERIFY(shown(*monitor.panel("PWR")));
    QSignalSpy requests(&monitor, &TagWidget::plotRequested);
    QMenu *menu = rightClick(*monitor.panel("PWR"), 0);
    QVERIFY(menu);
    menu->actions().first()->trigger();
    QCOMPARE(requests.size(), 1);
    // handleTag was called without a source, which stands for source 0.
    QCOMPARE(requests.first(), (QVariantList{"PWR", "vbat", 0}));
}

QTEST_MAIN(TestTagPanelPlot)
#include "tst_tagpanelplot.moc"
