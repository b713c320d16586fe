#include "columnsummary.h"
#include "pointseries.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

struct Band
{
    QVector<double> keys;
    QVector<double> lows;
    QVector<double> highs;

    // Element by element: Qt 6.4's own list comparison hands memcmp a null pointer for an
    // empty list, which the undefined-behaviour checker stops at.
    bool operator==(const Band &other) const
    {
        const auto same = [](const QVector<double> &a, const QVector<double> &b) {
            return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
        };
        return same(keys, other.keys) && same(lows, other.lows) && same(highs, other.highs);
    }
};

Band bandOf(const ColumnSummary &summary)
{
    return {summary.keys(), summary.lows(), summary.highs()};
}

// What the band must be, by looking at every point: per grid column [c, c + 1) × width that
// holds points in view (up to upper), the time of its first point and its extremes, led by the
// point before the first of them.
Band truth(const PointSeries &points, double lower, double upper, int columns)
{
    const double width = (upper - lower) / columns;
    const auto low = qint64(std::floor(lower / width));
    Band band;
    qint64 current = low - 1;
    for (qsizetype i = 0; i < points.size() && points.time(i) <= upper; ++i) {
        const double t = points.time(i);
        auto c = qint64(std::floor(t / width));
        while (t < double(c) * width)
            --c;
        while (t >= double(c + 1) * width)
            ++c;
        if (c < low)
            continue;
        const double v = points.value(i);
        if (c != current) {
            if (band.keys.isEmpty() && i > 0) {
                band.keys.append(points.time(i - 1));
                band.lows.append(points.value(i - 1));
                band.highs.append(points.value(i - 1));
            }
            band.keys.append(t);
            band.lows.append(v);
            band.highs.append(v);
            current = c;
        }
        band.lows.last() = qMin(band.lows.last(), v);
        band.highs.last() = qMax(band.highs.last(), v);
    }
    return band;
}

} // namespace

class TestColumnSummary : public QObject
{
    Q_OBJECT

private slots:
    void followedEqualsMadeAfresh_data();
    void followedEqualsMadeAfresh();
};

// Frames of a view that follows the newest seconds of a growing series; at a chosen frame
// something happens that the kept columns must not survive wrongly.
void TestColumnSummary::followedEqualsMadeAfresh_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("event");
    QTest::newRow("sliding") << 1'000'000 << "";
    QTest::newRow("oldest dropped in view") << 2'000 << "";
    QTest::newRow("cleared") << 1'000'000 << "clear";
    QTest::newRow("resized") << 1'000'000 << "resize";
    QTest::newRow("moved back") << 1'000'000 << "back";
    QTest::newRow("jumped ahead") << 1'000'000 << "jump";
}

void TestColumnSummary::followedEqualsMadeAfresh()
{
    QFETCH(int, limit);
    QFETCH(QString, event);
    QRandomGenerator random(11);
    PointSeries points(limit);
    ColumnSummary followed;
    double time = 1.7e9;
    double value = 0;
    int columns = 100;
    const double window = 1.0;
    int drawn = 0;
    for (int frame = 0; frame < 300; ++frame) {
        // About 2,500 points a second in bursts, many sharing a time, with spikes.
        const int arriving = random.bounded(3) == 0 ? 0 : random.bounded(70);
        for (int i = 0; i < arriving; ++i) {
            time += random.bounded(4) == 0 ? 0.0 : random.bounded(0.0004);
            value += random.bounded(2.0) - 1.0;
            points.append(time, random.bounded(200) == 0 ? value + 50 : value);
        }
        time += 0.002;
        double upper = points.isEmpty() ? time : points.time(points.size() - 1);
        if (frame == 150) {
            if (event == "clear")
                points.clear();
            else if (event == "resize")
                columns = 83;

            else if (event == "back")
                upper -= 1.5;
            else if (event == "jump")
                upper += 2 * window;
        }
        const double lower = upper - window;
        followed.update(points, lower, upper, columns);
        ColumnSummary fresh;
        fresh.update(points, lower, upper, columns);
        const Band expected = truth(points, lower, upper, columns);
        QVERIFY2(bandOf(fresh) == expected, qPrintable(QString("frame %1").arg(frame)));
        QVERIFY2(bandOf(followed) == expected, qPrintable(QString("frame %1").arg(frame)));
        drawn += expected.keys.size() > 30 ? 1 : 0;
    }
    QVERIFY(drawn > 150); // the band was full much of the time, not trivially empty
    if (limit < 1'000'000)
        QVERIFY(points.droppedCount() > 4'000);
}

QTEST_APPLESS_MAIN(TestColumnSummary)
#include "tst_columnsummary.moc"
