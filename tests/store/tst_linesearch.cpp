/*
 * Checks LineSearch against a table of cases, against QString's own search and across threads.
 * Rows of find_data run through find over the seven lines that fill appends. A hit is a line index
 * plus a start and length within the line as shown, stamp included, and passing a hit back in asks
 * for the next one in the chosen direction, wrapping at either end. The worker tests watch the
 * found and counted signals with spies, which need the event loop to run. There the store is
 * declared before the search that reads it, so it is destroyed after it.
 */
#include "linesearch.h"
#include "linestore.h"
#include "timestamp.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <thread>

// 14:03:07.125
constexpr int stampTime = ((14 * 60 + 3) * 60 + 7) * 1000 + 125;

class LineSearchTest : public QObject
{
    Q_OBJECT

private:
    // Lines with and without stamps, non-ASCII text before a match, a surrogate pair, an empty
    // line and a tag line.
    static void fill(LineStore &store)
    {
        store.append(u"boot ok", stampTime);
        store.append(u"[WDG] kick", stampTime, LineKind::Received, u"WDG");
        store.append(u"no stamp BOOT", -1, LineKind::ProgramNotice);
        store.append(u"Grüße aus Köln boot", stampTime);
        store.append(u"emoji 😀 boot", stampTime);
        store.append(u"", stampTime);
        store.append(u"aaaa", -1);
    }

    // Time 0 is midnight and gets a stamp; a negative time means none. The two spaces belong to
    // the searchable text, so the text of a stamped line starts at 1 + 12 + 1 + 2 = 16.
    static QString shown(const StoredLine &line)
    {
        return line.timeOfDay >= 0 ? QLatin1Char('[') + TimeStamp::ofTimeOfDay(line.timeOfDay)
                                             + QLatin1String("]  ") + line.text
                                   : line.text;
    }

private slots:
    void find_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("fromLine");
        QTest::addColumn<int>("fromStart");
        QTest::addColumn<bool>("backward");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");

        // A fromLine of -1 stands for no earlier hit: forward then begins at the first line,
        // backward at the last.
        QTest::newRow("forward from the top") << "boot" << -1 << 0 << false << 0 << 16 << 4;
        QTest::newRow("forward from a hit, upper case, no stamp")
                << "boot" << 0 << 16 << false << 2 << 9 << 4;
        // Starts count UTF-16 units, not bytes: "Grüße aus Köln " is 15 units, so the match is at
        // 16 + 15 = 31, although ü, ß and ö take two bytes each in UTF-8.
        QTest::newRow("after non-ASCII text") << "boot" << 2 << 9 << false << 3 << 31 << 4;
        // The emoji counts as two units: 16 + 5 + 1 + 2 + 1 = 25.
        QTest::newRow("after a surrogate pair") << "BOOT" << 3 << 31 << false << 4 << 25 << 4;
        QTest::newRow("forward wraps to the top") << "boot" << 4 << 25 << false << 0 << 16 << 4;
        QTest::newRow("backward from the end") << "boot" << -1 << 0 << true << 4 << 25 << 4;
        QTest::newRow("backward from a hit") << "boot" << 3 << 31 << true << 2 << 9 << 4;
        QTest::newRow("backward wraps to the end") << "boot" << 0 << 16 << true << 4 << 25 << 4;
        QTest::newRow("the only match again by wrapping")
                << "KICK" << 1 << 22 << false << 1 << 22 << 4;
        QTest::newRow("the only match again backward") << "kick" << 1 << 22 << true << 1 << 22 << 4;
        // "aa" lies at 0, 1 and 2 in "aaaa", so going back from 2 must give 1; a jump to 0 would
        // lose the overlapping match.
        QTest::newRow("earlier on the line going backward")
                << "aa" << 6 << 2 << true << 6 << 1 << 2;
        QTest::newRow("overlapping match forward") << "aa" << 6 << 0 << false << 6 << 1 << 2;
        QTest::newRow("not found") << "xyzzy" << -1 << 0 << false << -1 << 0 << 0;
        QTest::newRow("empty needle") << "" << -1 << 0 << false << -1 << 0 << 0;
        // Stamp and text are matched as one run: "[14:03:" takes 7 characters, and the needle
        // covers 6 of the time, the bracket, two spaces and "[W", 11 in all.
        QTest::newRow("across the stamp into the text")
                << "07.125]  [w" << -1 << 0 << false << 1 << 7 << 11;
        QTest::newRow("the whole stamp of an empty line")
                << "[14:03:07.125]  " << 4 << 0 << false << 5 << 0 << 16;
        QTest::newRow("no stamp run on an unstamped line")
                << "]  no stamp" << -1 << 0 << false << -1 << 0 << 0;
        QTest::newRow("non-ASCII needle, other case") << "KÖLN" << -1 << 0 << false << 3 << 26 << 4;
        QTest::newRow("non-ASCII needle backward") << "grüße" << -1 << 0 << true << 3 << 16 << 5;
        QTest::newRow("non-ASCII needle in a stamp and text")
                << "]  grü" << -1 << 0 << false << 3 << 13 << 6;
        QTest::newRow("a line beyond the count is the top")
                << "boot" << 99 << 0 << false << 0 << 16 << 4;
    }

    void find()
    {
        QFETCH(QString, needle);
        QFETCH(int, fromLine);
        QFETCH(int, fromStart);
        QFETCH(bool, backward);
        QFETCH(int, line);
        QFETCH(int, start);
        QFETCH(int, length);
        LineStore store;
        fill(store);
        // The starting hit has length 0, so the expected results rest on its line and start alone.
        const SearchHit hit = LineSearch::find(
                store, store.lineCount(), needle, {fromLine, fromStart, 0}, backward);
        QCOMPARE(hit.line, line);
        // A miss has line -1 and so no shown text to compare below.
        if (line < 0)
            return;
        QCOMPARE(hit.start, start);
        QCOMPARE(hit.length, length);
        QVERIFY(shown(store.line(line)).mid(start, length).compare(needle, Qt::CaseInsensitive)
                == 0);
    }

    // Stepping through every match forward and backward gives what QString finds in the shown
    // texts, over lines of every length around the 16-byte blocks, with matches at their ends.
    void stepsThroughWhatQStringFinds()
    {
        // The fixed seed gives the same lines on each run, so a failure can be repeated.
        QRandomGenerator random(7);
        const QString alphabet = QStringLiteral("aAbB[]:. 0é");
        LineStore store;
        QList<QString> shownLines;
        for (int i = 0; i < 400; ++i) {
            QString text;
            const int size = int(random.bounded(80));
            for (int k = 0; k < size; ++k)
                text += alphabet.at(int(random.bounded(alphabet.size())));
            // Random text would hardly ever hold the two long needles, so 40 of the 400 lines get
            // a run that does. The insert position may be 0 or the very end, which puts matches at
            // both edges of a text.
            if (i % 10 == 0)
                text.insert(random.bounded(text.size() + 1), u"Ab]:aB0.aaaaaaaaaaaaaaaaaaaa");
            const int time = random.bounded(3) == 0 ? -1 : int(random.bounded(86400000));
            store.append(text, time);
            shownLines.append(shown(store.line(i)));
        }
        for (const QString needle : {"ab",
                                     "a",
                                     "BaA",
                                     "]  a",
                                     ": 0",
                                     "0.",
                                     "aé",
                                     "abab",
                                     "ab]:ab0.aaaaaaaaaaaaaaaaaaaa",
                                     "aaaaaaaaaaaaaaaaaaa"}) {
            QList<SearchHit> expected;
            for (qint64 line = 0; line < shownLines.size(); ++line) {
                const QString &text = shownLines.at(line);
                // Going on from at + 1, not from the end of the match, keeps overlapping matches:
                // "aaa" gives "aa" at 0 and at 1.
                for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
                     at = text.indexOf(needle, at + 1, Qt::CaseInsensitive))
                    expected.append({line, at, needle.size()});
            }
            // expected.first() below needs at least one match, and with very few the steps would
            // show little.
            QVERIFY2(expected.size() > 3, qPrintable(needle));
            QList<SearchHit> forward;
            SearchHit hit;
            for (qsizetype i = 0; i < expected.size(); ++i) {
                hit = LineSearch::find(store, store.lineCount(), needle, hit, false);
                forward.append(hit);
            }
            QCOMPARE(forward, expected);
            // One more wraps to the first.
            QCOMPARE(LineSearch::find(store, store.lineCount(), needle, hit, false),
                     expected.first());
            QList<SearchHit> backward;
            // hit still holds the last match here. Without the reset the walk back would begin at
            // the last but one. Prepending then puts the hits in the order of expected.
            hit = {};
            for (qsizetype i = 0; i < expected.size(); ++i) {
                hit = LineSearch::find(store, store.lineCount(), needle, hit, true);
                backward.prepend(hit);
            }
            QCOMPARE(backward, expected);
            const SearchHit middle = expected.at(expected.size() / 2);
            const SearchCount counted = LineSearch::count(store, store.lineCount(), needle, middle);
            QCOMPARE(counted.total, expected.size());
            // Ordinals start at 1: of 7 matches the middle one has index 3 and ordinal 4.
            QCOMPARE(counted.ordinal, expected.size() / 2 + 1);
        }
    }

    void countStopsOnCancel()
    {
        LineStore store;
        for (int i = 0; i < 20000; ++i)
            store.append(u"boot", -1);
        // The flag is set before the call, but the check below asks for less than 20000, not 0,
        // which allows for lines counted before the flag is looked at.
        const std::atomic_bool cancel{true};
        QVERIFY(LineSearch::count(store, store.lineCount(), "boot", {}, &cancel).total < 20000);
        QCOMPARE(LineSearch::find(store, store.lineCount(), "xyz", {}, false, &cancel).line, -1);
        QCOMPARE(LineSearch::count(store, store.lineCount(), "boot").total, 20000);
    }

    void workerFindsThenCounts()
    {
        LineStore store;
        fill(store);
        LineSearch search;
        QSignalSpy found(&search, &LineSearch::found);
        QSignalSpy counted(&search, &LineSearch::counted);
        search.start(&store, store.lineCount(), "boot", {2, 9, 4}, false);
        QVERIFY(counted.wait());
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).at(0).toString(), "boot");
        QCOMPARE(found.at(0).at(1).value<SearchHit>(), (SearchHit{3, 31, 4}));
        QCOMPARE(counted.at(0), (QVariantList{"boot", 3LL, 4LL}));

        // A miss is reported too: found carries a default hit and counted gives 0 of 0.
        search.start(&store, store.lineCount(), "nowhere", {}, true);
        QVERIFY(counted.wait());
        QCOMPARE(found.at(1).at(1).value<SearchHit>(), SearchHit{});
        QCOMPARE(counted.at(1), (QVariantList{"nowhere", 0LL, 0LL}));
    }

    // A new search cancels the one before, and a cancelled one reports nothing.
    void newSearchAndCancelDropTheOld()
    {
        LineStore store;
        for (int i = 0; i < 300000; ++i)
            store.append(QStringLiteral("line %1 of the flood").arg(i), i);
        LineSearch search;
        QSignalSpy found(&search, &LineSearch::found);
        QSignalSpy counted(&search, &LineSearch::counted);
        search.start(&store, store.lineCount(), "of the", {}, false);
        // No event is handled between the two starts, so anything the first search has to report
        // must be dropped. This needle occurs once, on the last line.
        search.start(&store, store.lineCount(), "line 299999 ", {}, true);
        QVERIFY(counted.wait());
        // Leaves time for a late signal of the first search, which would raise the counts below.
        QTest::qWait(50);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).at(0).toString(), "line 299999 ");
        QCOMPARE(found.at(0).at(1).value<SearchHit>().line, 299999);
        QCOMPARE(counted.size(), 1);

        search.start(&store, store.lineCount(), "of the", {}, false);
        // The cancel has to come before the clear, as the search may still be reading these lines.
        search.cancel();
        store.clear();
        QTest::qWait(100);
        QCOMPARE(found.size(), 1);
        QCOMPARE(counted.size(), 1);
    }

    // A search on another thread over the lines counted before, while more are appended.
    void searchWhileAppending()
    {
        LineStore store;
        for (int i = 0; i < 50000; ++i)
            store.append(i % 100 == 0 ? u"needle here" : u"plain line of text", i);
        // Taken before the thread starts, so the count covers the first 50000 lines alone: one in
        // a hundred matches, which makes 500 however many "needle too" lines follow.
        const qint64 snapshot = store.lineCount();
        std::atomic_bool appending{true};
        SearchCount counted;
        std::thread searcher([&] {
            while (appending.load())
                counted = LineSearch::count(store, snapshot, "NEEDLE");
        });
        for (int i = 0; i < 200000; ++i)
            store.append(i % 7 == 0 ? u"needle too" : u"another plain line", i);
        appending = false;
        // counted is a plain variable written by the other thread, so it is read after the join.
        searcher.join();
        QCOMPARE(counted.total, 500);
    }
};

// Makes a QCoreApplication, whose event loop the signal spies wait on, without needing a display.
QTEST_GUILESS_MAIN(LineSearchTest)
#include "tst_linesearch.moc"
