/*
 * Feeds text and points to the tag number parser, the series store and a single point series, and
 * compares the results with values worked out by hand or by brute force. The tests build on each
 * other in that order: first which text counts as a number, then how key=value pairs become
 * indexed series, then how one series bounds its points and is reduced to columns. Each test
 * builds its own store or series, so none depends on what another left behind. Where a test has a
 * function with the same name plus _data, Qt Test runs that first and then calls the test once per
 * row.
 */
#include "pointseries.h"
#include "seriesstore.h"
#include "tagnumber.h"

#include <QRandomGenerator>
#include <QTest>

#include <bit>
#include <optional>

// Lets a test column hold an optional double. Fields needs no such line, because Qt registers its
// own container templates by itself when their element types are known.
Q_DECLARE_METATYPE(std::optional<double>)

using Fields = QList<QPair<QString, double>>;

class TestSeriesStore : public QObject
{
    Q_OBJECT

private slots:
    void parsesNumbers_data();
    void parsesNumbers();
    void storesTheNumbersOfAValue_data();
    void storesTheNumbersOfAValue();
    void skipsWhatIsNoNumber();
    void tellsNonFiniteNumbers_data();
    void tellsNonFiniteNumbers();
    void countsNonFiniteValuesWithoutStoringThem();
    void manyKeysKeepTheirSeries_data();
    void manyKeysKeepTheirSeries();
    void clearDropsEverySeries();
    void keepsTheNewestWithinTheBound_data();
    void keepsTheNewestWithinTheBound();
    void timesNeverFall();
    void summaryShowsEachColumnsTrueExtremes_data();
    void summaryShowsEachColumnsTrueExtremes();
};

// A number may carry a sign, an exponent and a trailing unit, while text that merely begins like a
// number yields nothing.
void TestSeriesStore::parsesNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("number");
    // Typed rather than std::nullopt, because a row's value must have exactly the type its column
    // was declared with.
    const std::optional<double> none;
    QTest::newRow("integer") << "42" << std::optional(42.0);
    QTest::newRow("negative") << "-17" << std::optional(-17.0);
    QTest::newRow("plus sign") << "+5" << std::optional(5.0);
    QTest::newRow("decimal") << "3.71" << std::optional(3.71);
    QTest::newRow("leading point") << ".5" << std::optional(0.5);
    QTest::newRow("trailing point") << "5." << std::optional(5.0);
    QTest::newRow("exponent") << "+2.5e3" << std::optional(2500.0);
    QTest::newRow("negative exponent with unit") << "1E-3V" << std::optional(0.001);
    QTest::newRow("unit C") << "41.5C" << std::optional(41.5);
    QTest::newRow("unit ms") << "12ms" << std::optional(12.0);
    QTest::newRow("percent") << "50%" << std::optional(50.0);
    QTest::newRow("degrees") << "25°C" << std::optional(25.0);
    QTest::newRow("micro") << "3µs" << std::optional(3.0);
    QTest::newRow("unit with slash") << "9.81m/s2" << std::optional(9.81);
    // An e with nothing after it is read as a unit, but once a sign follows, as in 5e+ below, the
    // text is refused.
    QTest::newRow("e without digits is a unit") << "5e" << std::optional(5.0);
    QTest::newRow("hex") << "0x1F" << std::optional(31.0);
    QTest::newRow("negative hex") << "-0x10" << std::optional(-16.0);
    QTest::newRow("binary") << "0b101" << std::optional(5.0);
    // 0b starts a binary number only if a binary digit follows, so 0bar is zero with a unit. 0b102
    // has started one and is refused for its 2.
    QTest::newRow("zero with unit b") << "0bar" << std::optional(0.0);
    QTest::newRow("large integer") << "1234567890123" << std::optional(1234567890123.0);
    // The text is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
    QTest::newRow("rounded to the nearest double")
            << "9007199254740993" << std::optional(9007199254740992.0);
    // 70 zeros and then 15 after the point make 15e-72, which is 1.5e-71. At 76 characters, the
    // text must still be read to its end.
    QTest::newRow("longer than a short copy")
            << "0." + QString(70, u'0') + "15mV" << std::optional(1.5e-71);
    QTest::newRow("smallest double") << "-4.9e-324" << std::optional(-4.9e-324);
    // Less than half the smallest double, about 4.94e-324, so it would round to zero. It is
    // refused rather than stored as a false 0.
    QTest::newRow("underflow") << "2e-324" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("word") << "ok" << none;
    QTest::newRow("n/a") << "n/a" << none;
    QTest::newRow("sign alone") << "-" << none;
    QTest::newRow("point alone") << "." << none;
    QTest::newRow("version") << "1.2.3" << none;
    QTest::newRow("clock") << "12:30" << none;
    QTest::newRow("fraction") << "3/4" << none;
    QTest::newRow("decimal comma") << "3,5" << none;
    QTest::newRow("hex without digits") << "0x" << none;
    QTest::newRow("bad hex") << "0xG1" << none;
    QTest::newRow("bad binary") << "0b102" << none;
    QTest::newRow("nan") << "nan" << none;
    QTest::newRow("inf") << "inf" << none;
    QTest::newRow("overflow") << "1e999" << none;
    QTest::newRow("exponent sign without digits") << "5e+" << none;
    QTest::newRow("leading space") << " 5" << none;
    // An x followed by digits is refused although 4x is accepted. Digits in a unit are not the
    // reason by themselves, as 9.81m/s2 passes.
    QTest::newRow("size") << "1920x1080" << none;
    QTest::newRow("times") << "4x" << std::optional(4.0);
}

void TestSeriesStore::parsesNumbers()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, number);
    const std::optional<double> parsed = parseTagNumber(text);
    // Comes first because a failed QCOMPARE leaves the function, so parsed is never dereferenced
    // below while empty.
    QCOMPARE(parsed.has_value(), number.has_value());
    // To the bit: QCOMPARE of doubles would let a last-digit rounding fault pass.
    if (number)
        QCOMPARE(std::bit_cast<quint64>(*parsed), std::bit_cast<quint64>(*number));
}

// The expected fields stand in the order of their series, which is the order in which the numbers
// appear in the text.
void TestSeriesStore::storesTheNumbersOfAValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<Fields>("fields");
    QTest::newRow("pairs") << "vbat=3.71 temp=41.5C" << Fields{{"vbat", 3.71}, {"temp", 41.5}};
    QTest::newRow("text between pairs") << "state ok: load=48% mode=run" << Fields{{"load", 48}};
    // A piece that is no number still uses up its position: x is piece 1, so 3 lands in adc[2].
    QTest::newRow("list") << "adc=1;x;3" << Fields{{"adc[0]", 1}, {"adc[2]", 3}};
    // Empty pieces go before the numbering, so 2 becomes adc[1] and not adc[2].
    QTest::newRow("empty pieces dropped") << "adc=1;;2" << Fields{{"adc[0]", 1}, {"adc[1]", 2}};
    QTest::newRow("one piece is no list") << "adc=7;" << Fields{{"adc", 7}};
    QTest::newRow("no pairs") << "41.5" << Fields{};
    QTest::newRow("text values") << "mode=1920x1080 fps=60" << Fields{{"fps", 60}};
}

void TestSeriesStore::storesTheNumbersOfAValue()
{
    QFETCH(QString, value);
    QFETCH(Fields, fields);
    SeriesStore store;
    store.addTagValue("PWR", value, 100.0);
    // Also guards the loop, which uses i as an index into both the store and the expected fields.
    QCOMPARE(store.count(), fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        QCOMPARE(store.tag(i), QString("PWR"));
        QCOMPARE(store.field(i), fields[i].first);
        QCOMPARE(store.indexOf("PWR", fields[i].first), i);
        QCOMPARE(store.series(i).size(), 1);
        QCOMPARE(store.series(i).time(0), 100.0);
        QCOMPARE(store.series(i).value(0), fields[i].second);
    }
}

// Text that is no number leaves no point and no gap: the value at time 2 is missing, and the one
// at time 4 follows directly as point 1.
void TestSeriesStore::skipsWhatIsNoNumber()
{
    SeriesStore store;
    store.addTagValue("PWR", "temp=41", 1);
    store.addTagValue("PWR", "temp=n/a", 2);
    store.addTagValue("WDG", "free=300", 3);
    store.addTagValue("PWR", "temp=42", 4);
    const PointSeries &temp = store.series(store.indexOf("PWR", "temp"));
    QCOMPARE(temp.size(), 2);
    QCOMPARE(temp.value(0), 41.0);
    QCOMPARE(temp.value(1), 42.0);
    QCOMPARE(temp.time(1), 4.0);
    // Indexes follow first appearance over all tags. PWR temp took 0 and kept it for its later
    // values, so WDG free is 1.
    QCOMPARE(store.indexOf("WDG", "free"), 1);
    // The field exists, but under another tag; a lookup needs both to match and otherwise gives
    // -1.
    QCOMPARE(store.indexOf("PWR", "free"), -1);
}

// Non-finite means the words for NaN and infinity and numbers too large for a double. Underflow
// and plain text do not count.
void TestSeriesStore::tellsNonFiniteNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("nonFinite");
    QTest::newRow("nan") << "nan" << true;
    QTest::newRow("-nan as glibc prints it") << "-nan" << true;
    QTest::newRow("NAN") << "NAN" << true;
    QTest::newRow("inf") << "inf" << true;
    QTest::newRow("-INF") << "-INF" << true;
    QTest::newRow("+infinity") << "+infinity" << true;
    QTest::newRow("overflow") << "1e999" << true;
    QTest::newRow("negative overflow with unit") << "-1.5e400V" << true;
    QTest::newRow("overflow without exponent") << QString(400, u'9') << true;
    // The exponent does not fit a 64-bit integer, so its size must be judged without wrapping
    // round. The same exponent with a minus sign, below, is an underflow.
    QTest::newRow("overflow by a long exponent") << "2e99999999999999999999" << true;
    // 0.001e312 is 1e309, above the largest double of about 1.8e308. The exponent and the leading
    // zeros have to be weighed together.
    QTest::newRow("overflow despite a small fraction") << "0.001e312" << true;
    QTest::newRow("largest double") << "1.7e308" << false;
    QTest::newRow("underflow") << "1e-999" << false;
    QTest::newRow("underflow by a long exponent") << "1e-99999999999999999999" << false;
    // Zero stays zero whatever the exponent, so a large exponent alone does not prove an overflow.
    QTest::newRow("zero with a huge exponent") << "0e999" << false;
    QTest::newRow("number") << "3.71" << false;
    QTest::newRow("word") << "ok" << false;
    // The word has to be the whole text, whereas an overflowing number may carry a unit, as
    // -1.5e400V does.
    QTest::newRow("nan with a unit") << "nanV" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("sign alone") << "-" << false;
}

void TestSeriesStore::tellsNonFiniteNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, nonFinite);
    QCOMPARE(isNonFiniteTagNumber(text), nonFinite);
    // Holds in one direction only: a word such as ok is refused by the parser and is not
    // non-finite either.
    if (nonFinite)
        QVERIFY(!parseTagNumber(text));
}

// x receives nan, 2, -inf and 1e308, which gives two counted and two stored. y receives 1, inf,
// 1e999 and n/a, which gives two counted and one stored, as n/a is neither.
void TestSeriesStore::countsNonFiniteValuesWithoutStoringThem()
{
    SeriesStore store;
    store.addTagValue("ADC", "x=nan y=1", 1);
    store.addTagValue("ADC", "x=2 y=inf", 2);
    store.addTagValue("ADC", "x=-inf y=1e999", 3);
    store.addTagValue("ADC", "x=1e308 y=n/a", 4);
    const int x = store.indexOf("ADC", "x");
    const int y = store.indexOf("ADC", "y");
    QCOMPARE(x, 0); // a series from its first piece on, even when that was NaN
    QCOMPARE(store.nonFiniteCount(x), 2);
    QCOMPARE(store.nonFiniteCount(y), 2);
    QCOMPARE(store.series(x).size(), 2);
    QCOMPARE(store.series(x).value(0), 2.0);
    QCOMPARE(store.series(x).value(1), 1e308);
    QCOMPARE(store.series(y).size(), 1);
    // A key that never carried a number yet was NaN is a series with no points.
    store.addTagValue("IMU", "gyro=nan", 5);
    const int gyro = store.indexOf("IMU", "gyro");
    QVERIFY(gyro >= 0);
    QVERIFY(store.series(gyro).isEmpty());
    QCOMPARE(store.nonFiniteCount(gyro), 1);
}

// A tag may carry thousands of keys in one line; each key and list piece keeps one series across
// values, whichever way the store finds them, and a key that comes back later as a list (or a
// list that grows) gets its new pieces beside the old ones.
void TestSeriesStore::manyKeysKeepTheirSeries_data()
{
    QTest::addColumn<int>("keys");
    QTest::newRow("a few") << 5;
    QTest::newRow("at the bound") << 32;
    QTest::newRow("thousands") << 5000;
}

// Rounds 0 and 1 give key k the values k * 10 and k * 10 + 1, so a point that ended up in another
// key's series shows by its value.
void TestSeriesStore::manyKeysKeepTheirSeries()
{
    QFETCH(int, keys);
    const auto line = [keys](int round) {
        QStringList pairs;
        for (int k = 0; k < keys; ++k)
            pairs << QStringLiteral("k%1=%2").arg(k).arg(k * 10 + round);
        return pairs.join(u' ');
    };
    SeriesStore store;
    store.addTagValue("WIDE", line(0), 1);
    store.addTagValue("WIDE", line(1), 2);
    // Adds five series, k0[0], k0[1] and three for the last key, beside the plain ones. With 5
    // keys the count is 5 + 5 + 1 = 11, the last being OTHER's k0.
    store.addTagValue("WIDE", QStringLiteral("k0=1;2 k%1=7;8;9").arg(keys - 1), 3);
    store.addTagValue("OTHER", "k0=5", 4);
    QCOMPARE(store.count(), keys + 5 + 1);
    for (int k : {0, keys / 2, keys - 1}) {
        const int index = store.indexOf("WIDE", QStringLiteral("k%1").arg(k));
        QVERIFY(index >= 0);
        // Still two points, since the list values of the third line went to the bracketed series.
        QCOMPARE(store.series(index).size(), 2);
        QCOMPARE(store.series(index).value(0), double(k * 10));
        QCOMPARE(store.series(index).value(1), double(k * 10 + 1));
    }
    const int last = store.indexOf("WIDE", QStringLiteral("k%1[2]").arg(keys - 1));
    QVERIFY(last >= 0);
    QCOMPARE(store.series(last).value(0), 9.0);
    QCOMPARE(store.series(store.indexOf("WIDE", "k0[1]")).value(0), 2.0);
    QCOMPARE(store.series(store.indexOf("OTHER", "k0")).value(0), 5.0);
    store.addTagValue("WIDE", "k0=1;3", 5);
    // Both pieces of k0 already had a series, so the count stays and k0[1] gets its second point.
    QCOMPARE(store.count(), keys + 5 + 1);
    QCOMPARE(store.series(store.indexOf("WIDE", "k0[1]")).size(), 2);
}

void TestSeriesStore::clearDropsEverySeries()
{
    SeriesStore store;
    store.addTagValue("PWR", "vbat=3.7", 1);
    const quint64 before = store.revision();
    store.clear();
    QCOMPARE(store.count(), 0);
    QCOMPARE(store.indexOf("PWR", "vbat"), -1);
    // A clear must change the revision too, so that whoever compares revisions notices that the
    // series are gone.
    QVERIFY(store.revision() != before);
    store.addTagValue("PWR", "vbat=3.6", 2);
    QCOMPARE(store.count(), 1);
    // One point shows that the series was made anew; a surviving old one would hold two.
    QCOMPARE(store.series(0).size(), 1);
    QCOMPARE(store.series(0).value(0), 3.6);
}

void TestSeriesStore::keepsTheNewestWithinTheBound_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<qsizetype>("points");
    QTest::newRow("below the bound") << qsizetype(1000) << qsizetype(999);
    QTest::newRow("just beyond") << qsizetype(1000) << qsizetype(1001);
    QTest::newRow("far beyond, storage moved several times")
            << qsizetype(1000) << qsizetype(300'000);
    QTest::newRow("the store's bound")
            << SeriesStore::defaultLimit << SeriesStore::defaultLimit + 70'000;
}

// Time is the running number of the point and value is that number modulo 1000, so both tell which
// points were kept. With limit 1000 and 1001 points, one is dropped, time(0) is 1, time(999) is
// 1000 and value(500) is 501.
void TestSeriesStore::keepsTheNewestWithinTheBound()
{
    QFETCH(qsizetype, limit);
    QFETCH(qsizetype, points);
    PointSeries series(limit);
    for (qsizetype i = 0; i < points; ++i)
        series.append(double(i), double(i % 1000));
    const qsizetype kept = qMin(limit, points);
    QCOMPARE(series.size(), kept);
    QCOMPARE(series.appended(), quint64(points));
    QCOMPARE(series.droppedCount(), quint64(points - kept));
    QCOMPARE(series.time(0), double(points - kept));
    QCOMPARE(series.time(kept - 1), double(points - 1));
    QCOMPARE(series.value(kept / 2), double((points - kept + kept / 2) % 1000));
    // The extremes come from the kept points only.
    const PointSeries::Extent e = series.extent(0, series.size());
    // 1000 or more kept points cover a full cycle of values, 0 to 999. The 999-point row does not
    // wrap, so its first and last points are the extremes, 0 and 998.
    QCOMPARE(e.min, kept >= 1000 ? 0.0 : double((points - kept) % 1000));
    QCOMPARE(e.max, kept >= 1000 ? 999.0 : double((points - 1) % 1000));
}

// The point given time 9 is stored at 10, the time before it, leaving 10, 10, 11. Both bounds rely
// on this order: lowerBound gives the first point not before the time, upperBound the first one
// after it.
void TestSeriesStore::timesNeverFall()
{
    PointSeries series(100);
    series.append(10, 1);
    series.append(9, 2);
    series.append(11, 3);
    QCOMPARE(series.time(1), 10.0);
    QCOMPARE(series.lowerBound(10), 0);
    QCOMPARE(series.upperBound(10), 2);
}

// Times advance by about 0.75 ms per point on average, so 100'000 points span roughly 75 seconds.
// In the row with drops, about 97 seconds' worth of points fall away before the range at 100
// begins.
void TestSeriesStore::summaryShowsEachColumnsTrueExtremes_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("limit");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole, dense") << 100'000 << 1'000'000 << 0.0 << 100.0 << 997;
    QTest::newRow("part, dense") << 100'000 << 1'000'000 << 12.345 << 67.89 << 500;
    QTest::newRow("sparse, empty columns") << 300 << 1'000'000 << 0.0 << 0.3 << 1200;
    QTest::newRow("one column") << 10'000 << 1'000'000 << 1.0 << 9.0 << 1;
    QTest::newRow("after drops") << 200'000 << 70'000 << 100.0 << 140.0 << 800;
    QTest::newRow("range beyond the data") << 5'000 << 1'000'000 << -3.0 << 9.0 << 640;
}

void TestSeriesStore::summaryShowsEachColumnsTrueExtremes()
{
    QFETCH(int, points);
    QFETCH(int, limit);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, columns);
    // A random walk with spikes at irregular times, many points sharing a time.
    QRandomGenerator random(7);
    PointSeries series(limit);
    double time = 0;
    double value = 0;
    for (int i = 0; i < points; ++i) {
        time += random.bounded(4) == 0 ? 0.0 : random.bounded(2.0) / 1000.0;
        value += random.bounded(2.0) - 1.0;
        // The spike is added to this one point and not to value, so the walk goes on from where it
        // was. Such lone points are what a summary that skips points would miss.
        series.append(time, random.bounded(500) == 0 ? value + random.bounded(200.0) - 100 : value);
    }
    QVector<double> keys;
    QVector<double> lows;
    QVector<double> highs;
    series.summarize(from, to, columns, keys, lows, highs);

    // The true extremes of every column, by looking at every point.
    const double width = (to - from) / columns;
    struct Column
    {
        bool any = false;
        double firstTime = 0;
        double min = 0;
        double max = 0;
    };
    QVector<Column> truth(columns);
    // Nearest points outside the range: before is overwritten until the range starts, after is set
    // once. -1 means there is none on that side.
    qsizetype before = -1;
    qsizetype after = -1;
    for (qsizetype i = 0; i < series.size(); ++i) {
        const double t = series.time(i);
        if (t < from) {
            before = i;
            continue;
        }
        if (t > to) {
            if (after < 0)
                after = i;
            continue;
        }
        // Each column includes its left edge and excludes its right one, except the last, which
        // also takes t equal to to. With from 0 and width 0.00025, t = 0.0006 passes two edges and
        // lands in column 2.
        int c = 0;
        while (c + 1 < columns && t >= from + width * (c + 1))
            ++c;
        Column &column = truth[c];
        // Times do not fall, so the first point met in a column also has its earliest time, which
        // becomes the column's key.
        if (!column.any)
            column = {true, t, series.value(i), series.value(i)};
        column.min = qMin(column.min, series.value(i));
        column.max = qMax(column.max, series.value(i));
    }
    QVector<double> wantKeys;
    QVector<double> wantLows;
    QVector<double> wantHighs;
    // The neighbour on each side is expected as an entry of its own, with low and high both equal
    // to its value.
    if (before >= 0) {
        wantKeys.append(series.time(before));
        wantLows.append(series.value(before));
        wantHighs.append(series.value(before));
    }
    for (const Column &column : truth) {
        // Columns without points give no entry, so the result may be far shorter than columns, as
        // with 300 points over 1200 columns.
        if (column.any) {
            wantKeys.append(column.firstTime);
            wantLows.append(column.min);
            wantHighs.append(column.max);
        }
    }
    if (after >= 0) {
        wantKeys.append(series.time(after));
        wantLows.append(series.value(after));
        wantHighs.append(series.value(after));
    }
    // Keeps a row from passing merely because both sides are empty or nearly so.
    QVERIFY(wantKeys.size() >= 2);
    QCOMPARE(keys, wantKeys);
    QCOMPARE(lows, wantLows);
    QCOMPARE(highs, wantHighs);
}

// Runs the tests with a core application and no GUI. The moc output is included after it because a
// class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestSeriesStore)
#include "tst_seriesstore.moc"
