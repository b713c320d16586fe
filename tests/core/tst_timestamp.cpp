/*
 * Checks the text TimeStamp writes for a moment against what QDateTime formats for the same
 * milliseconds since the epoch. The moments are built in UTC and so are fixed, while both texts
 * follow the zone of the machine. stampOf() and qtStampOf() give the two sides of the comparison.
 * now() takes no moment, so its result is held between two readings of the clock instead.
 */
#include "timestamp.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace {

QString stampOf(qint64 ms)
{
    // The length is handed to fromLatin1() explicitly, so the buffer needs no room for a
    // terminating zero.
    char out[TimeStamp::length];
    TimeStamp::write(ms, out);
    return QString::fromLatin1(out, TimeStamp::length);
}

QString qtStampOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(TimeStamp::format));
}

qint64 utc(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
            .toMSecsSinceEpoch();
}

} // namespace

// The cheap local time stamp against Qt's own formatting of the same moment.
class tst_TimeStamp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Another zone is no failure, as the expected text is computed in that same zone.
        if (QTimeZone::systemTimeZoneId() != "Europe/Berlin")
            qWarning("TZ is not Europe/Berlin: the daylight saving rows check less");
    }

    void stampIsTheLocalTimeOfTheMoment_data()
    {
        QTest::addColumn<qint64>("ms");
        // 23:00 UTC in January is 00:00 of the next day in Berlin, one hour ahead.
        QTest::newRow("midnight") << utc(2024, 1, 15, 23, 0);
        QTest::newRow("last millisecond of the day") << utc(2024, 1, 15, 22, 59, 59, 999);
        QTest::newRow("afternoon with milliseconds") << utc(2024, 7, 1, 13, 4, 5, 67);
        QTest::newRow("before 1970") << utc(1969, 12, 31, 12, 30, 15, 5);
        QTest::newRow("the epoch") << qint64(0);
    }

    void stampIsTheLocalTimeOfTheMoment()
    {
        QFETCH(qint64, ms);
        QCOMPARE(stampOf(ms), qtStampOf(ms));
    }

    // Walking through a change of daylight saving time a quarter second at a time: the cached
    // offset follows from the first millisecond after the change.
    void daylightSavingChangeShowsAtOnce_data()
    {
        QTest::addColumn<qint64>("change");
        QTest::newRow("clocks go forward") << utc(2024, 3, 31, 1, 0);
        QTest::newRow("clocks go back") << utc(2024, 10, 27, 1, 0);
    }

    void daylightSavingChangeShowsAtOnce()
    {
        QFETCH(qint64, change);
        // Upwards in time, so that an offset cached before the change is in place when the change
        // is crossed.
        for (qint64 ms = change - 3000; ms <= change + 3000; ms += 250)
            QCOMPARE(stampOf(ms), qtStampOf(ms));
        // From three seconds after the change back to its last millisecond before, then across it
        // in one step.
        QCOMPARE(stampOf(change - 1), qtStampOf(change - 1));
        QCOMPARE(stampOf(change), qtStampOf(change));
    }

    void nowIsTheLocalTimeOfDay()
    {
        const QTime before = QTime::currentTime();
        const QString stamp = TimeStamp::now();
        const QTime after = QTime::currentTime();
        const QTime shown = QTime::fromString(stamp, QString::fromLatin1(TimeStamp::format));
        QVERIFY2(shown.isValid(), qPrintable(stamp));
        // The time of day starts again at zero, so the bracket below could not hold.
        if (after < before)
            QSKIP("midnight passed during the test");
        QVERIFY2(before <= shown && shown <= after,
                 qPrintable(QStringLiteral("%1 not between %2 and %3")
                                    .arg(stamp, before.toString(), after.toString())));
    }
};

QTEST_GUILESS_MAIN(tst_TimeStamp)
#include "tst_timestamp.moc"
