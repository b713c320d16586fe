#include "mainwindow.h"
#include "plotview.h"
#include "tagpanel.h"
#include "tagwidget.h"

#include <QAction>
#include <QTabWidget>
#include <QTest>

class TestPlotTab : public QObject
{
    Q_OBJECT

private slots:
    void tabSitsBesideTheTextTabs();
    void tagEventsReachThePlotAndClearAllEmptiesIt();
    void panelPlotShowsTheTab();
};

namespace {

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
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QString("Raw output"));
    QCOMPARE(tabs->tabText(1), QString("Table view"));
    QCOMPARE(tabs->tabText(2), QString("Plot"));
    QVERIFY(qobject_cast<PlotView *>(tabs->widget(2)));
}

void TestPlotTab::tagEventsReachThePlotAndClearAllEmptiesIt()
{
    MainWindow window;
    auto *plot = window.findChild<PlotView *>();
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
    emit window.findChild<TagWidget *>()->panel("PWR")->plotRequested("PWR", "vbat");
    QCOMPARE(tabs->currentIndex(), 2);
    auto *plot = window.findChild<PlotView *>();
    QCOMPARE(plot->plottedSeries(), QStringList{"[PWR] vbat"});
}

QTEST_MAIN(TestPlotTab)
#include "tst_plottab.moc"
