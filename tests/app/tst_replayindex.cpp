#include "appsetup.h"
#include "connectdialog.h"
#include "linerouter.h"
#include "linkprobe.h"
#include "logpane.h"
#include "mainwindow.h"
#include "plotview.h"
#include "rawview.h"
#include "replaybar.h"
#include "sessionlogfiles.h"
#include "sessionlogindex.h"
#include "sessionreplay.h"
#include "tableview.h"
#include "tagwidget.h"
#include "testwait.h"
#include "timestamp.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray &logStart = SessionLogFiles::start;
const auto writeFile = SessionLogFiles::write;

// A line of a source as the raw view draws it: stamp, text, tag (the colour) and whether it
// is a sent line. The replay's marker is stamped with the time it was shown: its stamp is left
// out.
QString describe(const StoredLine &line)
{
    const bool marker = line.text.startsWith(QLatin1String("[TRACEWELL] Replay: "));
    const QString stamp = marker || line.timeOfDay < 0 ? QStringLiteral("-")
                                                       : TimeStamp::ofTimeOfDay(line.timeOfDay);
    return (line.kind == LineKind::Sent ? QStringLiteral("sent ") : QString()) + stamp + u'|'
           + line.text + u'|' + line.tag;
}

QStringList linesOf(const LineSource *source)
{
    QStringList out;
    for (qint64 i = 0; source && i < source->lineCount(); ++i)
        out << describe(source->line(i));
    return out;
}

// What a replay at once put into the views before the raw view showed an index: the file
// played through the line router into a raw view of its own, every line handed in.
QStringList oldStyleReplay(const QString &path, const QSet<QString> &suppressed, bool sentShown)
{
    RawView raw;
    TableView table;
    TagWidget tags;
    PlotView plot;
    LineRouter router(&raw, &table, &tags, &plot);
    router.setSuppressedTags(suppressed);
    router.setSentShown(sentShown);
    SessionReplay replay;
    router.follow(&replay);
    QSignalSpy finished(&replay, &SessionReplay::finished);
    if (!replay.open(path))
        return {QStringLiteral("cannot open")};
    replay.start(0);
    if (!pollUntil([&] { return finished.count() == 1 && router.waitingCount() == 0; }))
        return {QStringLiteral("did not finish")};
    return linesOf(&raw.store());
}

bool settled(MainWindow &w)
{
    auto *bar = w.findChild<ReplayBar *>();
    QSignalSpy finished(w.sessionReplay(), &SessionReplay::finished);
    return pollUntil([&] {
        return !bar->index()->isIndexing()
               && (finished.count() > 0 || !w.sessionReplay()->isRunning());
    });
}

LogPane *rawPane(MainWindow &w)
{
    return w.findChild<RawView *>()->pane();
}

// A stamped line of the generated log: "[SEQ] line N" and some words, about 60 bytes.
QByteArray numbered(qint64 n)
{
    return SessionLogFiles::line(n,
                                 "[SEQ] line " + QByteArray::number(n)
                                         + " uptime=" + QByteArray::number(n * 3) + " free=300");
}

QString numberedText(qint64 n)
{
    return QStringLiteral("[SEQ] line %1 uptime=%2 free=300").arg(n).arg(n * 3);
}

} // namespace

// A session log played at once: the raw view shows it from its index, as the replay used to
// leave it, first screen first, while the other views are fed behind it.
class tst_ReplayIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString largePath;
    const qint64 largeLines = 2'000'000;

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        largePath = dir.filePath(QStringLiteral("large.log"));
        QFile f(largePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray chunk = logStart;
        for (qint64 n = 0; n < largeLines; ++n) {
            chunk += numbered(n);
            if (chunk.size() > (1 << 22)) {
                QVERIFY(f.write(chunk) == chunk.size());
                chunk.clear();
            }
        }
        QVERIFY(f.write(chunk) == chunk.size());
    }

    void init()
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.sync();
    }

    // Clears, several sessions, suppressed tags, notices and sent lines: the window's raw view
    // shows exactly what the replay used to put into it.
    void showsWhatTheOldReplayShowed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("suppressed");
        QTest::addColumn<bool>("sentShown");

        QTest::newRow("no clear: the marker first, then every line")
                << logStart
                           + "09:41:08.512  boot ok\n09:41:08.513  [temp] cpu=41.5\n"
                             "--- Session ended: 2024-05-17T09:52:30 ---\n"
                << QStringList() << true;
        QTest::newRow("a clear-screen record in the middle")
                << logStart
                           + "09:41:08.512  gone\n09:41:08.513 --- screen cleared (ESC [ 2 J) ---\n"
                             "09:41:08.514  [WDG] kept\n"
                << QStringList() << true;
        QTest::newRow("a clear tag: its line stays, unless its tag is suppressed")
                << logStart
                           + "09:41:08.512  gone\n09:41:08.513  x [TRACEWELLCLEAR] now\n"
                             "09:41:08.514  after\n"
                << QStringList{"TRACEWELLCLEAR"} << true;
        QTest::newRow("a clear tag line shown")
                << logStart
                           + "09:41:08.512  gone\n09:41:08.513  [tracewellclear]\n09:41:08.514  b\n"
                << QStringList() << true;
        QTest::newRow("several sessions with markers of the link between")
                << logStart
                           + "09:41:08.512  one\n09:41:09.000 --- link lost: gone ---\n"
                             "09:41:10.000 --- disconnected ---\n"
                             "--- Session ended: 2024-05-17T09:52:30 ---\n"
                             "\n--- Session started: 2024-05-18T10:00:00 ---\n"
                             "10:00:01.000  two\n10:00:02.000 --- logging resumed, lines missing: "
                             "3 ---\n"
                << QStringList() << true;
        QTest::newRow("suppressed tags, the marker and the notices among them")
                << logStart
                           + "09:41:08.512  [WDG] kick\n09:41:08.513  [PWR] v=3\n"
                             "09:41:08.514 --- disconnected ---\n09:41:08.515  plain\n"
                << QStringList{"WDG", "TRACEWELL"} << true;
        QTest::newRow("sent lines shown and not shown, never filtered")
                << logStart + "09:41:08.512 \xe2\x86\x92 [WDG] reset\n09:41:08.513  [WDG] ok\n"
                << QStringList{"WDG"} << true;
        QTest::newRow("sent lines chosen off")
                << logStart + "09:41:08.512 \xe2\x86\x92 reset\n09:41:08.513  ok\n"
                << QStringList() << false;
        QTest::newRow("escapes, carriage returns and a clear-screen inside a line")
                << logStart
                           + "09:41:08.512  \x1b[1mbold\x1b[0m\r\n09:41:08.513  a\rb\n"
                             "09:41:08.514  c\x1b[2Jd\n09:41:08.515  e\n"
                << QStringList() << true;
        QTest::newRow("plain text")
                << QByteArray("boot\r\n[WDG] kick\n\x1b[2Jafter\nlast") << QStringList() << true;
        QTest::newRow("a truncated last line")
                << logStart + "09:41:08.512  one\n09:41:08.513  cut of" << QStringList() << true;
    }
    void showsWhatTheOldReplayShowed()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, suppressed);
        QFETCH(bool, sentShown);
        const QString path = dir.filePath(QStringLiteral("fixture.log"));
        QVERIFY(writeFile(path, content));
        const QSet<QString> tags(suppressed.cbegin(), suppressed.cend());
        const QStringList expected = oldStyleReplay(path, tags, sentShown);

        {
            QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
            store.setValue(QStringLiteral("tagfilter/suppressed"), suppressed);
            store.setValue(QStringLiteral("sendbar/showSentLines"), sentShown);
        }
        MainWindow w;
        w.show();
        QVERIFY(w.replayFile(path, 0));
        QVERIFY(settled(w));
        auto *raw = w.findChild<RawView *>();
        QCOMPARE_NE(rawPane(w)->source(), &raw->store());
        QCOMPARE(linesOf(rawPane(w)->source()), expected);
        QCOMPARE(raw->lineCount(), expected.size());
        // What is drawn: every row of the pane, one per line here.
        QTRY_COMPARE(rawPane(w)->rowCount(), qint64(expected.size()));
    }

    // A large log: its first lines are painted while the file is still gone through, then its
    // last line at the bottom of the visible pane, all while the other views are still fed.
    void largeLogShowsFirstAndLastLinesWhileFed()
    {
        MainWindow w;
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *bar = w.findChild<ReplayBar *>();
        auto *table = w.findChild<TableView *>();
        LogPane *pane = rawPane(w);
        QVERIFY(w.replayFile(largePath, 0));
        // The heading and the first lines, while the feed runs.
        QVERIFY(pollUntil([&] { return pane->lastPaintedRow() >= 2; }));
        QCOMPARE(pane->source(), bar->index());
        QVERIFY(pane->rowText(0).endsWith(QLatin1String("[TRACEWELL] Replay: large.log")));
        QVERIFY(pane->rowText(1).endsWith(numberedText(0)));
        QVERIFY(w.sessionReplay()->isRunning());
        // The whole file, with the pane following its end.
        QVERIFY(pollUntil([&] { return bar->index()->isComplete(); }));
        QVERIFY(pollUntil([&] {
            return !pane->updatePending() && pane->lastPaintedRow() == pane->rowCount() - 1;
        }));
        QCOMPARE(pane->rowCount(), largeLines + 1);
        QVERIFY(pane->rowText(largeLines).endsWith(numberedText(largeLines - 1)));
        QCOMPARE(w.findChild<RawView *>()->lineCount(), largeLines + 1);
        // The tag monitor and the table are fed behind it, at their own pace.
        QVERIFY(w.sessionReplay()->isRunning());
        QVERIFY(w.sessionReplay()->position() < largeLines);
        QVERIFY(pollUntil(
                [&] { return w.findChild<TagWidget *>()->panel(QStringLiteral("SEQ")); }));
        Q_UNUSED(table);
        w.findChild<QPushButton *>(QStringLiteral("replayCloseButton"))->click();
        // Ended, the views keep what it showed: the raw view too.
        QCOMPARE(pane->source(), bar->index());
        QCOMPARE(pane->rowCount(), largeLines + 1);
    }

    // The raw view's search runs over the index (on a thread of its own, for a file this
    // large) and selects the match.
    void searchFindsALineOfTheIndex()
    {
        MainWindow w;
        w.show();
        auto *bar = w.findChild<ReplayBar *>();
        QVERIFY(w.replayFile(largePath, 0));
        QVERIFY(pollUntil([&] { return bar->index()->isComplete(); }));
        auto *raw = w.findChild<RawView *>();
        QVERIFY(raw->lineCount() > RawView::backgroundSearchLines);
        raw->findChild<QLineEdit *>()->setText(QStringLiteral("line 1234567 uptime"));
        LogPane *pane = rawPane(w);
        QVERIFY(pollUntil([&] { return pane->hasSelection(); }));
        // After the replay's marker.
        QCOMPARE(pane->selectionStart().line, 1234568);
        QVERIFY(pane->selectedText().contains(QLatin1String("line 1234567 uptime")));
        w.findChild<QPushButton *>(QStringLiteral("replayCloseButton"))->click();
    }

    // Stop, while the file is indexed: neither the index nor the feed goes on; the raw view
    // keeps the lines found.
    void stopEndsIndexingAndFeed()
    {
        MainWindow w;
        w.show();
        auto *bar = w.findChild<ReplayBar *>();
        auto *stop = w.findChild<QPushButton *>(QStringLiteral("replayCancelButton"));
        QVERIFY(w.replayFile(largePath, 0));
        QVERIFY(stop->isVisible());
        stop->click();
        QVERIFY(pollUntil([&] { return !bar->index()->isIndexing(); }));
        QVERIFY(bar->index()->wasCancelled());
        QVERIFY(!w.sessionReplay()->isRunning());
        const qint64 count = bar->index()->lineCount();
        QVERIFY(count < largeLines + 1);
        QTest::qWait(100);
        QCOMPARE(bar->index()->lineCount(), count);
        QVERIFY(!stop->isVisible());
        QCOMPARE(bar->stateText(), QStringLiteral("Replay: large.log (cancelled)"));
        QCOMPARE(w.findChild<RawView *>()->lineCount(), count);
    }

    // A paced replay switched to "At once" shows the whole file in the raw view at once.
    void switchingToAtOnceShowsTheWholeFile()
    {
        const QString path = dir.filePath(QStringLiteral("slow.log"));
        QVERIFY(writeFile(path,
                          logStart
                                  + "10:00:00.000  first\n10:10:00.000  second\n"
                                    "10:20:00.000  third\n"));
        MainWindow w;
        w.show();
        auto *raw = w.findChild<RawView *>();
        QVERIFY(w.replayFile(path, 1));
        QVERIFY(pollUntil([&] { return raw->store().lineCount() == 2; }));
        auto *speed = w.findChild<QComboBox *>(QStringLiteral("replaySpeedBox"));
        speed->setCurrentIndex(speed->findData(0));
        QVERIFY(settled(w));
        QCOMPARE(rawPane(w)->source(), w.findChild<ReplayBar *>()->index());
        QCOMPARE(linesOf(rawPane(w)->source()).mid(1),
                 (QStringList{
                         "10:00:00.000|first|", "10:10:00.000|second|", "10:20:00.000|third|"}));
    }

    // The raw view takes lines of its own again after a replay at once: "Clear all", its own
    // Clear, a new connect (whose live lines it shows) and a paced replay (whose lines go into
    // them as before).
    void ownLinesAgain_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Clear all") << 0 << QStringList();
        QTest::newRow("the raw view's Clear") << 1 << QStringList();
        QTest::newRow("a new connect") << 2 << QStringList{"live"};
        QTest::newRow("a paced replay")
                << 3 << QStringList{"[TRACEWELL] Replay: small.log", "replayed"};
    }
    void ownLinesAgain()
    {
        QFETCH(int, action);
        QFETCH(QStringList, expected);
        const QString path = dir.filePath(QStringLiteral("small.log"));
        QVERIFY(writeFile(path, logStart + "09:41:08.512  replayed\n"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.show();
        auto *raw = w.findChild<RawView *>();
        QVERIFY(w.replayFile(path, 0));
        QVERIFY(settled(w));
        QCOMPARE_NE(rawPane(w)->source(), &raw->store());
        QCOMPARE(raw->lineCount(), 2);
        switch (action) {
        case 0:
            w.findChild<QAction *>(QStringLiteral("clearAction"))->trigger();
            break;
        case 1:
            for (QPushButton *button : raw->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Clear"))
                    button->click();
            }
            break;
        case 2: {
            LinkSettings link;
            link.kind = LinkSettings::Tcp;
            link.host = QStringLiteral("127.0.0.1");
            link.port = server.serverPort();
            w.openLink(link);
            QVERIFY(server.waitForNewConnection(testWaitMs));
            server.nextPendingConnection()->write("live\n");
            break;
        }
        default:
            QVERIFY(w.replayFile(path, 100));
        }
        QCOMPARE(rawPane(w)->source(), &raw->store());
        QVERIFY(!w.findChild<ReplayBar *>()->showsIndex());
        QVERIFY(pollUntil([&] { return raw->store().lineCount() == expected.size(); }));
        QStringList shown;
        for (qint64 i = 0; i < raw->store().lineCount(); ++i)
            shown << raw->store().line(i).text;
        QCOMPARE(shown, expected);
    }
};

QTEST_MAIN(tst_ReplayIndex)
#include "tst_replayindex.moc"
