/*
 * Tests the plot view on its own, without the main window. A Fixture shows a view and feeds it
 * made-up values with their own times; the tests then plot series, call refresh() to draw at once
 * instead of waiting for the frame timer, and compare the graphs, the axes and the series list
 * with the store. A series with more points than pixel columns is drawn by ColumnBands and its
 * graph is left empty, so dense data is checked through the bands and sparse data through the
 * graph. The view's clock runs on from the times of the values, so the fixed start time works on
 * any day.
 */
#include "columnbands.h"
#include "modaldriver.h"
#include "plotview.h"

#include <qcustomplot.h>

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double start = 1.7e9; // seconds since the epoch

// A shown view with points 10 per second from start for the given seconds: PWR vbat, a sine
// with one spike, and PWR temp, a ramp.
struct Fixture
{
    PlotView view;
    // Time of the last value fed, or start while there is none. It is a running sum of steps, so
    // tests compare with it and not with start plus a product, which could differ in the last
    // bits.
    double newest = start;

    // qFatal ends the program: a failed QVERIFY would merely leave the constructor, and the test
    // would go on with a view that is not shown.
    explicit Fixture(double seconds = 0)
    {
        view.resize(1000, 600);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the plot view was not shown");
        feed(seconds);
    }

    // The index starts again at 0 with each call, so each feed has a ramp from 20 upwards and its
    // own spike a third of the way in. feed(30) gives 300 points with the spike at index 100 and
    // temp from 20 to 22.99.
    void feed(double seconds)
    {
        const int points = int(seconds * 10);
        for (int i = 0; i < points; ++i) {
            // Stepped before the value is added, so the first point lies at start + 0.1, not at
            // start.
            newest += 0.1;
            // Printed below with arg()'s default of six significant digits, so the stored values
            // are slightly rounded.
            const double vbat = i == points / 3 ? 9.5 : 3.7 + 0.1 * std::sin(i / 30.0);
            view.addTagValue("PWR",
                             QString("vbat=%1 temp=%2C state=ok").arg(vbat).arg(20 + i / 100.0),
                             newest);
        }
    }

    QCPGraph *graph(int i) const { return view.plot()->graph(i); }
    QCPRange xRange() const { return view.plot()->xAxis->range(); }
    // The x axis ends at the clock: at or after the newest value, not beyond the time now.
    bool endsAtTheClock() const
    {
        return xRange().upper >= newest && xRange().upper <= view.clockTime();
    }

    // Rows without children add nothing here, so the "more series" line at the end of the tree is
    // not counted as a series.
    QStringList listed() const
    {
        QStringList names;
        auto *tree = view.findChild<QTreeWidget *>("seriesTree");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *tag = tree->topLevelItem(i);
            for (int j = 0; j < tag->childCount(); ++j)
                names.append(tag->text(0) + " " + tag->child(j)->text(0));
        }
        return names;
    }

    // Null when the name is not listed, as under a filter; callers pass names they expect to find.
    QTreeWidgetItem *listItem(const QString &name) const
    {
        auto *tree = view.findChild<QTreeWidget *>("seriesTree");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *tag = tree->topLevelItem(i);
            for (int j = 0; j < tag->childCount(); ++j) {
                if (tag->text(0) + " " + tag->child(j)->text(0) == name)
                    return tag->child(j);
            }
        }
        return nullptr;
    }

    QStringList ticked() const
    {
        QStringList names;
        for (const QString &name : listed()) {
            // Column 0 holds the tick for plotted, column 1 the one for the right axis.
            if (listItem(name)->checkState(0) == Qt::Checked)
                names.append(name);
        }
        return names;
    }

    // What the graph itself holds, which is nothing while the series is drawn as column bars.
    QList<double> values(int i) const
    {
        QList<double> out;
        for (auto it = graph(i)->data()->constBegin(); it != graph(i)->data()->constEnd(); ++it)
            out.append(it->value);
        return out;
    }
};

} // namespace

class TestPlotView : public QObject
{
    Q_OBJECT

private slots:
    void listFillsWithNumericKeys();
    void chosenSeriesGetTheirColoursAndAxes();
    void axisTitlesFitTheirAxes();
    void followsTheNewestSeconds_data();
    void followsTheNewestSeconds();
    void wholeSessionShowsEveryExtreme();
    void followingDenseSeriesKeepsEveryExtreme();
    void zoomStopsFollowingUntilFollow();
    void axisFollowsTheClockNotTheNewestValue();
    void clearEmptiesThePlotAndKeepsTheList();
    void manyTagNamesListABoundedNumber();
    void hugeValuesKeepTheAxesFinite_data();
    void hugeValuesKeepTheAxesFinite();
    void noNumberIsNeverPlottedAsZero();
    void cursorShowsTheValues();
    void savesAsPng();
    void saveButtonProposesADatedPngInTheLastFolder();
};

void TestPlotView::listFillsWithNumericKeys()
{
    Fixture f(1);
    f.view.addTagValue("WDG", "uptime=12 free=300", f.newest);
    f.view.addTagValue("KICKSTART", "Devs=uart0;i2c1", f.newest);
    f.view.refresh();
    // "Devs=uart0;i2c1" and the feed's "state=ok" are no numbers and get no row. The others are
    // listed in the order they came, and none is plotted unasked.
    QCOMPARE(f.listed(), (QStringList{"[PWR] vbat", "[PWR] temp", "[WDG] uptime", "[WDG] free"}));
    QCOMPARE(f.view.plot()->graphCount(), 0);
}

void TestPlotView::chosenSeriesGetTheirColoursAndAxes()
{
    Fixture f(5);
    f.view.plotSeries("PWR", "vbat");
    // The last argument puts the series on the right axis.
    f.view.plotSeries("PWR", "temp", true);
    QCOMPARE(f.view.plottedSeries(), (QStringList{"[PWR] vbat", "[PWR] temp"}));
    QCOMPARE(f.view.plot()->graphCount(), 2);
    QVERIFY(f.graph(0)->pen().color() != f.graph(1)->pen().color());
    QCOMPARE(f.graph(0)->valueAxis(), f.view.plot()->yAxis);
    QCOMPARE(f.graph(1)->valueAxis(), f.view.plot()->yAxis2);
    QVERIFY(f.view.plot()->yAxis2->visible());
    QVERIFY(f.view.plot()->legend->visible());
    QCOMPARE(f.view.plot()->legend->itemCount(), 2);
    QCOMPARE(f.graph(0)->name(), QString("[PWR] vbat"));
    QCOMPARE(f.graph(1)->name(), QString("[PWR] temp (right axis)"));
    // Each axis is titled with what it shows; moving a series over renames both.
    QCOMPARE(f.view.plot()->yAxis->label(), QString("[PWR] vbat"));
    QCOMPARE(f.view.plot()->yAxis2->label(), QString("[PWR] temp"));
    // Each axis spans its own series.
    QVERIFY(f.view.plot()->yAxis->range().contains(3.7));
    // Five seconds of temp run from 20 to 20.49, so 20.2 belongs to the right axis and must not
    // stretch the left one.
    QVERIFY(!f.view.plot()->yAxis->range().contains(20.2));
    QVERIFY(f.view.plot()->yAxis2->range().contains(20.2));

    // Unticking column 1 moves the series to the left axis. It stays the same graph, loses "(right
    // axis)" from its name, and the right axis, now without a series, is hidden.
    f.listItem("[PWR] temp")->setCheckState(1, Qt::Unchecked);
    QCOMPARE(f.graph(1)->valueAxis(), f.view.plot()->yAxis);
    QCOMPARE(f.graph(1)->name(), QString("[PWR] temp"));
    QCOMPARE(f.view.plot()->yAxis->label(), QString("[PWR] vbat, [PWR] temp"));
    QVERIFY(!f.view.plot()->yAxis2->visible());
}

void TestPlotView::axisTitlesFitTheirAxes()
{
    Fixture f;
    QStringList keys;
    // Six long names cannot all fit beside a plot 600 pixels high, so the title has to end in a
    // count of the rest.
    for (int i = 0; i < 6; ++i)
        keys.append(QString("regulator_%1_output_voltage").arg(i));
    for (const QString &key : keys)
        f.view.addTagValue("POWER_SUPPLY", key + "=1", start);
    for (const QString &key : keys)
        f.view.plotSeries("POWER_SUPPLY", key);
    // The title is fitted to the height of the axis rect, which is up to date only after a replot.
    f.view.plot()->replot();
    QCPAxis *axis = f.view.plot()->yAxis;
    const QString title = axis->label();
    QVERIFY2(title.startsWith("[POWER_SUPPLY] regulator_0_output_voltage, "), qPrintable(title));
    QVERIFY2(title.endsWith(" more"), qPrintable(title));
    // The title of a vertical axis runs along its height, hence the text's width against the
    // rect's height.
    QVERIFY(QFontMetrics(axis->labelFont()).horizontalAdvance(title) <= axis->axisRect()->height());
    // A lower plot has room for fewer names.
    const int before = int(title.count(", "));
    f.view.resize(1000, 300);
    // Lets the resize reach the plot before it is drawn again.
    QTest::qWait(50);
    f.view.plot()->replot();
    QVERIFY(int(axis->label().count(", ")) < before);
    QVERIFY(QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label())
            <= axis->axisRect()->height());
}

void TestPlotView::followsTheNewestSeconds_data()
{
    QTest::addColumn<int>("window");
    // 0 leaves the spin box untouched, so this row tests the view's own default.
    QTest::newRow("default 60 s") << 0;
    QTest::newRow("10 s") << 10;
}

void TestPlotView::followsTheNewestSeconds()
{
    QFETCH(int, window);
    Fixture f(200);
    if (window > 0)
        f.view.findChild<QSpinBox *>("windowSeconds")->setValue(window);
    else
        window = 60;
    f.view.plotSeries("PWR", "temp");
    f.view.refresh();
    QVERIFY(f.endsAtTheClock());
    // The width is exact even though the right end moves with the clock: both ends move together.
    QCOMPARE(f.xRange().size(), double(window));
    // The graph holds the window's points and the one before it, no more.
    const PointSeries &temp = f.view.store().series(f.view.store().indexOf("PWR", "temp"));
    // Worked out anew at each call, because the range moves between the two checks. temp refers to
    // the store's own series, so it sees the points fed later.
    auto expected = [&] { return int(temp.size() - temp.lowerBound(f.xRange().lower) + 1); };
    // At ten points a second a 10 s window should hold about 101 points and the default 601,
    // counting the one before the left edge. One more or less is allowed because the clock may
    // have run a little past the newest point.
    QVERIFY(qAbs(expected() - (window * 10 + 1)) <= 1);
    QCOMPARE(f.graph(0)->data()->size(), expected());
    // New points move the window along and are added, old ones leave.
    f.feed(5);
    f.view.refresh();
    QVERIFY(f.endsAtTheClock());
    QCOMPARE(f.graph(0)->data()->size(), expected());
    // Adding points as the view moves must not lose the last one.
    QCOMPARE((f.graph(0)->data()->constEnd() - 1)->key, f.newest);
}

void TestPlotView::wholeSessionShowsEveryExtreme()
{
    // The spike of this feed lies at index 10,000, a single point among some thirty that share its
    // column, so thinning the points out would most likely lose it.
    Fixture f(3000); // 30,000 points, far more than pixel columns
    f.view.findChild<QRadioButton *>("wholeButton")->setChecked(true);
    f.view.plotSeries("PWR", "vbat");
    f.view.refresh();
    // The time of the first point, one step after start.
    QCOMPARE(f.xRange().lower, start + 0.1);
    QVERIFY(f.endsAtTheClock());
    // Drawn as one bar per pixel column, not as the points.
    auto *bands = f.view.findChild<ColumnBands *>();
    // The graph must be empty while the bars are drawn, or the series would be painted twice.
    QVERIFY(f.graph(0)->data()->isEmpty());
    const QVector<double> lows = bands->lows(f.graph(0));
    const QVector<double> highs = bands->highs(f.graph(0));
    // The columns need not line up with the edges of the view, which can bring in one more, and
    // the point before the view may add another. The lower bound rules out a band much coarser
    // than the pixels.
    QVERIFY(highs.size() <= f.view.plot()->axisRect()->width() + 2);
    QVERIFY(highs.size() > f.view.plot()->axisRect()->width() / 2);
    QCOMPARE(*std::max_element(highs.begin(), highs.end()), 9.5);
    // The sine goes down to 3.6, but the samples do not fall exactly on its lowest point and are
    // rounded when printed.
    QVERIFY(qAbs(*std::min_element(lows.begin(), lows.end()) - 3.6) < 1e-4);
    QVERIFY(f.view.plot()->yAxis->range().contains(9.5));

    // The spike is on the picture: a pixel of the series' colour near the top of the axis rect.
    const QImage picture = f.view.plot()->toPixmap().toImage();
    const QRect area = f.view.plot()->axisRect()->rect();
    // Slightly below the spike's tip at 9.5, so the bar has to cross this row.
    const int spikeRow = int(f.view.plot()->yAxis->coordToPixel(9.4));
    bool seen = false;
    for (int x = area.left(); x <= area.right() && !seen; ++x)
        seen = picture.pixelColor(x, spikeRow) == f.graph(0)->pen().color();
    QVERIFY(seen);

    // Zoomed in until the points are fewer than the columns, the series is a line again.
    f.view.plot()->xAxis->setRange(start + 100, start + 110);
    QVERIFY(!bands->hasBand(f.graph(0)));
    QVERIFY(!f.graph(0)->data()->isEmpty());
}

void TestPlotView::followingDenseSeriesKeepsEveryExtreme()
{
    Fixture f;
    f.view.findChild<QSpinBox *>("windowSeconds")->setValue(600); // 6,000 points in view
    f.view.plotSeries("PWR", "vbat");
    auto *bands = f.view.findChild<ColumnBands *>();
    // Compares the band with the extent of the points in view, taken from the store at each call.
    // The text passed in tells which stage failed.
    auto check = [&](const char *when) {
        const PointSeries &vbat = f.view.store().series(f.view.store().indexOf("PWR", "vbat"));
        const int width = f.view.plot()->axisRect()->width();
        const QCPRange range = f.xRange();
        QVERIFY2(f.endsAtTheClock(), when);
        QVERIFY2(bands->hasBand(f.graph(0)), when);
        const QVector<double> lows = bands->lows(f.graph(0));
        const QVector<double> highs = bands->highs(f.graph(0));
        QVERIFY2(highs.size() <= width + 2 && highs.size() > width / 2, when);
        const PointSeries::Extent inView
                = vbat.extent(vbat.lowerBound(range.lower), vbat.upperBound(range.upper));
        QCOMPARE(*std::max_element(highs.begin(), highs.end()), inView.max);
        QCOMPARE(*std::min_element(lows.begin(), lows.end()), inView.min);
    };
    // Frames of 30 s, each with one spike: the view slides along 600 s of them.
    for (int frame = 0; frame < 40; ++frame) {
        f.feed(30);
        f.view.refresh();
        if (frame >= 20)
            check("sliding");
    }
    QCOMPARE(*std::max_element(bands->highs(f.graph(0)).cbegin(), bands->highs(f.graph(0)).cend()),
             9.5);
    // 300 s still hold 3,000 points, enough for bars. The check follows with no refresh(), so
    // changing the window must itself bring the columns up to date.
    f.view.findChild<QSpinBox *>("windowSeconds")->setValue(300);
    check("a narrower window");
    // A wider view has more columns over the same time, so bars made for the old width no longer
    // fit.
    f.view.resize(1300, 600);
    QTest::qWait(50);
    f.feed(30);
    f.view.refresh();
    check("a wider view");
}

// Following and zooming exclude each other: the wheel ends the following, and the button brings
// back both the clock and the full window.
void TestPlotView::zoomStopsFollowingUntilFollow()
{
    Fixture f(100);
    f.view.plotSeries("PWR", "temp");
    f.view.refresh();
    auto *follow = f.view.findChild<QPushButton *>("followButton");
    QVERIFY(f.view.isFollowing());
    QVERIFY(follow->isCheckable());
    QVERIFY(follow->isChecked());

    // A click while following leaves it on and the view where it was.
    QTest::mouseClick(follow, Qt::LeftButton);
    QVERIFY(f.view.isFollowing());
    QVERIFY(follow->isChecked());
    // The range moves in steps of the timer and so may lag a little behind the clock.
    QVERIFY(qAbs(f.xRange().upper - f.view.clockTime()) < 0.5);
    QCOMPARE(f.xRange().size(), 60.0);

    QCustomPlot *plot = f.view.plot();
    const QPointF centre = plot->axisRect()->center();
    // An angle of 120 is one notch of a common mouse wheel, here turned forward to zoom in.
    QWheelEvent wheel(centre,
                      plot->mapToGlobal(centre),
                      QPoint(),
                      QPoint(0, 120),
                      Qt::NoButton,
                      Qt::NoModifier,
                      Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(plot, &wheel);
    QVERIFY(!f.view.isFollowing());
    QVERIFY(!follow->isChecked());
    // With the timer still running, the next tick could move the range the user has just chosen.
    QVERIFY(!f.view.findChild<QTimer *>("clockTimer")->isActive());
    const QCPRange zoomed = f.xRange();
    QVERIFY(zoomed.size() < 60);

    f.feed(10);
    f.view.refresh();
    // New values are stored but must not shift the zoomed view, not even by a rounding error.
    QCOMPARE(f.xRange(), zoomed);
    // The zoomed view holds what lies in it.
    QVERIFY(!f.graph(0)->data()->isEmpty());
    // Points lie 0.1 s apart, so the first one held has to be within two steps of the left edge,
    // or the line would begin late.
    QVERIFY(f.graph(0)->data()->constBegin()->key < zoomed.lower + 0.2);

    QTest::mouseClick(follow, Qt::LeftButton);
    QVERIFY(f.view.isFollowing());
    QVERIFY(follow->isChecked());
    QVERIFY(qAbs(f.xRange().upper - f.view.clockTime()) < 0.5);
    // Following again drops the zoom and returns to the 60 s of the spin box.
    QCOMPARE(f.xRange().size(), 60.0);
}

void TestPlotView::axisFollowsTheClockNotTheNewestValue()
{
    Fixture f(100);
    f.view.plotSeries("PWR", "temp");
    f.view.refresh();
    auto *clockTimer = f.view.findChild<QTimer *>("clockTimer");
    QVERIFY(clockTimer->isActive());
    // At 100 ms or more the idle plot is moved at most about ten times a second.
    QVERIFY(clockTimer->interval() >= 100);
    // Nothing arrives for a while: the right end keeps up with the clock, the line stops where
    // its values stopped.
    QTest::qWait(600);
    // 0.4 of the 0.6 s waited, which leaves room for the timer's last step.
    QVERIFY(f.xRange().upper > f.newest + 0.4);
    QVERIFY(f.xRange().upper <= f.view.clockTime());
    // No point is made up to carry the line on to the present.
    QCOMPARE((f.graph(0)->data()->constEnd() - 1)->key, f.newest);
    QCOMPARE(f.xRange().size(), 60.0);

    // The whole session, too, runs on to now.
    f.view.findChild<QRadioButton *>("wholeButton")->setChecked(true);
    // Switching the button takes effect at once, with no refresh() in between.
    QCOMPARE(f.xRange().lower, start + 0.1);
    QVERIFY(f.xRange().upper > f.newest + 0.4);

    // Hidden, the view keeps no timer running, not even as values arrive.
    f.view.hide();
    f.feed(1);
    QVERIFY(!clockTimer->isActive());
    QVERIFY(!f.view.findChild<QTimer *>("frameTimer")->isActive());
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QVERIFY(clockTimer->isActive());
    // The second of values fed while hidden is taken in on showing, so the right end lies beyond
    // them.
    QVERIFY(f.xRange().upper > f.newest);
}

void TestPlotView::clearEmptiesThePlotAndKeepsTheList()
{
    Fixture f(10);
    f.view.addTagValue("WDG", "free=300 uptime=5", f.newest);
    f.view.plotSeries("WDG", "free", true);
    f.view.refresh();
    const QStringList before{"[PWR] vbat", "[PWR] temp", "[WDG] free", "[WDG] uptime"};
    QCOMPARE(f.listed(), before);
    QVERIFY(!f.graph(0)->data()->isEmpty());

    // Clearing takes the values and the store's series, but not what the user has set up: the
    // rows, the ticks and the plotted graph remain.
    f.view.clear();
    QCOMPARE(f.view.store().count(), 0);
    QVERIFY(f.graph(0)->data()->isEmpty());
    QCOMPARE(f.listed(), before);
    QCOMPARE(f.ticked(), QStringList{"[WDG] free"});
    QCOMPARE(f.view.plottedSeries(), QStringList{"[WDG] free"});

    // After the clear the tags come in another order, and a new key with them: every known
    // series stays in its row, with its ticks, and the new one goes last of its tag.
    f.view.addTagValue("WDG", "uptime=6 resets=1 free=290", f.newest + 1);
    // Brings PWR back after WDG, the reverse of their order before the clear, so positions in the
    // store no longer match the rows.
    f.feed(1);
    f.view.refresh();
    QCOMPARE(f.listed(),
             (QStringList{
                     "[PWR] vbat", "[PWR] temp", "[WDG] free", "[WDG] uptime", "[WDG] resets"}));
    QCOMPARE(f.ticked(), QStringList{"[WDG] free"});
    QCOMPARE(f.listItem("[WDG] free")->checkState(1), Qt::Checked);
    QCOMPARE(f.graph(0)->valueAxis(), f.view.plot()->yAxis2);
    // The value sent since the clear, and not the 300 from before it.
    QCOMPARE(f.values(0), QList<double>{290});

    // A tick given after the clear reaches the series it names.
    f.listItem("[PWR] temp")->setCheckState(0, Qt::Checked);
    QCOMPARE(f.view.plottedSeries(), (QStringList{"[WDG] free", "[PWR] temp"}));
    // Ten points are those of the one second fed since the clear; a WDG series picked by an
    // outdated index would hold one.
    QCOMPARE(f.graph(1)->data()->size(), 10);
}

void TestPlotView::manyTagNamesListABoundedNumber()
{
    Fixture f;
    // Far more tags than the list may show, as a garbled or chatty device might send.
    constexpr int names = 100'000;
    for (int i = 0; i < names; ++i)
        f.view.addTagValue(QString("T%1").arg(i), "v=1", start + i * 1e-3);
    f.view.refresh();
    auto *tree = f.view.findChild<QTreeWidget *>("seriesTree");
    QCOMPARE(f.listed().size(), PlotView::listLimit);
    QCOMPARE(f.listed().first(), QString("[T0] v"));
    QTreeWidgetItem *more = tree->topLevelItem(tree->topLevelItemCount() - 1);
    // The last row counts what the list leaves out, while the store keeps the full number.
    QCOMPARE(more->text(0), QString("%1 more series").arg(names - PlotView::listLimit));
    // The row stands for many series, so it must not offer a tick.
    QVERIFY(!(more->flags() & Qt::ItemIsUserCheckable));
    QCOMPARE(f.view.store().count(), names);

    // More names keep the summary last and up to date.
    f.view.addTagValue("EXTRA", "v=2", start + 200);
    f.view.refresh();
    more = tree->topLevelItem(tree->topLevelItemCount() - 1);
    QCOMPARE(more->text(0), QString("%1 more series").arg(names + 1 - PlotView::listLimit));

    // Plotting one of those summed up lists it.
    f.view.plotSeries("T50000", "v");
    // A plotted series gets a row even beyond the limit. It is no longer among the rest, so that
    // number falls by one, from names + 1 - listLimit to names - listLimit.
    QCOMPARE(f.listed().size(), PlotView::listLimit + 1);
    QCOMPARE(f.listed().last(), QString("[T50000] v"));
    more = tree->topLevelItem(tree->topLevelItemCount() - 1);
    QCOMPARE(more->text(0), QString("%1 more series").arg(names - PlotView::listLimit));

    // The filter reaches any of them; the plotted ones stay listed under any filter.
    auto *filter = f.view.findChild<QLineEdit *>("filterEdit");
    // Lower case on purpose: the filter ignores case.
    filter->setText("t99999");
    QCOMPARE(f.listed(), (QStringList{"[T50000] v", "[T99999] v"}));
    f.listItem("[T99999] v")->setCheckState(0, Qt::Checked);
    QCOMPARE(f.view.plottedSeries(), (QStringList{"[T50000] v", "[T99999] v"}));
    // A series found through the filter and ticked there is plotted with the value stored before
    // it had a row.
    QCOMPARE(f.values(1), QList<double>{1});
    filter->setText("EXTRA");
    QCOMPARE(f.listed(), (QStringList{"[T50000] v", "[T99999] v", "[EXTRA] v"}));
    QCOMPARE(f.ticked(), (QStringList{"[T50000] v", "[T99999] v"}));
    filter->clear();
    // Emptying the filter builds the list anew. The plotted series now come first and count
    // towards the limit, so the extra row is gone.
    QCOMPARE(f.listed().size(), PlotView::listLimit);
    QCOMPARE(f.listed().first(), QString("[T50000] v"));

    // A clear forgets the series the list did not show.
    f.view.clear();
    // The two plotted series and T0 to T253 make 256 rows, so this name depends on
    // PlotView::listLimit and must change along with it. That a tag comes last also shows that the
    // summary row is gone.
    QCOMPARE(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0), QString("[T253]"));
    f.view.addTagValue("T5000", "v=3", start + 300);
    f.view.refresh();
    // T5000 had no row before the clear, so it counts as new, and the full list can only add it to
    // the summary.
    QCOMPARE(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0), QString("1 more series"));
}

void TestPlotView::hugeValuesKeepTheAxesFinite_data()
{
    QTest::addColumn<int>("points");
    // Few enough for a line; the other row has more points than the view has columns and is drawn
    // as bars.
    QTest::newRow("as a line") << 200;
    QTest::newRow("as column bars") << 20'000;
}

void TestPlotView::hugeValuesKeepTheAxesFinite()
{
    QFETCH(int, points);
    Fixture f;
    // Both series are plotted before they exist and pick up their values as these arrive.
    f.view.plotSeries("ADC", "x");
    f.view.plotSeries("ADC", "y", true);
    f.view.findChild<QSpinBox *>("windowSeconds")->setValue(30);
    // Spreads the points over 20 s in either row, inside the 30 s window: steps of 0.1 s for 200
    // points and 1 ms for 20,000.
    const double step = 20.0 / points;
    // x comes from the function passed in, while y stays between 3.70 and 3.76 to show whether the
    // right axis is disturbed.
    auto feed = [&](int count, auto value) {
        for (int i = 0; i < count; ++i) {
            f.newest += step;
            f.view.addTagValue(
                    "ADC", QString("x=%1 y=%2").arg(value(i)).arg(3.7 + (i % 7) * 0.01), f.newest);
        }
    };
    // The two extremes are 2e308 apart, more than a double can hold, so a plain difference of
    // highest and lowest would be infinite.
    feed(points, [](int i) { return QString(i % 2 ? "-1e308" : "1e308"); });
    f.view.addTagValue("ADC", "x=nan", f.newest);
    f.view.addTagValue("ADC", "x=-inf", f.newest);
    // Written as a finite number but too large for a double, so it counts with the infinite ones,
    // which makes three together with the two lines above.
    f.view.addTagValue("ADC", "x=1e999", f.newest);
    f.view.refresh();
    QCustomPlot *plot = f.view.plot();
    QImage picture = plot->toPixmap().toImage(); // draws through every path at these values
    QVERIFY(!picture.isNull());
    const QCPRange left = plot->yAxis->range();
    // QCustomPlot refuses ranges that reach beyond 1e250, so the axis cannot span the values
    // themselves. It has to stop just inside that limit, hence the 1e248 below.
    QVERIFY(QCPRange::validRange(left));
    QVERIFY2(left.lower < -1e248 && left.upper > 1e248,
             qPrintable(QString("%1 %2").arg(left.lower).arg(left.upper)));
    // The other series keeps its own scale.
    QVERIFY(plot->yAxis2->range().contains(3.7));
    QVERIFY(plot->yAxis2->range().size() < 1);
    for (auto it = f.graph(0)->data()->constBegin(); it != f.graph(0)->data()->constEnd(); ++it)
        QVERIFY(std::isfinite(it->value));
    // NaN and infinities are counted on the series' row.
    const QString tip = f.listItem("[ADC] x")->toolTip(0);
    QCOMPARE(tip, QString("NaN or infinite, not plotted: 3"));
    QVERIFY(f.listItem("[ADC] y")->toolTip(0).isEmpty());

    // Once the huge values have left the window the axis follows the values shown.
    feed(points * 2, [](int i) { return QString::number(1 + (i % 10) * 0.1); });
    f.view.refresh();
    picture = plot->toPixmap().toImage();
    const QCPRange later = plot->yAxis->range();
    QVERIFY2(later.lower > 0.5 && later.upper < 2.5,
             qPrintable(QString("%1 %2").arg(later.lower).arg(later.upper)));
}

void TestPlotView::noNumberIsNeverPlottedAsZero()
{
    Fixture f;
    f.view.plotSeries("ADC", "ch0");
    // The three in the middle are no numbers: text, nothing, and a hexadecimal prefix without
    // digits. They must leave a gap of no points, since a 0 would look like a measured value.
    const QStringList values{"ch0=41", "ch0=n/a", "ch0=", "ch0=0x", "ch0=43"};
    for (int i = 0; i < values.size(); ++i)
        f.view.addTagValue("ADC", values[i], start + i);
    f.view.refresh();
    QCOMPARE(f.values(0), (QList<double>{41, 43}));
}

void TestPlotView::cursorShowsTheValues()
{
    Fixture f(100);
    f.view.plotSeries("PWR", "temp");
    f.view.refresh();
    QCustomPlot *plot = f.view.plot();
    // Places the pointer by time, so the test does not depend on how wide the plot comes out.
    const double x = plot->xAxis->coordToPixel(f.newest - 30);
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(x, plot->axisRect()->center().y()),
                     plot->mapToGlobal(QPointF(x, plot->axisRect()->center().y())),
                     Qt::NoButton,
                     Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    const QString text = f.view.findChild<QLabel *>("cursorLabel")->text();
    // 30 s before the newest of 1,000 points: point 699, temp 26.99.
    QVERIFY2(text.contains("[PWR] temp = 26.99"), qPrintable(text));
}

void TestPlotView::savesAsPng()
{
    Fixture f(20);
    f.view.plotSeries("PWR", "vbat");
    f.view.refresh();
    QTemporaryDir dir;
    const QString path = dir.filePath("plot.png");
    QVERIFY(f.view.savePng(path));
    const QImage image(path);
    QCOMPARE(image.size(), f.view.plot()->size());
    // A missing folder is reported as a failure and not created.
    QVERIFY(!f.view.savePng(dir.filePath("missing/plot.png")));
}

void TestPlotView::saveButtonProposesADatedPngInTheLastFolder()
{
    Fixture f(20);
    f.view.plotSeries("PWR", "vbat");
    f.view.refresh();
    auto *save = f.view.findChild<QPushButton *>("saveButton");
    QTemporaryDir dir;
    QString proposed;
    QString startedIn;
    // Makes the callback that answers the file dialog; an empty name cancels it. The name is
    // captured by value because the callback runs after this function has returned, while the
    // folder and the two results are locals of the test and outlive it.
    const auto answer = [&](const QString &name) {
        return [&, name](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            // The name field of Qt's own file dialog; a native dialog would have no such child.
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            // Read before the name is replaced below, as this is what the view has proposed.
            proposed = edit->text();
            startedIn = dialog->directory().absolutePath();
            if (name.isEmpty()) {
                dialog->reject();
                return;
            }
            edit->setText(dir.filePath(name));
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // call through the base still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept();
        };
    };

    // A name without the suffix gets it.
    {
        // The block ends this driver before the next one is set up for the second dialog.
        ModalDriver driver(answer("chart"), testWaitMs, "QFileDialog");
        save->click();
        QVERIFY(driver.answered());
        QCOMPARE(driver.windowTitle(), QString("Save plot"));
    }
    // The proposed name holds eight digits for the day and six for the time, so names from
    // different seconds do not clash.
    QVERIFY2(QRegularExpression("^plot_\\d{8}_\\d{6}\\.png$").match(proposed).hasMatch(),
             qPrintable(proposed));
    // The name typed was "chart", so finding a picture under "chart.png" proves the suffix was
    // added.
    QCOMPARE(QImage(dir.filePath("chart.png")).size(), f.view.plot()->size());

    // The next dialog starts where the last plot went; cancelling writes nothing.
    {
        ModalDriver driver(answer(QString()), testWaitMs, "QFileDialog");
        save->click();
        QVERIFY(driver.answered());
    }
    // Both sides go through absolutePath() so that they are compared in the same form.
    QCOMPARE(startedIn, QDir(dir.path()).absolutePath());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"chart.png"});
}

QTEST_MAIN(TestPlotView)
#include "tst_plotview.moc"
