#include "linkprobe.h"
#include "replayfilereader.h"
#include "sessionreplay.h"
#include "testwait.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Files = QList<QByteArray>;

// An item as "source|yyyy-MM-dd hh:mm:ss.zzz|text" (its moment in local time), "-" for none.
QString describe(const ReceivedLine &item)
{
    const QString when = item.time < 0 ? QStringLiteral("-")
                                       : QDateTime::fromMSecsSinceEpoch(item.time).toString(
                                               QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return QStringLiteral("%1|%2|%3").arg(item.source).arg(when, item.text);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray start(const char *iso)
{
    return QByteArray("\n--- Session started: ") + iso + " ---\n";
}

QByteArray end(const char *iso)
{
    return QByteArray("--- Session ended: ") + iso + " ---\n";
}

// The receiver reports every step shown at once.
void follow(SessionReplay &replay,
            QObject *receiver,
            const std::function<void(const ReceivedLine &)> &take)
{
    QObject::connect(&replay,
                     &SessionReplay::itemsReady,
                     receiver,
                     [&replay, take](const DisplayBatch &items) {
                         for (const ReceivedLine &item : items)
                             take(item);
                         replay.batchesShown(1);
                     });
}

} // namespace

// Several session logs replayed as one timeline: merged by the moments of their stamps, each
// line with the place of its file as its source.
class tst_MergedReplay : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QStringList writeFiles(const Files &contents)
    {
        QStringList paths;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("f%1.log").arg(i));
            if (!writeFile(path, contents.at(i)))
                return {};
            paths << path;
        }
        return paths;
    }

private slots:
    void mergesByMoments_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("interleaved stamps")
                << Files{start("2024-05-17T10:00:00")
                                 + "10:00:00.000  a1\n10:00:00.300  a2\n"
                                   "10:00:00.301  a3\n",
                         start("2024-05-17T09:59:00")
                                 + "10:00:00.100  b1\n10:00:00.301  b2\n"
                                   "10:00:05.000  b3\n"}
                << QStringList{"0|2024-05-17 10:00:00.000|a1",
                               "1|2024-05-17 10:00:00.100|b1",
                               "0|2024-05-17 10:00:00.300|a2",
                               "0|2024-05-17 10:00:00.301|a3",
                               "1|2024-05-17 10:00:00.301|b2",
                               "1|2024-05-17 10:00:05.000|b3"};
        // Equal moments keep the order of the files, and each file its own order.
        QTest::newRow("equal stamps")
                << Files{start("2024-05-17T10:00:00") + "10:00:01.000  b-first\n",
                         start("2024-05-17T10:00:00") + "10:00:01.000  x\n10:00:01.000  y\n",
                         start("2024-05-17T10:00:00") + "10:00:01.000  z\n"}
                << QStringList{"0|2024-05-17 10:00:01.000|b-first",
                               "1|2024-05-17 10:00:01.000|x",
                               "1|2024-05-17 10:00:01.000|y",
                               "2|2024-05-17 10:00:01.000|z"};
        QTest::newRow("one file across midnight")
                << Files{start("2024-05-17T23:59:00") + "23:59:59.000  a1\n00:00:01.000  a2\n",
                         start("2024-05-18T00:00:00") + "00:00:00.500  b1\n23:59:59.500  b2\n"}
                << QStringList{"0|2024-05-17 23:59:59.000|a1",
                               "1|2024-05-18 00:00:00.500|b1",
                               "0|2024-05-18 00:00:01.000|a2",
                               "1|2024-05-18 23:59:59.500|b2"};
        // By time of day alone a2 would come first.
        QTest::newRow("one file with two sessions on different dates")
                << Files{start("2024-05-17T10:00:00") + "10:00:00.000  a1\n"
                                 + end("2024-05-17T10:00:01") + start("2024-05-19T09:00:00")
                                 + "09:00:00.000  a2\n",
                         start("2024-05-18T12:00:00") + "12:00:00.000  b1\n"}
                << QStringList{"0|2024-05-17 10:00:00.000|a1",
                               "1|2024-05-18 12:00:00.000|b1",
                               "0|2024-05-19 09:00:00.000|a2"};
        // Without a start record a file counts from the first day of the timeline (not from the
        // day it was written, today), and lines up with the others by its times of day.
        QTest::newRow("a file without a start record")
                << Files{start("2024-05-17T10:00:00") + "10:00:00.000  a1\n10:00:02.000  a2\n",
                         QByteArray("10:00:01.000  b1\n00:00:00.000  b2\n")}
                << QStringList{"0|2024-05-17 10:00:00.000|a1",
                               "1|2024-05-17 10:00:01.000|b1",
                               "0|2024-05-17 10:00:02.000|a2",
                               "1|2024-05-18 00:00:00.000|b2"};
        // Then the first file's day counts, the day it was last written: today.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QTest::newRow("no file with a start record: all from one day")
                << Files{QByteArray("10:00:00.000  a1\n10:00:02.000  a2\n"),
                         QByteArray("\n\n10:00:01.000  b1\n")}
                << QStringList{"0|" + today + " 10:00:00.000|a1",
                               "1|" + today + " 10:00:01.000|b1",
                               "0|" + today + " 10:00:02.000|a2"};
        // A line that is no record of the log stays right after the line before it in its file.
        QTest::newRow("a line without a stamp")
                << Files{start("2024-05-17T10:00:00")
                                 + "10:00:00.000  a1\nforeign\n"
                                   "10:00:05.000  a2\n",
                         start("2024-05-17T10:00:00") + "10:00:00.000  b1\n10:00:01.000  b2\n"}
                << QStringList{"0|2024-05-17 10:00:00.000|a1",
                               "0|-|foreign",
                               "1|2024-05-17 10:00:00.000|b1",
                               "1|2024-05-17 10:00:01.000|b2",
                               "0|2024-05-17 10:00:05.000|a2"};
        // More than an hour back is the next day: the target was quiet over midnight.
        QTest::newRow("a step back of ten hours")
                << Files{start("2024-05-17T20:00:00") + "20:00:00.000  a1\n10:00:00.000  a2\n",
                         start("2024-05-18T09:00:00") + "09:00:00.000  b1\n"}
                << QStringList{"0|2024-05-17 20:00:00.000|a1",
                               "1|2024-05-18 09:00:00.000|b1",
                               "0|2024-05-18 10:00:00.000|a2"};
        // Less is the clock set back on the same day, as when daylight saving time ends.
        QTest::newRow("a step back of 45 minutes")
                << Files{start("2024-05-17T10:00:00") + "10:30:00.000  a1\n09:45:00.000  a2\n",
                         start("2024-05-17T09:00:00") + "09:50:00.000  b1\n10:40:00.000  b2\n"}
                << QStringList{"1|2024-05-17 09:50:00.000|b1",
                               "0|2024-05-17 10:30:00.000|a1",
                               "0|2024-05-17 09:45:00.000|a2",
                               "1|2024-05-17 10:40:00.000|b2"};
    }

    void mergesByMoments()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, expected);
        const QStringList paths = writeFiles(files);
        QVERIFY(!paths.isEmpty());
        SessionReplay replay;
        QVERIFY2(replay.open(paths), qPrintable(replay.errorString()));
        QStringList got;
        follow(replay, this, [&](const ReceivedLine &item) { got << describe(item); });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        replay.start(0);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(got, expected);
        QVERIFY(pollUntil([&] { return replay.isLineCountComplete(); }));
        qint64 lines = 0;
        for (const QByteArray &content : files)
            lines += content.count('\n') + (content.endsWith('\n') ? 0 : 1);
        QCOMPARE(replay.lineCount(), lines);
    }

    // Files of many chunks each, their lines alternating: every line comes once, in order, and
    // the position counts the lines of both files.
    void mergesAcrossChunks()
    {
        const int perFile = 20000; // about 600 KB, several chunks of the reader each
        QByteArray a = start("2024-05-17T10:00:00");
        QByteArray b = start("2024-05-17T10:00:00");
        for (int i = 0; i < 2 * perFile; ++i) {
            const int ms = 10 * 3600000 + i * 10;
            const QByteArray line = QTime::fromMSecsSinceStartOfDay(ms)
                                            .toString(QStringLiteral("hh:mm:ss.zzz"))
                                            .toLatin1()
                                    + "  line " + QByteArray::number(i) + ' '
                                    + QByteArray(i % 50, 'x') + '\n';
            (i % 2 == 0 ? a : b) += line;
        }
        QVERIFY(a.size() > 4 * ReplayFileReader::chunkBytes);
        const QStringList paths = writeFiles({a, b});
        SessionReplay replay;
        QVERIFY(replay.open(paths));
        int next = 0;
        bool inOrder = true;
        qint64 lastPosition = 0;
        bool positionGrows = true;
        follow(replay, this, [&](const ReceivedLine &item) {
            inOrder = inOrder && item.source == next % 2
                      && item.text.startsWith(QStringLiteral("line %1 ").arg(next));
            ++next;
        });
        connect(&replay, &SessionReplay::progressed, this, [&] {
            positionGrows = positionGrows && replay.position() >= lastPosition;
            lastPosition = replay.position();
        });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        replay.start(0);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }, 20000));
        QCOMPARE(next, 2 * perFile);
        QVERIFY(inOrder);
        QVERIFY(positionGrows);
        QVERIFY(pollUntil([&] { return replay.isLineCountComplete(); }));
        QCOMPARE(replay.lineCount(), 2 * (perFile + 2));
        QCOMPARE(replay.position(), replay.lineCount());
    }

    // A file that gives nothing for megabytes (empty lines) is read on over several chunks out,
    // and its line still takes its place.
    void aFileOfNothingButEmptyLinesForLong()
    {
        const QByteArray empty(48 * ReplayFileReader::chunkBytes, '\n');
        const QStringList paths = writeFiles(
                {start("2024-05-17T10:00:00") + empty + "10:00:01.000  a\n",
                 start("2024-05-17T10:00:00") + "10:00:00.000  b1\n" + "10:00:02.000  b2\n"});
        SessionReplay replay;
        QVERIFY(replay.open(paths));
        QStringList lines;
        follow(replay, this, [&](const ReceivedLine &item) {
            lines << QString::number(item.source) + item.text;
        });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        replay.start(0);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(lines, (QStringList{"1b1", "0a", "1b2"}));
    }

    // Paced, the merged order holds and the gaps between the merged moments are kept, divided
    // by the speed; where both files are between sessions the pause is left out, as between the
    // sessions of one file. Timers fire late on a busy machine, never early: only the least
    // time between lines is checked.
    void pacedPlayKeepsTheMergedGaps()
    {
        const QStringList paths
                = writeFiles({start("2024-05-17T10:00:00") + "10:00:00.000  a1\n10:00:20.000  a2\n"
                                      + end("2024-05-17T10:00:21") + start("2024-05-17T18:00:00")
                                      + "18:00:00.000  a3\n18:00:30.000  a4\n",
                              start("2024-05-17T10:00:00") + "10:00:10.000  b1\n10:00:30.000  b2\n"
                                      + end("2024-05-17T10:00:31") + start("2024-05-17T18:00:00")
                                      + "18:00:15.000  b3\n"});
        SessionReplay replay;
        QVERIFY(replay.open(paths));
        QStringList lines;
        QList<qint64> at;
        QElapsedTimer clock;
        follow(replay, this, [&](const ReceivedLine &item) {
            lines << QString::number(item.source) + item.text;
            at << clock.elapsed();
        });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        clock.start();
        replay.start(100);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(lines, (QStringList{"0a1", "1b1", "0a2", "1b2", "0a3", "1b3", "0a4"}));
        const qint64 slack = 30;      // coarse timers may fire up to 5 % early
        for (const int i : {1, 2, 3}) // ten seconds apart each: 100 ms at x100
            QVERIFY2(at[i] - at[i - 1] >= 100 - slack,
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(at[i] - at[i - 1])));
        for (const int i : {5, 6}) // fifteen seconds apart each: 150 ms
            QVERIFY2(at[i] - at[i - 1] >= 150 - slack,
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(at[i] - at[i - 1])));
        // The hours between the sessions of both are not waited for.
        QVERIFY(at[4] - at[3] < testWaitMs);
    }

    // A seek to a line of all the lines plays the merged lines up to it at once and goes on at
    // the pace chosen from there.
    void seekGoesToALineOfTheMergedFiles()
    {
        QByteArray a = start("2024-05-17T10:00:00"); // lines 1 and 2
        QByteArray b = start("2024-05-17T10:00:00");
        for (int i = 0; i < 40; ++i) // a minute apart, alternating
            (i % 2 == 0 ? a : b) += QStringLiteral("10:%1:00.000  line %2\n")
                                            .arg(i, 2, 10, QLatin1Char('0'))
                                            .arg(i)
                                            .toLatin1();
        const QStringList paths = writeFiles({a, b});
        SessionReplay replay;
        QVERIFY(replay.open(paths));
        QVERIFY(pollUntil([&] { return replay.isLineCountComplete(); }));
        QCOMPARE(replay.lineCount(), 44);
        QStringList lines;
        follow(replay, this, [&](const ReceivedLine &item) { lines << item.text; });
        replay.start(1);
        QVERIFY(pollUntil([&] { return lines.size() == 1; }));
        // Line 24 of both: each file's 2 marker lines and 10 of its lines.
        replay.seekToLine(24);
        QVERIFY2(pollUntil([&] { return lines.size() == 20; }), qPrintable(lines.join(u',')));
        QTest::qWait(200);
        QCOMPARE(lines.size(), 20); // the next is a minute away
        QCOMPARE(lines.last(), QStringLiteral("line 19"));
        QCOMPARE(replay.position(), 24);
        QVERIFY(replay.isRunning());
    }

    void namesAndLabelsOfTheFiles()
    {
        const QStringList paths = writeFiles({"a\n", "b\n"});
        SessionReplay replay;
        QVERIFY(replay.open(paths));
        QCOMPARE(replay.fileNames(), paths);
        QCOMPARE(replay.fileName(), paths.first());
        QCOMPARE(replay.displayName(), QStringLiteral("f0.log + f1.log"));
        const SourceLabels labels = replay.labels();
        QCOMPARE(labels.size(), 2);
        QVERIFY(namesSources(labels));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(labels[i].name, QStringLiteral("f%1.log").arg(i));
            QCOMPARE(labels[i].colour, defaultSourceColour(i));
        }
        // One file names no sources: its views look as without any.
        QVERIFY(replay.open(paths.first()));
        QVERIFY(!namesSources(replay.labels()));
        QCOMPARE(replay.displayName(), QStringLiteral("f0.log"));
    }

    void aFileThatCannotBeReadRefusesAll_data()
    {
        QTest::addColumn<int>("badPlace");
        QTest::addColumn<QString>("badPath");
        QTest::addColumn<QString>("message");
        const QString missing = dir.filePath(QStringLiteral("no/such.log"));
        QTest::newRow("second missing")
                << 1 << missing
                << QStringLiteral("Cannot read %1: No such file or directory").arg(missing);
        QTest::newRow("last a folder")
                << 2 << dir.path()
                << QStringLiteral("Cannot read %1: it is a folder").arg(dir.path());
        QTest::newRow("five files")
                << 4 << QString() << QStringLiteral("At most 4 files can be replayed together");
    }

    void aFileThatCannotBeReadRefusesAll()
    {
        QFETCH(int, badPlace);
        QFETCH(QString, badPath);
        QFETCH(QString, message);
        QStringList paths = writeFiles({"a\n", "b\n", "c\n", "d\n", "e\n"}).mid(0, badPlace + 1);
        if (!badPath.isEmpty())
            paths[badPlace] = badPath;
        SessionReplay replay;
        // What played before stops.
        QVERIFY(replay.open(paths.first()));
        int shown = 0;
        follow(replay, this, [&](const ReceivedLine &) { ++shown; });
        QVERIFY(!replay.open(paths));
        QCOMPARE(replay.errorString(), message);
        replay.start(0);
        QVERIFY(!replay.isRunning());
        QTest::qWait(100);
        QCOMPARE(shown, 0);
    }
};

QTEST_GUILESS_MAIN(tst_MergedReplay)
#include "tst_mergedreplay.moc"
