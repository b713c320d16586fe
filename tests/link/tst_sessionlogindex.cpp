/*
 * Tests the line index of a session log file against an independent reading of the same bytes.
 * Most tests write a log into the temporary directory, open it with a SessionLogIndex, wait for
 * finished and compare the lines as short texts made by describe(). The expected texts come from
 * replayedLines(), which runs the parser and the replay over the content, or are written out where
 * options change what is shown. The later tests use logs of up to millions of numbered lines to
 * look at the index while it is still working: growing, cancelled, or reading a file that another
 * thread extends. Indexing goes on after open() returns, so a test must wait before it relies on
 * the final count.
 */
#include "linkprobe.h"
#include "receivepipeline.h"
#include "sessionlogfiles.h"
#include "sessionlogindex.h"
#include "sessionlogparser.h"
#include "sessionreplay.h"
#include "timestamp.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// A reference, not a copy, so it holds no second string that would depend on the order in which
// static objects are set up.
const QByteArray &logStart = SessionLogFiles::start;
const auto writeFile = SessionLogFiles::write;

// A shown line as one short text: "HH:MM:SS.zzz|text", "-" for no stamp, with "|TAG" for a
// tag line and "sent " before a sent line.
QString describe(const StoredLine &line)
{
    // Only sent lines are marked; a received line and a notice of the same text, stamp and tag
    // look alike here.
    QString out = line.kind == LineKind::Sent ? QStringLiteral("sent ") : QString();
    // A negative time of day means that the line has no stamp, as with the heading, which comes
    // out as "-|head|TRACEWELL".
    out += (line.timeOfDay < 0 ? QStringLiteral("-") : TimeStamp::ofTimeOfDay(line.timeOfDay))
           + u'|' + line.text;
    if (!line.tag.isEmpty())
        out += u'|' + line.tag;
    return out;
}

QStringList linesOf(const LineSource &source)
{
    QStringList out;
    for (qint64 i = 0; i < source.lineCount(); ++i)
        out << describe(source.line(i));
    return out;
}

// What the replay's reader gives for the file, as the raw view would keep it at the end: the
// lines after the last clear (a clear-screen, or a clear tag's line, which stays).
QStringList replayedLines(const QByteArray &bytes)
{
    // The content goes in as one piece. finish() adds to the same items and has to follow feed(),
    // since some contents stop without a line feed.
    SessionLogParser parser(QDate(2024, 5, 17));
    ReplayItems items;
    parser.feed(bytes, items);
    parser.finish(items);
    QStringList out;
    for (const ReplayItem &item : std::as_const(items)) {
        const ReceivedLine line = SessionReplay::receivedLine(item);
        // A clear-screen empties the list and adds no line itself.
        if (line.kind == ReceivedLine::ClearScreen) {
            out.clear();
            continue;
        }
        // The list is emptied before the line is added, so the line with the clear tag becomes the
        // first one kept.
        if (line.request == LineRequest::TracewellClear)
            out.clear();
        StoredLine stored;
        // This prefix must stay equal to the noticeForm in plainOptions(), or every notice would
        // differ between the two readings.
        stored.text = line.kind == ReceivedLine::Notice ? QStringLiteral("[N] ") + line.text
                                                        : line.text;
        stored.tag = line.kind == ReceivedLine::Notice ? QStringLiteral("TRACEWELL") : line.tag;
        stored.timeOfDay = line.timeOfDay;
        // Notices fall under Received here, which does no harm to the comparison because
        // describe() sets only Sent apart.
        stored.kind = line.kind == ReceivedLine::Sent ? LineKind::Sent : LineKind::Received;
        out << describe(stored);
    }
    return out;
}

SessionLogIndex::Options plainOptions()
{
    SessionLogIndex::Options options;
    options.noticeForm = QStringLiteral("[N] %1");
    return options;
}

bool indexWhole(SessionLogIndex &index, const QString &path, const SessionLogIndex::Options &o)
{
    // The spy is made before open() so that no finished signal can be missed. The signal also
    // comes after a cancel, which is why isComplete() is asked as well. The result is false if
    // open() fails, if the wait runs out or if the index did not reach the end.
    QSignalSpy finished(&index, &SessionLogIndex::finished);
    return index.open(path, o) && pollUntil([&] { return finished.count() == 1; })
           && index.isComplete();
}

// A stamped line of the log for line number n.
QByteArray numbered(qint64 n)
{
    // The number stands in the text, so a line read back at index i proves by itself that it is
    // the right one.
    return SessionLogFiles::line(n,
                                 "[SEQ] line " + QByteArray::number(n) + " of the generated log");
}

} // namespace

// The index of a replayed file: the lines the raw view shows, read back from the file, while
// the file is gone through, cut short, growing or cancelled.
class tst_SessionLogIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Whatever way a record takes through the index (the quick one or the pipeline), it shows
    // what the replay's reader reads from it.
    void showsWhatTheReplayReads_data()
    {
        // Each row gives only the content; what should be shown is worked out by replayedLines()
        // from the same bytes.
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("markers, tags, a clear tag's line stays")
                << logStart
                           + "09:41:08.512  boot ok\n09:41:08.513  [temp] cpu=41.5  \n"
                             "09:41:09.000  x [TRACEWELLCLEAR] now\n09:41:09.001  after\n"
                             "--- Session ended: 2024-05-17T09:52:30 ---\n";
        // Only the record with a stamp and one space is the worker's. With two spaces it is a
        // received line, and without a stamp it is unstamped text.
        QTest::newRow("clear-screen record, then look-alikes")
                << logStart
                           + "09:41:08.512  before\n09:41:08.513 --- screen cleared (ESC [ 2 J) "
                             "---\n"
                             "09:41:08.514  --- screen cleared (ESC [ 2 J) ---\n"
                             "--- screen cleared (ESC [ 2 J) ---\n09:41:08.516  after\n";
        QTest::newRow("escapes and a clear inside a logged line")
                << logStart
                           + "09:41:08.512  \x1b[1;32mgreen\x1b[0m\n"
                             "09:41:08.513  a\x1b[2Jb\n09:41:08.514  c\n";
        // The bytes e2 82 are the first two of a three-byte UTF-8 character, so the line ends
        // before the character does. The last two lines have a lone carriage return and nothing at
        // all after the spaces.
        QTest::newRow("carriage returns, invalid UTF-8, an open character at the end")
                << logStart
                           + "09:41:08.512  ends in CR\r\n09:41:08.513  a\rb\n"
                             "09:41:08.514  bad \xff\xfe bytes\n09:41:08.515  open \xe2\x82\n"
                             "09:41:08.516  \r\n09:41:08.517  \n";
        // "9:41:08.513" lacks the leading zero and so is one character short of a stamp. "---
        // ---" has both its spaces, unlike the form with one space, and encloses an empty text.
        QTest::newRow("notices, sent lines, unstamped text")
                << logStart
                           + "09:41:08.512 --- link lost: gone ---\n"
                             "09:41:08.513 \xe2\x86\x92 reset\n9:41:08.513  short stamp\n"
                             "09:41:09.001 ---  ---\n09:41:09.002  [WDG] kick\n";
        // The bytes c5 bf are the long s, whose upper case is a plain S, so matching without
        // regard to case can take it for an ASCII letter. The literal is split there because E
        // would otherwise be read as part of the hex escape.
        QTest::newRow("tags the pattern folds: non-ASCII in a name, lower case")
                << logStart
                           + "09:41:08.512  [\xc5\xbf"
                             "ENSOR] s\n09:41:08.513  [ab\xc3\xa4] x\n"
                             "09:41:08.514  [a] [B] y\n09:41:08.515  [1] [x-y_2] z\n";
        QTest::newRow("two sessions, a clear in the first")
                << logStart
                           + "09:41:08.512  one\n09:41:08.513 --- screen cleared (ESC [ 2 J) ---\n"
                             "09:41:08.514  two\n--- Session ended: 2024-05-17T09:52:30 ---\n"
                             "\n--- Session started: 2024-05-18T10:00:00 ---\n10:00:01.000  "
                             "three\n";
        // Both lengths are taken from the constants, so the row stays just past the bounds if
        // those change. The short line at the end shows whether reading finds its place again
        // after the oversized ones.
        QTest::newRow("a line longer than the pipeline's bound, and one the reader cannot hold")
                << logStart + "09:41:08.512  " + QByteArray(ReceivePipeline::maxLineLength + 5, 'y')
                           + "\n09:41:08.513  "
                           + QByteArray(RecordDecoder::maxWholeRecord + 10, 'x')
                           + "\n09:41:08.600  next\n";
        // There is no session start in front, so this content is read as plain text and not as a
        // log.
        QTest::newRow("plain text: CR LF, escapes, a clear-screen inside a line, no final LF")
                << QByteArray(
                           "boot\r\n\x1b[1;32mOK\x1b[0m\r\nab\x1b[2Jcd\n\x1b[2J[WDG] kick\nlast");
        // The first of these two rows is cut inside the stamp, the second inside the text after a
        // whole stamp.
        QTest::newRow("a truncated last record") << logStart + "09:41:08.512  one\n09:41:08.5";
        QTest::newRow("a truncated last line") << logStart + "09:41:08.512  one\n09:41:08.513  tw";
    }
    void showsWhatTheReplayReads()
    {
        QFETCH(QByteArray, content);
        const QString path = dir.filePath(QStringLiteral("fixture.log"));
        QVERIFY(writeFile(path, content));
        SessionLogIndex index;
        QVERIFY(indexWhole(index, path, plainOptions()));
        QCOMPARE(linesOf(index), replayedLines(content));
    }

    // A file made of every kind of record in random order, long lines and bytes of all sorts
    // among them: no record takes a way through the index that shows it otherwise.
    void generatedRecordsMatchTheReplay()
    {
        // The seed is fixed so that a failing run can be repeated with the same file.
        QRandomGenerator random(20);
        QByteArray content = logStart;
        // Clears are few, so that most of the file is what stays shown.
        const QList<QByteArray> texts{"plain words",
                                      "[TAG] v=1",
                                      "a\rb",
                                      "tail\r",
                                      "\x1b[31mred\x1b[0m",
                                      "\xc3\xa4\xe2\x82\xac ok",
                                      "\xff bad",
                                      "[A\xc3\xa4] t",
                                      "",
                                      "[SCREENSHOT] a.png",
                                      "\x1b[",
                                      "\xe2\x82"};
        for (int i = 0; i < 3000; ++i) {
            // The buffer has no room for a terminating zero, so its length must be passed on when
            // the byte array is made.
            char stamp[TimeStamp::length];
            // Stamps are 7 ms apart: record 1000 has 00:00:07.000, and the last one, 2999, has
            // 20993 ms, so the time never passes midnight.
            TimeStamp::writeTimeOfDay(i * 7, stamp);
            const QByteArray s(stamp, TimeStamp::length);
            // The two clears come in addition to the random record of their turn. The second, at
            // 1500, leaves about half of the file to compare.
            if (i == 1000)
                content += s + "  [tracewellclear] here\n";
            if (i == 1500)
                content += s + " --- screen cleared (ESC [ 2 J) ---\n";
            // Values 4 to 7 all reach the default branch, so about half of the records are
            // received lines with one of the odd texts.
            switch (random.bounded(8)) {
            case 0:
                content += s + "  line " + QByteArray::number(i) + "\n";
                break;
            case 1:
                content += s + " --- link lost: n" + QByteArray::number(i) + " ---\n";
                break;
            case 2:
                content += s + " \xe2\x86\x92 sent " + QByteArray::number(i) + "\n";
                break;
            case 3:
                // Here the text ends the line, so "tail\r" puts its carriage return right before
                // the line feed. In the default branch the number follows it.
                content += "unstamped " + texts.at(random.bounded(texts.size())) + "\n";
                break;
            default:
                // About one in fifty of these lines gets 70000 extra bytes. The number behind the
                // text also lands inside an open escape or an unfinished character, as in
                // "\x1b[12".
                content += s + "  " + texts.at(random.bounded(texts.size()))
                           + (random.bounded(50) == 0 ? QByteArray(70000, 'L') : QByteArray())
                           + QByteArray::number(i) + "\n";
            }
        }
        const QString path = dir.filePath(QStringLiteral("generated.log"));
        QVERIFY(writeFile(path, content));
        SessionLogIndex index;
        QVERIFY(indexWhole(index, path, plainOptions()));
        const QStringList expected = replayedLines(content);
        // Guards against two nearly empty lists that agree: some 1500 records follow the last
        // clear, so more than 1000 lines must be left.
        QVERIFY(expected.size() > 1000);
        QCOMPARE(linesOf(index), expected);
    }

    // Suppressed tags, sent lines chosen off and the heading, which a clear removes.
    void filtersAndHeading_data()
    {
        QTest::addColumn<QStringList>("suppressed");
        QTest::addColumn<bool>("sentShown");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");

        // Three rows share this content, so the differences in what they expect come from the
        // options alone.
        const QByteArray lines = logStart
                                 + "09:41:08.512  [WDG] kick\n09:41:08.513  [temp] 1\n"
                                   "09:41:08.514 \xe2\x86\x92 [WDG] sent\n"
                                   "09:41:08.515 --- disconnected ---\n";
        QTest::newRow("nothing left out") << QStringList() << true << lines
                                          << QStringList{"-|head|TRACEWELL",
                                                         "09:41:08.512|[WDG] kick|WDG",
                                                         "09:41:08.513|[temp] 1|TEMP",
                                                         "sent 09:41:08.514|→ [WDG] sent",
                                                         "09:41:08.515|[N] disconnected|TRACEWELL"};
        // The line "[temp] 1" goes because its tag is held as TEMP. The sent line stays although
        // its text has [WDG], as a sent line carries no tag.
        QTest::newRow("a suppressed tag in any case; sent lines are never filtered")
                << QStringList{"WDG", "TEMP"} << true << lines
                << QStringList{"-|head|TRACEWELL",
                               "sent 09:41:08.514|→ [WDG] sent",
                               "09:41:08.515|[N] disconnected|TRACEWELL"};
        QTest::newRow("notices and the heading are TRACEWELL lines; sent lines chosen off")
                << QStringList{"TRACEWELL"} << false << lines
                << QStringList{"09:41:08.512|[WDG] kick|WDG", "09:41:08.513|[temp] 1|TEMP"};
        // Suppressing the clear tag hides its line but not its effect: "a" and the heading are
        // gone, and only "b" is left.
        QTest::newRow("a clear removes the heading; a suppressed clear tag still clears")
                << QStringList{"TRACEWELLCLEAR"} << true
                << logStart + "09:41:08.512  a\n09:41:08.513  [TRACEWELLCLEAR]\n09:41:08.514  b\n"
                << QStringList{"09:41:08.514|b"};
        // The notice stays, as nothing but a notice came after the first clear. replayedLines()
        // empties its list at every clear-screen, so the expected line has to be written out here.
        QTest::newRow("a second clear-screen with only a notice between changes nothing")
                << QStringList() << true
                << logStart
                           + "09:41:08.512  a\n09:41:08.513 --- screen cleared (ESC [ 2 J) ---\n"
                             "09:41:08.514 --- link lost: x ---\n"
                             "09:41:08.515 --- screen cleared (ESC [ 2 J) ---\n"
                << QStringList{"09:41:08.514|[N] link lost: x|TRACEWELL"};
    }
    void filtersAndHeading()
    {
        QFETCH(QStringList, suppressed);
        QFETCH(bool, sentShown);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const QString path = dir.filePath(QStringLiteral("filters.log"));
        QVERIFY(writeFile(path, content));
        SessionLogIndex::Options options = plainOptions();
        options.suppressedTags = QSet<QString>(suppressed.cbegin(), suppressed.cend());
        options.sentShown = sentShown;
        // The heading gets no time of day, and the rows expect it to show as "-".
        options.heading.text = QStringLiteral("head");
        options.heading.tag = QStringLiteral("TRACEWELL");
        options.heading.kind = LineKind::ProgramNotice;
        SessionLogIndex index;
        QVERIFY(indexWhole(index, path, options));
        QCOMPARE(linesOf(index), expected);
    }

    // scan() hands on what line() reads, forward and backward, and long lines are listed.
    void scanAndLongLines()
    {
        // Gives four lines, 0 to 3. The last has one two-byte character and 1100 others, which
        // makes 1102 bytes but 1101 characters.
        const QByteArray content = logStart + "09:41:08.512  short\n09:41:08.513  "
                                   + QByteArray(3000, 'w') + "\n09:41:08.514 --- link lost: z ---\n"
                                   + "09:41:08.515  \xc3\xa4" + QByteArray(1100, 'u') + "\n";
        const QString path = dir.filePath(QStringLiteral("scan.log"));
        QVERIFY(writeFile(path, content));
        SessionLogIndex index;
        QVERIFY(indexWhole(index, path, plainOptions()));
        QCOMPARE(index.lineCount(), 4);
        // The range 0 to 4 leaves out its end and is given the same way for both directions; only
        // the order of the calls turns round.
        for (const bool backward : {false, true}) {
            QStringList scanned;
            index.scan(0, 4, backward, [&](qint64 i, int timeOfDay, QByteArrayView text) {
                const StoredLine line = index.line(i);
                // A test macro cannot be used here, since it returns without a value from a lambda
                // that must give a bool. A difference is added to the list instead, which makes
                // the comparison below fail and names the line.
                if (line.timeOfDay != timeOfDay || line.text != QString::fromUtf8(text))
                    scanned << QStringLiteral("differs at %1").arg(i);
                scanned << QString::number(i);
                return true;
            });
            QCOMPARE(scanned,
                     backward ? QStringList({"3", "2", "1", "0"})
                              : QStringList({"0", "1", "2", "3"}));
        }
        QStringList stopped;
        index.scan(0, 4, false, [&](qint64 i, int, QByteArrayView) {
            stopped << QString::number(i);
            return i < 1;
        });
        QCOMPARE(stopped, QStringList({"0", "1"}));
        QCOMPARE(index.longLines().size(), size_t(2));
        QCOMPARE(index.longLines().at(0).line, 1);
        QCOMPARE(index.longLines().at(0).length, 3000);
        QCOMPARE(index.longLines().at(1).line, 3);
        // The length is counted in characters: 1101, not the 1102 bytes in the file.
        QCOMPARE(index.longLines().at(1).length, 1101);
    }

    // The same index object is opened twice without success. The second error text must be about
    // the directory and not the missing file, and no lines may appear.
    void unreadablePaths()
    {
        SessionLogIndex index;
        QVERIFY(!index.open(dir.filePath(QStringLiteral("missing.log")), plainOptions()));
        QVERIFY(index.errorString().contains(QStringLiteral("missing.log")));
        QVERIFY(!index.open(dir.path(), plainOptions()));
        QVERIFY(index.errorString().contains(QStringLiteral("not a regular file")));
        QCOMPARE(index.lineCount(), 0);
    }

    // A large log: the first lines are there long before the end, the index grows block by
    // block, the last line is the file's last, and each line costs at most 8 bytes.
    void largeLogGrowsInBlocks()
    {
        const QString path = dir.filePath(QStringLiteral("large.log"));
        const qint64 lines = 1'500'000;
        {
            // The inner block closes the file, and so writes out what is still buffered, before
            // the index opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray chunk = logStart;
            for (qint64 n = 0; n < lines; ++n) {
                chunk += numbered(n);
                // Written in pieces of about 1 MiB, so the whole log is never held in memory. What
                // is left in the chunk is written after the loop.
                if (chunk.size() > (1 << 20)) {
                    QVERIFY(f.write(chunk) == chunk.size());
                    chunk.clear();
                }
            }
            QVERIFY(f.write(chunk) == chunk.size());
        }
        SessionLogIndex index;
        QSignalSpy grew(&index, &SessionLogIndex::grew);
        QSignalSpy finished(&index, &SessionLogIndex::finished);
        QVERIFY(index.open(path, plainOptions()));
        QVERIFY(pollUntil([&] { return index.lineCount() > 0; }));
        QCOMPARE(index.line(0).text, QStringLiteral("[SEQ] line 0 of the generated log"));
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QVERIFY(index.isComplete());
        QVERIFY(grew.count() > 1);
        // The session start adds no line of its own, so the count is exactly that of the numbered
        // lines.
        QCOMPARE(index.lineCount(), lines);
        QCOMPARE(index.bytesIndexed(), QFileInfo(path).size());
        QCOMPARE(index.line(lines - 1).text,
                 QStringLiteral("[SEQ] line %1 of the generated log").arg(lines - 1));
        QCOMPARE(index.line(lines / 2).tag, QStringLiteral("SEQ"));
        // Allows 12,000,000 bytes for the lines and a fixed 8 * 65536 * 8 = 4,194,304 on top,
        // which does not grow with the number of lines.
        QVERIFY(index.indexBytes() <= 8 * lines + 8 * (1 << 16) * 8);
    }

    // Cancelled, the index keeps what it found and stops growing; lines read back whole.
    void cancelKeepsWhatWasFound()
    {
        const QString path = dir.filePath(QStringLiteral("cancel.log"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray chunk = logStart;
            // The log must be long enough for the index to be still at work when cancel() is
            // called, or the checks for a cancelled, partial index would fail.
            for (qint64 n = 0; n < 3'000'000; ++n)
                chunk += numbered(n);
            QVERIFY(f.write(chunk) == chunk.size());
        }
        SessionLogIndex index;
        QSignalSpy finished(&index, &SessionLogIndex::finished);
        QVERIFY(index.open(path, plainOptions()));
        QVERIFY(pollUntil([&] { return index.lineCount() > 0; }));
        index.cancel();
        // finished is awaited after cancel() too; only then are the count and the state compared.
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QVERIFY(index.wasCancelled());
        QVERIFY(!index.isIndexing());
        const qint64 count = index.lineCount();
        QVERIFY(count < 3'000'000);
        QVERIFY(index.bytesIndexed() < QFileInfo(path).size());
        QCOMPARE(index.line(count - 1).text,
                 QStringLiteral("[SEQ] line %1 of the generated log").arg(count - 1));
        // Waiting this way lets events run, so growth that was still queued would arrive and
        // change the count.
        QTest::qWait(50);
        QCOMPARE(index.lineCount(), count);
    }

    // The file grows (a live session writes to it) while it is gone through: nothing breaks,
    // every line found reads back whole, and what the index holds is a prefix of the file.
    void fileGrowingWhileIndexed()
    {
        const QString path = dir.filePath(QStringLiteral("growing.log"));
        QByteArray start = logStart;
        // These lines are in the file before the index opens it, which gives the lower bound
        // checked at the end. The thread carries on with the same numbering.
        for (qint64 n = 0; n < 200'000; ++n)
            start += numbered(n);
        QVERIFY(writeFile(path, start));
        // Atomic because this thread sets it while the writer reads it. The writer's own limit of
        // 2,000,000 ends the loop even if it is never set.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            QFile f(path);
            if (!f.open(QIODevice::Append))
                return;
            for (qint64 n = 200'000; !stop && n < 2'000'000; ++n) {
                const QByteArray line = numbered(n);
                // Half a line at a time: the index may meet a record cut off at the end.
                f.write(line.first(line.size() / 2));
                // Without this flush both halves could wait in the file's buffer and reach the
                // file together, and the cut would not occur.
                f.flush();
                f.write(line.sliced(line.size() / 2));
                f.flush();
            }
        });
        SessionLogIndex index;
        QSignalSpy finished(&index, &SessionLogIndex::finished);
        // Results are only stored until the thread is joined. A failing QVERIFY returns at once,
        // and destroying a thread that is still joinable ends the program; the thread also uses
        // the local variables path and stop.
        const bool opened = index.open(path, plainOptions());
        const bool done = opened && pollUntil([&] { return finished.count() == 1; });
        stop = true;
        writer.join();
        QVERIFY(done);
        QVERIFY(index.lineCount() >= 200'000);
        // Takes samples in steps of 9973, at least 21 of them for 200,000 lines, and leaves out
        // the last line, whose text may be incomplete.
        for (qint64 i = 0; i + 1 < index.lineCount(); i += 9973) {
            QCOMPARE(index.line(i).text,
                     QStringLiteral("[SEQ] line %1 of the generated log").arg(i));
        }
        // The last one may have been cut off where the index met the end of the file.
        QVERIFY(index.line(index.lineCount() - 1).text.startsWith(QStringLiteral("[SEQ]")));
    }
};

// Sets up a core application without a GUI, which gives the tests the event loop they need to wait
// for signals.
QTEST_GUILESS_MAIN(tst_SessionLogIndex)
#include "tst_sessionlogindex.moc"
