/*
 * Tests LineStore from appending to reading back, with the text in memory or spilled to disk.
 * lineFor works out line i from its index alone, so fill can append it and later checks can
 * compute the same line again without a copy. Tests that spill set the folder and the budget
 * before filling, and call finishSpilling before they look at spilled bytes or truncate the file.
 * Reads go by index through line, or over a range through scan, which hands out UTF-8 bytes. The
 * last test shares one store between the appending thread and a scanning one.
 */
#include "linestore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// What a stored line should read back as. The defaults are those of a line without stamp, tag or
// text, from source 0.
struct Expected
{
    QString text;
    int timeOfDay = -1;
    LineKind kind = LineKind::Received;
    QString tag;
    int source = 0;
};

// Line i of the fixture: empty lines, tag lines with more tags than the tag table holds,
// non-ASCII text, lines around the long-line threshold and lines longer than a chunk, every
// kind and source, with and without stamps.
Expected lineFor(int i)
{
    Expected line;
    line.timeOfDay = i % 5 == 0 ? -1 : i == 3 ? 86399999 : int((qint64(i) * 7919) % 86400000);
    line.kind = LineKind(i % 5);
    line.source = i % LineStore::maxSources;
    switch (i % 6) {
    case 0:
        break;
    case 1:
        line.tag = QStringLiteral("T%1").arg(i / 6 % 300);
        line.text = QStringLiteral("[%1] value=%2").arg(line.tag).arg(i);
        break;
    case 2:
        line.text = QStringLiteral("Grüße 😀 line %1").arg(i);
        break;
    default:
        line.text = QStringLiteral("plain ascii line %1 with some text to fill the chunk").arg(i);
    }
    if (i == 1001)
        line.text = QString(LineSource::longLineThreshold, u'a');
    if (i == 1002)
        line.text = QString(LineSource::longLineThreshold + 1, u'b');
    // Two neighbours that each exceed a chunk. The index at the end tells them apart, so a mix-up
    // of the two would show.
    if (i == 5003 || i == 5004)
        line.text = QString(LineStore::chunkSize + 100, u'c') + QString::number(i);
    // Each ä takes two bytes in UTF-8, so half a chunk of characters fills a whole chunk of bytes.
    if (i == 9003)
        line.text = QString(LineStore::chunkSize / 2, u'ä');
    return line;
}

// append returns the index of the new line, which has to equal i, so the store must be empty at
// the start. A failed QCOMPARE returns from this function alone, not from the test that called it.
void fill(LineStore &store, int count)
{
    for (int i = 0; i < count; ++i) {
        const Expected line = lineFor(i);
        QCOMPARE(store.append(line.text, line.timeOfDay, line.kind, line.tag, line.source), i);
    }
}

bool sameLine(const StoredLine &stored, const Expected &expected)
{
    return stored.text == expected.text && stored.timeOfDay == expected.timeOfDay
           && stored.kind == expected.kind && stored.tag == expected.tag
           && stored.source == expected.source;
}

// One string rather than a list, so a failed comparison prints the names. It is empty when there
// is no spill file.
QString spillFiles(const QString &folder)
{
    return QDir(folder).entryList({"*.spill"}, QDir::Files).join(u',');
}

} // namespace

class LineStoreTest : public QObject
{
    Q_OBJECT

    static constexpr int lineCount = 40000;

private slots:
    void readBack_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<bool>("spills");
        QTest::newRow("in memory") << qint64(1) << false;
        QTest::newRow("all but the open chunk spilled") << qint64(0) << true;
        QTest::newRow("three chunks resident") << qint64(3 * LineStore::chunkSize) << true;
    }

    // Every line reads back as appended, by index in order and at random (through the cache of
    // chunks read back) and by scans across chunk and spill boundaries in both directions.
    void readBack()
    {
        QFETCH(qint64, budget);
        QFETCH(bool, spills);
        QTemporaryDir folder;
        LineStore store;
        store.setSpillFolder(folder.path());
        int failures = 0;
        // Counts reports instead of failing at once; the count must still be 0 after the spilling
        // is finished.
        store.setSpillFailedHandler([&](const QString &) { ++failures; });
        // The in-memory row ignores its budget of 1 and gets 2^40 bytes, far beyond what the
        // fixture fills, so nothing spills. The shift needs qint64, as an int is too narrow for
        // it.
        store.setResidentBudget(spills ? budget : qint64(1) << 40);
        fill(store, lineCount);
        // Chunks are written on another thread, so the sizes and files below are looked at after
        // this.
        store.finishSpilling();
        QCOMPARE(store.lineCount(), lineCount);
        QCOMPARE(failures, 0);
        QCOMPARE(store.spilledBytes() > 0, spills);
        QCOMPARE(spillFiles(folder.path()).isEmpty(), !spills);
        // What stays in memory: the budget and the chunk being filled.
        if (spills)
            QVERIFY(store.textBytes() <= budget + LineStore::chunkSize);

        for (int i = 0; i < lineCount; ++i)
            QVERIFY2(sameLine(store.line(i), lineFor(i)), qPrintable(QString::number(i)));
        QRandomGenerator random(3);
        for (int k = 0; k < 3000; ++k) {
            const int i = int(random.bounded(lineCount));
            QVERIFY2(sameLine(store.line(i), lineFor(i)), qPrintable(QString::number(i)));
        }
        // With the chunks read back, at most four more.
        if (spills)
            QVERIFY(store.textBytes() <= budget + 5 * (LineStore::chunkSize + 200));
        // An index just outside either end gives an empty line, not an error.
        QCOMPARE(store.line(-1).text, QString());
        QCOMPARE(store.line(lineCount).text, QString());

        for (const bool backward : {false, true}) {
            // Ranges include from and exclude to. They cover the whole store, the lines longer
            // than a chunk, one such line alone, a start and end inside chunks, and a range that
            // runs beyond the last line.
            for (const auto &[from, to] : {std::pair{0, lineCount},
                                           {4990, 5010},
                                           {5004, 5005},
                                           {17, 9999},
                                           {lineCount - 3, lineCount + 10}}) {
                // The last range is 39997 to 40010 and is cut at 40000: backward it visits 39999
                // down to 39997 and leaves expected at 39996, forward it ends with expected at
                // 40000. So the check after the scan also finds a scan that stopped early.
                qint64 expected = backward ? std::min(to, lineCount) - 1 : from;
                bool inOrder = true;
                store.scan(from, to, backward, [&](qint64 index, int time, QByteArrayView text) {
                    const Expected line = lineFor(int(index));
                    inOrder = inOrder && index == expected && time == line.timeOfDay
                              && text == line.text.toUtf8();
                    expected += backward ? -1 : 1;
                    return true;
                });
                QVERIFY2(inOrder, qPrintable(QStringLiteral("%1..%2").arg(from).arg(to)));
                QCOMPARE(expected, backward ? from - 1 : std::min(to, lineCount));
            }
        }
        int visited = 0;
        // Returning false ends a scan: the third call gives 3 < 3, so there is no fourth.
        store.scan(0, lineCount, true, [&](qint64, int, QByteArrayView) { return ++visited < 3; });
        QCOMPARE(visited, 3);

        std::vector<qint64> longOnes;
        for (const LongLine &line : store.longLines()) {
            longOnes.push_back(line.line);
            QCOMPARE(line.length, lineFor(int(line.line)).text.size());
        }
        QCOMPARE(longOnes, (std::vector<qint64>{1002, 5003, 5004, 9003}));
        QCOMPARE(store.kind(7), LineKind(7 % 5));
        QCOMPARE(store.timeOfDay(3), 86399999);
        QCOMPARE(store.timeOfDay(5), -1);

        // Clearing removes the spill file, forgets the long lines and starts the numbers again at
        // 0.
        store.clear();
        QCOMPARE(store.lineCount(), 0);
        QCOMPARE(spillFiles(folder.path()), QString());
        store.append(u"after clear", 12);
        QCOMPARE(store.line(0).text, "after clear");
        QVERIFY(store.longLines().empty());
    }

    // The index holds one page of entries at a time, not a doubled vector: near 8 bytes a line.
    void indexSize()
    {
        LineStore store;
        const QString text = QStringLiteral("0123456789012345678901234567890123456789012345678");
        QVERIFY(store.indexBytes() < 64 * 1024);
        // A million entries of 8 bytes make 8,000,000 bytes, so the limit of 8.2 below leaves
        // under 200,000 bytes for everything else in the index. A vector that doubles could hold
        // far more than it uses.
        for (int i = 0; i < 1000000; ++i)
            store.append(text, i);
        const double perLine = double(store.indexBytes()) / store.lineCount();
        QVERIFY2(perLine >= 8 && perLine < 8.2, qPrintable(QString::number(perLine)));
        // The text of 1M lines of 49 bytes: 47 chunks, none doubled.
        QCOMPARE(store.textBytes(), 47 * LineStore::chunkSize);
    }

    // A spill file that cannot be made or written is reported once, with its name and the
    // reason, and every line stays readable from memory.
    void spillFailure_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file where the folder should be") << "file"
                                                           << "cannot make the folder";
        QTest::newRow("read-only folder") << "readonly"
                                          << "Permission denied";
        QTest::newRow("file size limit reached") << "limit"
                                                 << "File too large";
    }

    void spillFailure()
    {
        QFETCH(QString, way);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString folder = dir.filePath("spill");
        // The folder's parent is a plain file, so the folder cannot be made.
        if (way == "file") {
            QFile blocker(dir.filePath("spill"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            folder = dir.filePath("spill/scrollback");
        } else if (way == "readonly") {
            // Root is not held back by the missing write permission, so the spill would succeed
            // and no report would come.
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with "File too large" instead, which the store can
        // report.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (way == "limit") {
            rlimit limited = old;
            // Lowering the soft limit alone allows it to be raised again below without special
            // rights.
            limited.rlim_cur = 3 * LineStore::chunkSize;
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
        }
        LineStore store;
        store.setSpillFolder(folder);
        store.setResidentBudget(LineStore::chunkSize);
        QStringList reports;
        store.setSpillFailedHandler([&](const QString &text) { reports.append(text); });
        fill(store, lineCount);
        // A failed write on the spill writer's thread comes to this thread's event loop.
        QTRY_COMPARE(reports.size(), 1);
        // Has to come before the limit is lifted, so that chunks still waiting to be written meet
        // it as well.
        store.finishSpilling();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        // The temporary folder can be removed at the end of the test only if its owner may write
        // again.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // More chunks after the failure: kept in memory, not reported again.
        for (int i = 0; i < 30000; ++i)
            store.append(u"a line after the failure of the spill file", -1);
        store.finishSpilling();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(store.line(lineCount + 29999).text, "a line after the failure of the spill file");
        QVERIFY(store.spillFailed());
        // The report names the file with the process id in it, even when the folder or file could
        // not be made.
        const QString pattern = QStringLiteral("Scrollback spill file %1/scrollback-%2-")
                                        .arg(folder)
                                        .arg(::getpid());
        QVERIFY2(reports.front().startsWith(pattern), qPrintable(reports.front()));
        QVERIFY2(reports.front().contains(reason), qPrintable(reports.front()));
        QVERIFY2(reports.front().endsWith("; the rest stays in memory"),
                 qPrintable(reports.front()));
        // Under the size limit some chunks reach the disk before a write fails; in the other two
        // cases the file never exists.
        QCOMPARE(store.spilledBytes() > 0, way == "limit");
        QVERIFY(store.spilledBytes() <= 3 * LineStore::chunkSize);
        QVERIFY(store.textBytes() > (lineCount * 40 - 3 * LineStore::chunkSize));
        for (int i = 0; i < lineCount; ++i)
            QVERIFY2(sameLine(store.line(i), lineFor(i)), qPrintable(QString::number(i)));
    }

    // A spilled chunk that cannot be read back shows a placeholder and does not end the program.
    void unreadableSpill()
    {
        QTemporaryDir folder;
        LineStore store;
        store.setSpillFolder(folder.path());
        store.setResidentBudget(0);
        fill(store, lineCount);
        // The chunks must be in the file before it is cut. No line is read before that either,
        // since a chunk read back earlier could still be answered from the cache.
        store.finishSpilling();
        QVERIFY(store.spilledBytes() > 0);
        QVERIFY(::truncate(QFile::encodeName(store.spillFilePath()).constData(), 0) == 0);
        const QString placeholder = "(line not readable: the spill file is shorter than expected)";
        QCOMPARE(store.line(1).text, placeholder);
        QByteArray scanned;
        // A scan hands out the same placeholder as line does, so its reader needs no error path of
        // its own.
        store.scan(1, 2, false, [&](qint64, int, QByteArrayView text) {
            scanned = text.toByteArray();
            return true;
        });
        QCOMPARE(QString::fromUtf8(scanned), placeholder);
        // The chunk being filled is in memory.
        QVERIFY(sameLine(store.line(lineCount - 1), lineFor(lineCount - 1)));
    }

    // Spill files whose lock is free are from an ended run and go; locked ones stay, and a
    // store's own file goes when the store does.
    void staleSpillFiles()
    {
        QTemporaryDir folder;
        const QString stale = folder.filePath("scrollback-999999-1.spill");
        const QString live = folder.filePath("scrollback-999999-2.spill");
        const QString other = folder.filePath("notes.txt");
        for (const QString &path : {stale, live, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("text");
        }
        const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // A flock belongs to the open file, not to the process, so this lock also keeps out the
        // store, which opens the file anew in the same process.
        QVERIFY(::flock(held, LOCK_EX | LOCK_NB) == 0);
        QString own;
        {
            LineStore store;
            store.setSpillFolder(folder.path());
            store.setResidentBudget(0);
            // With a budget of 0 this many lines make the store create its spill file, whose path
            // is then known.
            fill(store, 30000);
            own = store.spillFilePath();
            QVERIFY(QFile::exists(own));
            QVERIFY(!QFile::exists(stale));
            QVERIFY(QFile::exists(live));
            // Nothing is left to remove: one file is locked by this test, the other by the store
            // itself, and notes.txt is not a spill file.
            QCOMPARE(LineStore::removeStaleSpillFiles(folder.path()), 0);
            QVERIFY(QFile::exists(own));
        }
        QVERIFY(!QFile::exists(own));
        ::close(held);
        // Closing the descriptor gave up the lock, so the file counts as stale now.
        QCOMPARE(LineStore::removeStaleSpillFiles(folder.path()), 1);
        QVERIFY(!QFile::exists(live));
        QVERIFY(QFile::exists(other));
    }

    // Scans on another thread while the owner appends, spills and clears: each scan sees whole
    // lines of one filling, in order.
    void scanWhileAppendingSpillingAndClearing()
    {
        QTemporaryDir folder;
        LineStore store;
        store.setSpillFolder(folder.path());
        store.setResidentBudget(2 * LineStore::chunkSize);
        const auto text = [](qint64 i) { return QStringLiteral("line %1 of the test").arg(i); };
        for (int i = 0; i < 50000; ++i)
            store.append(text(i), i);
        std::atomic_bool running{true};
        std::atomic_int scans{0};
        std::atomic_int wrong{0};
        // The reader keeps to the first 50000 lines, which have the same texts and times in each
        // filling.
        const qint64 snapshot = store.lineCount();
        std::thread reader([&] {
            while (running.load()) {
                qint64 expected = 0;
                store.scan(0, snapshot, false, [&](qint64 index, int time, QByteArrayView bytes) {
                    // A clear may cut a scan short, so the number of lines visited is not checked.
                    // Those that are visited must start at 0, follow without a gap and carry the
                    // time and text of their index.
                    if (index != expected++ || time != int(index) || bytes != text(index).toUtf8())
                        ++wrong;
                    return true;
                });
                ++scans;
            }
        });
        // Each round appends past the budget, clears under the running scans and fills the first
        // 50000 lines again.
        for (int round = 0; round < 3; ++round) {
            for (int i = 50000; i < 150000; ++i)
                store.append(text(i), i);
            store.clear();
            for (int i = 0; i < 50000; ++i)
                store.append(text(i), i);
        }
        // Without this the appending could be over before the reader has finished a few scans.
        while (scans.load() < 3)
            std::this_thread::yield();
        running = false;
        // The reader uses the store and the counters by reference, so it must end before they go.
        reader.join();
        QCOMPARE(wrong.load(), 0);
    }
};

// The QCoreApplication made here runs the event loop through which a failed write is reported.
QTEST_GUILESS_MAIN(LineStoreTest)
#include "tst_linestore.moc"
