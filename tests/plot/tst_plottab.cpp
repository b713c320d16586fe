/*
 * Checks how the plot sits in the main window: its place among the tabs, the way of tag values
 * into its store, and what it does while hidden. Each test builds a MainWindow, finds the widgets
 * by type or object name and feeds values through tagArrives(), which calls the window's own slot.
 * The values take the window's path to the plot, except where a test asks the plot directly to
 * draw a series.
 */
#include "mainwindow.h"
#include "plotview.h"
#include "tagpanel.h"
#include "tagwidget.h"

#include <qcustomplot.h>

#include <QAction>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

class TestPlotTab : public QObject
{
    Q_OBJECT

private slots:
    void tabSitsBesideTheTextTabs();
    void tagEventsReachThePlotAndClearAllEmptiesIt();
    void panelPlotShowsTheTab();
    void hoveringThePlotKeepsTheWindowWidth();
    void hiddenTabKeepsNoTimers();
};

namespace {

// Calls the slot by name, so a renamed slot or changed argument types fail here at run time, not
// when compiling. Window and caller share a thread, so the call is direct and the values are in
// the store on return.
void tagArrives(MainWindow &window, const QString &tag, const QString &value)
{
    // As the link worker's queued signal calls it.
    QVERIFY(QMetaObject::invokeMethod(
            &window, "onTagDetected", Q_ARG(QString, tag), Q_ARG(QString, value)));
}

} // namespace

void TestPlotTab::tabSitsBesideTheTextTabs()
{
    MainWindow window;
    auto *tabs = window.findChild<QTabWidget *>();
    // The decoded crash frames come after it.
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(0), QString("Raw output"));
    QCOMPARE(tabs->tabText(1), QString("Table view"));
    QCOMPARE(tabs->tabText(2), QString("Plot"));
    QVERIFY(qobject_cast<PlotView *>(tabs->widget(2)));
    QCOMPARE(tabs->tabText(3), QString("Decoded"));
}

void TestPlotTab::tagEventsReachThePlotAndClearAllEmptiesIt()
{
    MainWindow window;
    auto *plot = window.findChild<PlotView *>();
    // Two lines with two keys each make two series of two points. The unit in "41.5C" does not
    // keep the value from being taken as a number.
    tagArrives(window, "PWR", "vbat=3.71 temp=41.5C");
    tagArrives(window, "PWR", "vbat=3.69 temp=41.7C");
    QCOMPARE(plot->store().count(), 2);
    QCOMPARE(plot->store().series(plot->store().indexOf("PWR", "vbat")).size(), 2);

    QVERIFY(QMetaObject::invokeMethod(&window, "onClearScreen"));
    QCOMPARE(plot->store().count(), 0);
}

void TestPlotTab::panelPlotShowsTheTab()
{
    MainWindow window;
    window.show();
    tagArrives(window, "PWR", "vbat=3.71");
    auto *tabs = window.findChild<QTabWidget *>();
    QCOMPARE(tabs->currentIndex(), 0);
    // The tag has arrived above, so the widget has a PWR panel that can send the request.
    emit window.findChild<TagWidget *>()->panel("PWR")->plotRequested("PWR", "vbat");
    QCOMPARE(tabs->currentIndex(), 2);
    auto *plot = window.findChild<PlotView *>();
    QCOMPARE(plot->plottedSeries(), QStringList{"[PWR] vbat"});
}

void TestPlotTab::hoveringThePlotKeepsTheWindowWidth()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *plot = window.findChild<PlotView *>();
    window.findChild<QTabWidget *>()->setCurrentWidget(plot);
    // Values that differ in the seventh decimal, printed with up to ten digits, such as 3.7000001,
    // make the readout long enough to push the window wider if its label were free to grow.
    for (int i = 0; i < 20; ++i) {
        tagArrives(window,
                   "POWER_SUPPLY",
                   QString("battery_voltage=%1 battery_temperature=%2C charge_current=%3mA "
                           "regulator_load=%4%")
                           .arg(3.7 + i * 1e-7, 0, 'g', 10)
                           .arg(41.5 + i * 1e-7, 0, 'g', 10)
                           .arg(512.25 + i * 1e-7, 0, 'g', 10)
                           .arg(87.125 + i * 1e-7, 0, 'g', 10));
    }
    // The test on the first letter puts charge_current on the right axis and the other three on
    // the left.
    for (const char *key :
         {"battery_voltage", "battery_temperature", "charge_current", "regulator_load"})
        plot->plotSeries("POWER_SUPPLY", key, key[0] == 'c');
    plot->refresh();
    QTest::qWait(50);
    // Taken after the layout has settled, so that later changes can come from the hovering alone.
    const int width = window.width();
    QCustomPlot *customPlot = plot->plot();
    const QPoint centre = customPlot->axisRect()->center();
    QTest::mouseMove(customPlot, centre);
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(centre),
                     customPlot->mapToGlobal(QPointF(centre)),
                     Qt::NoButton,
                     Qt::NoButton,
                     Qt::NoModifier);
    // Delivers the move to the plot directly, whatever the platform does with the simulated
    // pointer.
    QCoreApplication::sendEvent(customPlot, &move);
    QTest::qWait(50);
    QCOMPARE(window.width(), width);
    auto *readout = plot->findChild<QLabel *>("cursorLabel");
    // The tooltip carries the full text while the label keeps within the plot's width. The last
    // value is 87.1250019, so comparing the beginning is enough.
    QVERIFY2(readout->toolTip().contains("[POWER_SUPPLY] regulator_load = 87.125"),
             qPrintable(readout->toolTip()));
    QVERIFY(readout->width() <= plot->width());

    // Leaving the plot takes the readout away.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(customPlot, &leave);
    QVERIFY(readout->text().isEmpty());
    QCOMPARE(window.width(), width);
}

// Both timers may run only while the tab is shown. Values that arrive meanwhile must still be
// stored, just not drawn.
void TestPlotTab::hiddenTabKeepsNoTimers()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *plot = window.findChild<PlotView *>();
    auto *tabs = window.findChild<QTabWidget *>();
    auto *frameTimer = plot->findChild<QTimer *>("frameTimer");
    auto *clockTimer = plot->findChild<QTimer *>("clockTimer");
    // Plotted before its first value has arrived, so that the timers stay idle for being hidden
    // and not for want of a series.
    plot->plotSeries("PWR", "vbat");
    tagArrives(window, "PWR", "vbat=3.71");
    QVERIFY(!frameTimer->isActive());
    QVERIFY(!clockTimer->isActive());

    tabs->setCurrentWidget(plot);
    QVERIFY(clockTimer->isActive());
    tagArrives(window, "PWR", "vbat=3.72");
    // A value arriving in the shown tab starts the frame timer, which draws it later.
    QVERIFY(frameTimer->isActive());

    tabs->setCurrentIndex(0);
    QVERIFY(!frameTimer->isActive());
    QVERIFY(!clockTimer->isActive());
    tagArrives(window, "PWR", "vbat=3.73");
    QVERIFY(!frameTimer->isActive());
    // Three values in all, the first and the last of which came while the tab was hidden.
    QCOMPARE(plot->store().series(plot->store().indexOf("PWR", "vbat")).size(), 3);
}

QTEST_MAIN(TestPlotTab)
#include "tst_plottab.moc"
