#include "linkprobe.h"
#include "replayfilereader.h"
#include "sessionlogparser.h"
#include "sessionreplay.h"
#include "testwait.h"
#include "timestamp.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

// The stamp a replayed line shows, "HH:MM:SS.zzz"; empty for none.
QString stampOf(const ReceivedLine &item)
{
    return item.timeOfDay < 0 ? QString() : TimeStamp::ofTimeOfDay(item.timeOfDay);
}

// An item as one short text: "HH:MM:SS.zzz|line|TAG=value|request", "-" for a missing stamp,
// "clear" for a clear-screen, "sent " before a line the user sent, "HH:MM:SS.zzz|notice:text"
// for a note of the link or the log itself.
QString describe(const ReceivedLine &item)
{
    if (item.kind == ReceivedLine::Notice)
        return stampOf(item) + QStringLiteral("|notice:") + item.text;
    if (item.kind == ReceivedLine::ClearScreen)
        return QStringLiteral("clear");
    const QString stamp = stampOf(item);
    QString out = (item.kind == ReceivedLine::Sent ? QStringLiteral("sent ") : QString())
                  + (stamp.isEmpty() ? QStringLiteral("-") : stamp) + u'|' + item.text;
    if (!item.tag.isEmpty())
        out += u'|' + item.tag + u'=' + item.value;
    if (item.request == ReceivePipeline::Request::Screenshot)
        out += QStringLiteral("|shot");
    if (item.request == ReceivePipeline::Request::TracewellClear)
        out += QStringLiteral("|tclear");
    return out;
}

QStringList describeAll(const DisplayBatch &items)
{
    QStringList out;
    for (const ReceivedLine &item : items)
        out << describe(item);
    return out;
}

// Everything the file gives, played at once; the receiver reports every step shown at once.
DisplayBatch playAll(SessionReplay &replay, bool *ok = nullptr)
{
    DisplayBatch all;
    QObject receiver;
    QObject::connect(
            &replay, &SessionReplay::itemsReady, &receiver, [&](const DisplayBatch &items) {
                all += items;
                replay.batchesShown(1);
            });
    QSignalSpy finished(&replay, &SessionReplay::finished);
    replay.start(0);
    const bool done = pollUntil([&] { return finished.count() == 1; });
    if (ok)
        *ok = done;
    return all;
}

// What the parser gives for the bytes cut into pieces of the given size (0: all at once).
QStringList parseInPieces(const QByteArray &bytes, qsizetype piece)
{
    SessionLogParser parser(QDate(2024, 5, 17));
    ReplayItems items;
    if (piece == 0) {
        parser.feed(bytes, items);
    } else {
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            parser.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)), items);
    }
    parser.finish(items);
    QStringList out;
    for (const SessionReplay::Item &item : items)
        out << describe(SessionReplay::receivedLine(item));
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 localMs(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch();
}

} // namespace

// Reading a file back as received text: session logs with their stamps and times, other files
// as plain text, unreadable paths; and the pace of a replay.
class tst_SessionReplay : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void readsFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("sessionLog");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("log: markers skipped, tags and requests found")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  boot ok\n"
                              "09:41:08.513  [temp] cpu=41.5  \n"
                              "09:41:08.600  [SCREENSHOT] a.png\n"
                              "09:41:09.000  x [TRACEWELLCLEAR] now\n"
                              "--- Session ended: 2024-05-17T09:52:30 ---\n")
                << true
                << QStringList{"09:41:08.512|boot ok",
                               "09:41:08.513|[temp] cpu=41.5  |TEMP=cpu=41.5",
                               "09:41:08.600|[SCREENSHOT] a.png|SCREENSHOT=a.png|shot",
                               "09:41:09.000|x [TRACEWELLCLEAR] now|TRACEWELLCLEAR=now|tclear"};
        QTest::newRow("log: two sessions, stamped text that looks like a marker")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  --- Session started: 2024-05-17T09:41:07 ---\n"
                              "--- Session ended: 2024-05-17T09:52:30 ---\n"
                              "\n--- Session started: 2024-05-18T10:00:00 ---\n"
                              "10:00:01.000  second\n")
                << true
                << QStringList{"09:41:08.512|--- Session started: 2024-05-17T09:41:07 ---",
                               "10:00:01.000|second"};
        QTest::newRow("log: a carriage return kept at the end, one inside")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  ends in CR\r\n"
                              "09:41:08.513  a\rb\n")
                << true << QStringList{"09:41:08.512|ends in CR\r", "09:41:08.513|a\rb"};
        QTest::newRow("log: foreign lines have no stamp, the last needs no line feed")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  fine\n"
                              "9:41:08.513  short stamp\n"
                              "24:00:00.000  no such hour\n"
                              "09:41:09.000 one space\n"
                              "09:41:09.001  cut off")
                << true
                << QStringList{"09:41:08.512|fine",
                               "-|9:41:08.513  short stamp",
                               "-|24:00:00.000  no such hour",
                               "-|09:41:09.000 one space",
                               "09:41:09.001|cut off"};
        // The same words printed by the firmware are a received line: stamp and two spaces.
        QTest::newRow("log: the record of a clear-screen clears, its look-alikes do not")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  before\n"
                              "09:41:08.513 --- screen cleared (ESC [ 2 J) ---\n"
                              "09:41:08.514  --- screen cleared (ESC [ 2 J) ---\n"
                              "--- screen cleared (ESC [ 2 J) ---\n"
                              "09:41:08.515 --- screen cleared (ESC [ 2 J) --- \n"
                              "09:41:08.516  after\n")
                << true
                << QStringList{"09:41:08.512|before",
                               "clear",
                               "09:41:08.514|--- screen cleared (ESC [ 2 J) ---",
                               "-|--- screen cleared (ESC [ 2 J) ---",
                               "-|09:41:08.515 --- screen cleared (ESC [ 2 J) --- ",
                               "09:41:08.516|after"};
        // A sent record has one space after its stamp; the target printing an arrow is received.
        QTest::newRow("log: sent records are sent, their look-alikes received")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  before\n"
                              "09:41:08.513 \xe2\x86\x92 reset\n"
                              "09:41:08.514  \xe2\x86\x92 printed by the target\n"
                              "09:41:08.515 \xe2\x86\x92 [WDG] kick=1\n"
                              "\xe2\x86\x92 no stamp\n"
                              "09:41:08.516  after\n")
                << true
                << QStringList{"09:41:08.512|before",
                               "sent 09:41:08.513|→ reset",
                               "09:41:08.514|→ printed by the target",
                               "sent 09:41:08.515|→ [WDG] kick=1",
                               "-|→ no stamp",
                               "09:41:08.516|after"};
        QTest::newRow("log cut at its head: a sent record first")
                << QByteArray("09:41:08.512 \xe2\x86\x92 help\n09:41:08.513  b\n") << true
                << QStringList{"sent 09:41:08.512|→ help", "09:41:08.513|b"};
        // One space after the stamp: a record of the worker's own; two: a line the target sent.
        QTest::newRow("log: markers of the link")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512 --- link lost: the device was closed ---\n"
                              "09:41:08.513  --- link lost: printed by the target ---\n"
                              "09:41:09.000 --- disconnected ---\n"
                              "09:41:09.001 ---  ---\n"
                              "--- Session ended: 2024-05-17T09:52:30 ---\n")
                << true
                << QStringList{"09:41:08.512|notice:link lost: the device was closed",
                               "09:41:08.513|--- link lost: printed by the target ---",
                               "09:41:09.000|notice:disconnected",
                               "-|09:41:09.001 ---  ---"};
        QTest::newRow("log: a line longer than the parser holds, in pieces with its stamp")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n09:41:08.512  ")
                           + QByteArray(SessionLogParser::maxHeldLine + 10, 'x')
                           + QByteArray("\n09:41:08.600  next\n")
                << true
                << QStringList{"09:41:08.512|" + QString(ReceivePipeline::maxLineLength, u'x'),
                               "09:41:08.512|" + QString(ReceivePipeline::maxLineLength, u'x'),
                               "09:41:08.512|" + QString(ReceivePipeline::maxLineLength, u'x'),
                               "09:41:08.512|" + QString(ReceivePipeline::maxLineLength, u'x'),
                               "09:41:08.512|" + QString(10, u'x'),
                               "09:41:08.600|next"};
        // After a write error: a note with the count of lines missing, not a received line.
        QTest::newRow("log: the record of logging resumed is a note, its look-alike is not")
                << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                              "09:41:08.512  before\n"
                              "09:41:20.000 --- logging resumed, lines missing: 385 ---\n"
                              "09:41:20.001  --- logging resumed, lines missing: 1 ---\n"
                              "09:41:20.004  after\n")
                << true
                << QStringList{"09:41:08.512|before",
                               "09:41:20.000|notice:logging resumed, lines missing: 385",
                               "09:41:20.001|--- logging resumed, lines missing: 1 ---",
                               "09:41:20.004|after"};
        QTest::newRow("log cut at its head: stamped lines first")
                << QByteArray("09:41:08.512  [A] 1\n09:41:08.513  b\n") << true
                << QStringList{"09:41:08.512|[A] 1|A=1", "09:41:08.513|b"};
        QTest::newRow("plain: CR LF, escapes, clear-screen, no line feed at the end")
                << QByteArray("boot\r\n\x1b[1;32mOK\x1b[0m\r\n\x1b[2J[WDG] kick\nlast") << false
                << QStringList{"-|boot", "-|OK", "clear", "-|[WDG] kick|WDG=kick", "-|last"};
        QTest::newRow("plain: a stamp not at the start")
                << QByteArray("x 09:41:08.512  y\n09:41:08.513  z\n") << false
                << QStringList{"-|x 09:41:08.512  y", "-|09:41:08.513  z"};
        QTest::newRow("plain: a marker not first")
                << QByteArray("hello\n--- Session started: 2024-05-17T09:41:07 ---\n") << false
                << QStringList{"-|hello", "-|--- Session started: 2024-05-17T09:41:07 ---"};
        QTest::newRow("empty file") << QByteArray() << false << QStringList{};
    }

    void readsFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, sessionLog);
        QFETCH(QStringList, expected);
        const QString path = dir.filePath(QStringLiteral("read.log"));
        QVERIFY(writeFile(path, content));

        SessionReplay replay;
        QVERIFY2(replay.open(path), qPrintable(replay.errorString()));
        bool done = false;
        QCOMPARE(describeAll(playAll(replay, &done)), expected);
        QVERIFY(done);
        QCOMPARE(replay.isSessionLog(), sessionLog);
        QVERIFY(replay.atEnd());

        // However the file is cut into the pieces it is read in, the items are the same.
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(0)})
            QCOMPARE(parseInPieces(content, piece), expected);
    }

    // The time of every stamped line, from its session's date: over midnight the day goes on,
    // a clock set back a little does not make a day.
    void timesOfStampedLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<qint64>>("times");

        QTest::newRow("one day") << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n"
                                               "09:41:08.512  a\n09:41:09.000  b\n")
                                 << QList<qint64>{localMs("2024-05-17T09:41:08.512"),
                                                  localMs("2024-05-17T09:41:09.000")};
        QTest::newRow("over midnight")
                << QByteArray("\n--- Session started: 2024-05-17T23:59:58 ---\n"
                              "23:59:59.900  a\n00:00:00.100  b\n13:00:00.000  c\n"
                              "00:00:01.000  d\n")
                << QList<qint64>{localMs("2024-05-17T23:59:59.900"),
                                 localMs("2024-05-18T00:00:00.100"),
                                 localMs("2024-05-18T13:00:00.000"),
                                 localMs("2024-05-19T00:00:01.000")};
        QTest::newRow("a line just after midnight when the session began before")
                << QByteArray("\n--- Session started: 2024-05-17T23:59:59 ---\n"
                              "00:00:00.005  a\n")
                << QList<qint64>{localMs("2024-05-18T00:00:00.005")};
        QTest::newRow("clock set back an hour")
                << QByteArray("\n--- Session started: 2024-05-17T10:00:00 ---\n"
                              "10:30:00.000  a\n09:30:00.000  b\n")
                << QList<qint64>{localMs("2024-05-17T10:30:00.000"),
                                 localMs("2024-05-17T09:30:00.000")};
        QTest::newRow("the second session has its own date")
                << QByteArray("\n--- Session started: 2024-05-17T23:00:00 ---\n"
                              "23:00:01.000  a\n--- Session ended: 2024-05-17T23:00:02 ---\n"
                              "\n--- Session started: 2024-06-01T01:00:00 ---\n"
                              "01:00:01.000  b\n")
                << QList<qint64>{localMs("2024-05-17T23:00:01.000"),
                                 localMs("2024-06-01T01:00:01.000")};
    }

    void timesOfStampedLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<qint64>, times);
        const QString path = dir.filePath(QStringLiteral("times.log"));
        QVERIFY(writeFile(path, content));
        SessionReplay replay;
        QVERIFY(replay.open(path));
        QList<qint64> got;
        for (const ReceivedLine &item : playAll(replay)) {
            got << item.time;
            // The time shown again as a stamp is the stamp of the file.
            char stamp[TimeStamp::length];
            TimeStamp::write(item.time, stamp);
            QCOMPARE(QString::fromLatin1(stamp, TimeStamp::length), stampOf(item));
        }
        QCOMPARE(got, times);
    }

    void plainLinesHaveNoTime()
    {
        const QString path = dir.filePath(QStringLiteral("plain.txt"));
        QVERIFY(writeFile(path, "a\nb\n"));
        SessionReplay replay;
        QVERIFY(replay.open(path));
        const DisplayBatch items = playAll(replay);
        QCOMPARE(items.size(), 2);
        for (const ReceivedLine &item : items)
            QCOMPARE(item.time, -1);
    }

    void unreadablePathsSaySo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString missing = dir.filePath(QStringLiteral("no/such.log"));
        QTest::newRow("missing")
                << missing
                << QStringLiteral("Cannot read %1: No such file or directory").arg(missing);
        QTest::newRow("folder") << dir.path()
                                << QStringLiteral("Cannot read %1: it is a folder").arg(dir.path());
        // Opened without O_NONBLOCK, a FIFO without a writer would block the open for good.
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || errno == EEXIST);
        QTest::newRow("fifo without a writer")
                << fifo << QStringLiteral("%1 is not a regular file").arg(fifo);
        // Read whole, it would fill the memory.
        QTest::newRow("/dev/zero")
                << QStringLiteral("/dev/zero") << QStringLiteral("/dev/zero is not a regular file");
    }

    void unreadablePathsSaySo()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        SessionReplay replay;
        QVERIFY(!replay.open(path));
        QCOMPARE(replay.errorString(), message);
        replay.start(0);
        QVERIFY(!replay.isRunning());
    }

    // A file far larger than the memory of the replay (2 GB without a line feed, sparse on
    // disk): what the replay holds stays a few chunks, also while the receiver keeps it waiting.
    void largeFileIsReadInBoundedChunks()
    {
        const QString path = dir.filePath(QStringLiteral("sparse.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(2) << 30));
        }
        // The most a chunk of NUL bytes makes: one line of a chunk's characters, beside the
        // item itself; chunksAhead of them.
        const qint64 bound = SessionReplay::chunksAhead
                             * (4 * ReplayFileReader::chunkBytes + qint64(sizeof(ReplayItem)) * 4);
        SessionReplay replay;
        QVERIFY(replay.open(path));
        qint64 most = 0;
        qint64 chars = 0;
        int batches = 0;
        bool report = false;
        connect(&replay, &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            ++batches;
            most = qMax(most, replay.bufferedBytes());
            for (const ReceivedLine &item : items)
                chars += item.text.size();
            if (report)
                replay.batchesShown(1);
        });
        replay.start(0);
        // A receiver that has not shown anything yet gets no more than batchesInFlight steps,
        // and the reader reads no further ahead meanwhile.
        QVERIFY(pollUntil([&] { return batches == SessionReplay::batchesInFlight; }));
        QTest::qWait(300);
        QCOMPARE(batches, SessionReplay::batchesInFlight);
        QVERIFY2(replay.bufferedBytes() <= bound,
                 qPrintable(QString::number(replay.bufferedBytes())));
        const qint64 held = chars;

        report = true;
        replay.batchesShown(SessionReplay::batchesInFlight);
        QVERIFY(pollUntil([&] {
            most = qMax(most, replay.bufferedBytes());
            return chars >= held + (qint64(256) << 20);
        }));
        replay.stop();
        QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 > %2").arg(most).arg(bound)));
        QVERIFY(most > 0);
        QVERIFY(pollUntil([&] { return replay.isLineCountComplete(); }));
        QCOMPARE(replay.lineCount(), 1);
    }

    void stepsAreBoundedLikeALinksBatches_data()
    {
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<int>("lines");
        // Many short lines fill a step by their count, long ones by their characters.
        QTest::newRow("short lines") << 8 << int(SessionReplay::itemsPerStep) * 3 + 5;
        QTest::newRow("long lines") << 10000 << int(SessionReplay::charsPerStep / 10000) * 3 + 5;
    }

    // Played at once, the file still comes in steps no larger than a live link's batches, so
    // that a window taking a step per pass paints between them.
    void stepsAreBoundedLikeALinksBatches()
    {
        QFETCH(int, lineLength);
        QFETCH(int, lines);
        QByteArray text;
        for (int i = 0; i < lines; ++i) {
            const QByteArray number = QByteArray::number(i);
            text += number + QByteArray(lineLength - number.size(), 'x') + '\n';
        }
        const QString path = dir.filePath(QStringLiteral("steps.txt"));
        QVERIFY(writeFile(path, text));
        SessionReplay replay;
        QVERIFY(replay.open(path));
        QList<qsizetype> sizes;
        qsizetype largest = 0;
        qint64 next = 0;
        bool inOrder = true;
        connect(&replay, &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            qsizetype chars = 0;
            for (const ReceivedLine &item : items) {
                chars += item.text.size();
                inOrder = inOrder && item.text.startsWith(QString::number(next++));
            }
            sizes << items.size();
            if (items.size() > 1)
                largest = qMax(largest, chars);
            replay.batchesShown(1);
        });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        replay.start(0);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(next, qint64(lines));
        QVERIFY(inOrder);
        QVERIFY(sizes.size() >= 4);
        QVERIFY2(*std::max_element(sizes.cbegin(), sizes.cend()) <= SessionReplay::itemsPerStep,
                 qPrintable(QString::number(*std::max_element(sizes.cbegin(), sizes.cend()))));
        QVERIFY2(largest <= SessionReplay::charsPerStep, qPrintable(QString::number(largest)));
    }

    // A seek plays up to the line at once and goes on at the chosen pace; a seek back starts
    // again from the top (restarted), for the receiver to clear what it showed.
    void seekPlaysUpToTheLineAtOnce()
    {
        const QString path = dir.filePath(QStringLiteral("seek.log"));
        QByteArray log("\n--- Session started: 2024-05-17T10:00:00 ---\n"); // lines 1 and 2
        for (int i = 0; i < 60; ++i)
            log += QStringLiteral("10:%1:00.000  line %2\n")
                           .arg(i, 2, 10, QLatin1Char('0'))
                           .arg(i)
                           .toLatin1(); // a minute apart: line i is on line i + 3 of the file
        QVERIFY(writeFile(path, log));
        SessionReplay replay;
        QVERIFY(replay.open(path));
        QVERIFY(pollUntil([&] { return replay.isLineCountComplete(); }));
        QCOMPARE(replay.lineCount(), 62);
        QStringList lines;
        connect(&replay, &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            for (const ReceivedLine &item : items)
                lines << item.text;
            replay.batchesShown(1);
        });
        QSignalSpy restarted(&replay, &SessionReplay::restarted);
        replay.start(1);
        QCOMPARE(restarted.count(), 1);
        QVERIFY(pollUntil([&] { return lines.size() == 1; }));

        replay.seekToLine(42);
        QVERIFY2(pollUntil([&] { return lines.size() == 40; }, 3000), qPrintable(lines.join(u',')));
        QTest::qWait(200);
        QCOMPARE(lines.size(), 40); // the next is a minute away
        QCOMPARE(lines.last(), QStringLiteral("line 39"));
        QCOMPARE(replay.position(), 42);
        QVERIFY(!replay.isCatchingUp());
        QVERIFY(replay.isRunning());

        lines.clear();
        replay.setPaused(true);
        replay.seekToLine(12);
        QCOMPARE(restarted.count(), 2);
        QVERIFY(pollUntil([&] { return lines.size() == 10; }));
        QTest::qWait(200);
        QCOMPARE(lines.first(), QStringLiteral("line 0"));
        QCOMPARE(lines.last(), QStringLiteral("line 9"));
        QVERIFY(replay.isPaused());
        QCOMPARE(replay.position(), 12);

        // Past the end: everything, and the replay is done.
        QSignalSpy finished(&replay, &SessionReplay::finished);
        replay.seekToLine(1000);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(lines.size(), 60);
        QCOMPARE(lines.last(), QStringLiteral("line 59"));
    }

    // A log written by the link worker from what a TCP peer sent gives back the worker's lines,
    // tags, requests and link markers (the user's Disconnect too) in order, each with the stamp
    // the worker wrote for it.
    void workerLogReadsBackAsReceived()
    {
        const QString path = dir.filePath(QStringLiteral("worker.log"));
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        w.setLogFile(path);
        w.openNetwork(QStringLiteral("127.0.0.1"), peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send("boot ok\r\n\x1b[1mbold\x1b[0m [PWR] vbat=3.71\r\n"
                          "[screenshot] s.png\n\n"
                          "CR CR LF\r\r\n[TRACEWELLCLEAR]\nGr\xc3\xbc\xc3\x9f"
                          "e\n1,2,3\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 7, testWaitMs);
        w.closePort();

        QStringList expected;
        for (const QString &e : rec.events) {
            if (e.startsWith(QLatin1String("line:")) || e.startsWith(QLatin1String("tag:"))
                || e.startsWith(QLatin1String("shot:")) || e == QLatin1String("tclear")
                || e.startsWith(QLatin1String("notice:")))
                expected << e;
        }
        QCOMPARE(expected.last(), QStringLiteral("notice:disconnected"));
        QStringList stamps;
        const QList<QByteArray> fileLines = readFile(path).split('\n');
        for (const QByteArray &l : fileLines) {
            if (l.size() > 14 && l.at(2) == ':')
                stamps << QString::fromLatin1(l.left(12));
        }
        QCOMPARE(stamps.size(), 8);

        SessionReplay replay;
        QVERIFY(replay.open(path));
        QStringList got;
        QStringList gotStamps;
        for (const ReceivedLine &item : playAll(replay)) {
            gotStamps << stampOf(item);
            if (item.kind == ReceivedLine::Notice) {
                got << QStringLiteral("notice:") + item.text;
                continue;
            }
            if (!item.tag.isEmpty())
                got << QStringLiteral("tag:%1=%2").arg(item.tag, item.value);
            if (item.request == ReceivePipeline::Request::Screenshot)
                got << QStringLiteral("shot:") + item.value;
            if (item.request == ReceivePipeline::Request::TracewellClear)
                got << QStringLiteral("tclear");
            got << QStringLiteral("line:") + item.text;
        }
        QVERIFY(replay.isSessionLog());
        QCOMPARE(got, expected);
        QCOMPARE(gotStamps, stamps);
    }

    // Paced play keeps the recorded gaps divided by the speed; a pause holds it; the pause
    // between two sessions is left out. Timers may fire late on a busy machine, never early,
    // so only the least time between items is checked.
    void pacedPlayKeepsGaps()
    {
        const QString path = dir.filePath(QStringLiteral("paced.log"));
        QVERIFY(writeFile(path,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:00.000  a\n"
                          "10:00:30.000  b\n" // 300 ms later at x100
                          "--- Session ended: 2024-05-17T10:00:31 ---\n"
                          "\n--- Session started: 2024-05-17T18:00:00 ---\n"
                          "18:00:00.000  c\n"    // right after b
                          "18:00:20.000  d\n")); // 200 ms later
        SessionReplay replay;
        QVERIFY(replay.open(path));
        QStringList lines;
        QList<qint64> at;
        QElapsedTimer clock;
        connect(&replay, &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            for (const ReceivedLine &item : items) {
                lines << item.text;
                at << clock.elapsed();
            }
            replay.batchesShown(1);
        });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        clock.start();
        replay.start(100);
        QVERIFY(pollUntil([&] { return lines.size() >= 1; }));
        QCOMPARE(lines, QStringList{"a"});
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(lines, (QStringList{"a", "b", "c", "d"}));
        const qint64 slack = 30; // coarse timers may fire up to 5 % early
        QVERIFY2(at[1] - at[0] >= 300 - slack, qPrintable(QString::number(at[1] - at[0])));
        QVERIFY2(at[3] - at[2] >= 200 - slack, qPrintable(QString::number(at[3] - at[2])));
        // The eight hours between the sessions are not waited for.
        QVERIFY(at[2] - at[1] < testWaitMs);
        QVERIFY(!replay.isRunning());
    }

    void pauseHoldsAndResumeGoesOn()
    {
        const QString path = dir.filePath(QStringLiteral("pause.log"));
        QVERIFY(writeFile(path,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:00.000  a\n10:00:00.400  b\n"));
        SessionReplay replay;
        QVERIFY(replay.open(path));
        QStringList lines;
        connect(&replay, &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            for (const ReceivedLine &item : items)
                lines << item.text;
            replay.batchesShown(1);
        });
        replay.start(1);
        QVERIFY(pollUntil([&] { return !lines.isEmpty(); }));
        replay.setPaused(true);
        QVERIFY(replay.isPaused());
        QTest::qWait(700); // b would be due by now
        QCOMPARE(lines, QStringList{"a"});
        QElapsedTimer resumed;
        resumed.start();
        replay.setPaused(false);
        QVERIFY(pollUntil([&] { return lines.size() == 2; }));
        // What was left of the gap when paused is still waited for, but not more than the gap.
        QVERIFY(resumed.elapsed() < 400 + testWaitMs);
        QCOMPARE(lines, (QStringList{"a", "b"}));
    }

    // Switching to play at once hands the rest on without waiting; stop ends without finished.
    void speedChangeAndStop()
    {
        const QString path = dir.filePath(QStringLiteral("speed.log"));
        QByteArray log("\n--- Session started: 2024-05-17T10:00:00 ---\n");
        for (int i = 0; i < 50; ++i)
            log += QStringLiteral("10:%1:00.000  line %2\n")
                           .arg(i, 2, 10, QLatin1Char('0'))
                           .arg(i)
                           .toLatin1(); // a minute apart
        QVERIFY(writeFile(path, log));
        SessionReplay replay;
        QVERIFY(replay.open(path));
        int count = 0;
        connect(&replay, &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            count += int(items.size());
            replay.batchesShown(1);
        });
        QSignalSpy finished(&replay, &SessionReplay::finished);
        replay.start(1);
        QVERIFY(pollUntil([&] { return count == 1; }));
        QTest::qWait(100);
        QCOMPARE(count, 1);
        replay.setSpeed(0);
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QCOMPARE(count, 50);

        QVERIFY(replay.open(path));
        count = 0;
        replay.start(1);
        QVERIFY(pollUntil([&] { return count == 1; }));
        replay.stop();
        QVERIFY(!replay.isRunning());
        QTest::qWait(100);
        QCOMPARE(count, 1);
        QCOMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_SessionReplay)
#include "tst_sessionreplay.moc"
