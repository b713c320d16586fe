#include "columnbands.h"
#include "plotview.h"

#include <qcustomplot.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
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
    double newest = start;

    explicit Fixture(double seconds = 0)
    {
        view.resize(1000, 600);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the plot view was not shown");
        feed(seconds);
    }

    void feed(double seconds)
    {
        const int points = int(seconds * 10);
        for (int i = 0; i < points; ++i) {
            newest += 0.1;
            const double vbat = i == points / 3 ? 9.5 : 3.7 + 0.1 * std::sin(i / 30.0);
            view.addTagValue("PWR",
                             QString("vbat=%1 temp=%2C state=ok").arg(vbat).arg(20 + i / 100.0),
                             newest);
        }
    }

    QCPGraph *graph(int i) const { return view.plot()->graph(i); }
    QCPRange xRange() const { return view.plot()->xAxis->range(); }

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
    void followsTheNewestSeconds_data();
    void followsTheNewestSeconds();
    void wholeSessionShowsEveryExtreme();
    void followingDenseSeriesKeepsEveryExtreme();
    void zoomStopsFollowingUntilFollow();
    void clearEmptiesThePlotAndKeepsTheChoice();
    void noNumberIsNeverPlottedAsZero();
    void cursorShowsTheValues();
    void savesAsPng();
};

void TestPlotView::listFillsWithNumericKeys()
{
    Fixture f(1);
    f.view.addTagValue("WDG", "uptime=12 free=300", f.newest);
    f.view.addTagValue("KICKSTART", "Devs=uart0;i2c1", f.newest);
    f.view.refresh();
    QCOMPARE(f.listed(), (QStringList{"[PWR] vbat", "[PWR] temp", "[WDG] uptime", "[WDG] free"}));
    QCOMPARE(f.view.plot()->graphCount(), 0);
}

void TestPlotView::chosenSeriesGetTheirColoursAndAxes()
{
    Fixture f(5);
    f.view.plotSeries("PWR", "vbat");
    f.view.plotSeries("PWR", "temp", true);
    QCOMPARE(f.view.plottedSeries(), (QStringList{"[PWR] vbat", "[PWR] temp"}));
    QCOMPARE(f.view.plot()->graphCount(), 2);
    QVERIFY(f.graph(0)->pen().color() != f.graph(1)->pen().color());
    QCOMPARE(f.graph(0)->valueAxis(), f.view.plot()->yAxis);
    QCOMPARE(f.graph(1)->valueAxis(), f.view.plot()->yAxis2);
    QVERIFY(f.view.plot()->yAxis2->visible());
    QVERIFY(f.view.plot()->legend->visible());
    QCOMPARE(f.view.plot()->legend->itemCount(), 2);
    QCOMPARE(f.graph(1)->name(), QString("[PWR] temp"));
    // Each axis spans its own series.
    QVERIFY(f.view.plot()->yAxis->range().contains(3.7));
    QVERIFY(!f.view.plot()->yAxis->range().contains(20.2));
    QVERIFY(f.view.plot()->yAxis2->range().contains(20.2));
}

void TestPlotView::followsTheNewestSeconds_data()
{
    QTest::addColumn<int>("window");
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
    QCOMPARE(f.xRange().upper, f.newest);
    QCOMPARE(f.xRange().lower, f.newest - window);
    // The graph holds the window's points and the one before it, no more.
    const PointSeries &temp = f.view.store().series(f.view.store().indexOf("PWR", "temp"));
    auto expected = [&] { return int(temp.size() - temp.lowerBound(f.xRange().lower) + 1); };
    QVERIFY(qAbs(expected() - (window * 10 + 1)) <= 1);
    QCOMPARE(f.graph(0)->data()->size(), expected());
    // New points move the window along and are added, old ones leave.
    f.feed(5);
    f.view.refresh();
    QCOMPARE(f.xRange().upper, f.newest);
    QCOMPARE(f.graph(0)->data()->size(), expected());
    QCOMPARE((f.graph(0)->data()->constEnd() - 1)->key, f.newest);
}

void TestPlotView::wholeSessionShowsEveryExtreme()
{
    Fixture f(3000); // 30,000 points, far more than pixel columns
    f.view.findChild<QRadioButton *>("wholeButton")->setChecked(true);
    f.view.plotSeries("PWR", "vbat");
    f.view.refresh();
    QCOMPARE(f.xRange().lower, start + 0.1);
    QCOMPARE(f.xRange().upper, f.newest);
    // Drawn as one bar per pixel column, not as the points.
    auto *bands = f.view.findChild<ColumnBands *>();
    QVERIFY(f.graph(0)->data()->isEmpty());
    const QVector<double> lows = bands->lows(f.graph(0));
    const QVector<double> highs = bands->highs(f.graph(0));
    QVERIFY(highs.size() <= f.view.plot()->axisRect()->width() + 2);
    QVERIFY(highs.size() > f.view.plot()->axisRect()->width() / 2);
    QCOMPARE(*std::max_element(highs.begin(), highs.end()), 9.5);
    QVERIFY(qAbs(*std::min_element(lows.begin(), lows.end()) - 3.6) < 1e-4);
    QVERIFY(f.view.plot()->yAxis->range().contains(9.5));

    // The spike is on the picture: a pixel of the series' colour near the top of the axis rect.
    const QImage picture = f.view.plot()->toPixmap().toImage();
    const QRect area = f.view.plot()->axisRect()->rect();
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
    auto check = [&](const char *when) {
        const PointSeries &vbat = f.view.store().series(f.view.store().indexOf("PWR", "vbat"));
        const int width = f.view.plot()->axisRect()->width();
        const QCPRange range = f.xRange();
        QCOMPARE(range.upper, f.newest);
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
    f.view.findChild<QSpinBox *>("windowSeconds")->setValue(300);
    check("a narrower window");
    f.view.resize(1300, 600);
    QTest::qWait(50);
    f.feed(30);
    f.view.refresh();
    check("a wider view");
}

void TestPlotView::zoomStopsFollowingUntilFollow()
{
    Fixture f(100);
    f.view.plotSeries("PWR", "temp");
    f.view.refresh();
    auto *follow = f.view.findChild<QPushButton *>("followButton");
    QVERIFY(f.view.isFollowing());
    QVERIFY(!follow->isEnabled());

    QCustomPlot *plot = f.view.plot();
    const QPointF centre = plot->axisRect()->center();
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
    QVERIFY(follow->isEnabled());
    const QCPRange zoomed = f.xRange();
    QVERIFY(zoomed.size() < 60);

    f.feed(10);
    f.view.refresh();
    QCOMPARE(f.xRange(), zoomed);
    // The zoomed view holds what lies in it.
    QVERIFY(!f.graph(0)->data()->isEmpty());
    QVERIFY(f.graph(0)->data()->constBegin()->key < zoomed.lower + 0.2);

    QTest::mouseClick(follow, Qt::LeftButton);
    QVERIFY(f.view.isFollowing());
    QVERIFY(!follow->isEnabled());
    QCOMPARE(f.xRange().upper, f.newest);
    QCOMPARE(f.xRange().size(), 60.0);
}

void TestPlotView::clearEmptiesThePlotAndKeepsTheChoice()
{
    Fixture f(10);
    f.view.addTagValue("WDG", "free=300", f.newest);
    f.view.plotSeries("PWR", "vbat");
    f.view.refresh();
    QVERIFY(!f.graph(0)->data()->isEmpty());
    f.view.clear();
    QCOMPARE(f.view.store().count(), 0);
    QVERIFY(f.graph(0)->data()->isEmpty());
    QCOMPARE(f.listed(), QStringList{"[PWR] vbat"});
    QCOMPARE(f.view.plottedSeries(), QStringList{"[PWR] vbat"});
    f.feed(1);
    f.view.refresh();
    QCOMPARE(f.graph(0)->data()->size(), 10);
    QCOMPARE(f.listed(), (QStringList{"[PWR] vbat", "[PWR] temp"}));
}

void TestPlotView::noNumberIsNeverPlottedAsZero()
{
    Fixture f;
    f.view.plotSeries("ADC", "ch0");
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
    QVERIFY(!f.view.savePng(dir.filePath("missing/plot.png")));
}

QTEST_MAIN(TestPlotView)
#include "tst_plotview.moc"
