#include "displaybacklog.h"
#include "linkprobe.h"
#include "linksession.h"
#include "linkset.h"
#include "ptypair.h"
#include "serialworker.h"
#include "sessionlogcodec.h"
#include "testwait.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");

// A target on loopback TCP that can go away and come back on the same port.
struct TcpTarget
{
    TcpPeer peer;
    quint16 listenPort = peer.port();

    LinkSettings settings(const QString &logPath = {}) const
    {
        LinkSettings s;
        s.kind = LinkSettings::Tcp;
        s.host = loopback;
        s.port = listenPort;
        s.logPath = logPath;
        return s;
    }
    bool send(const QByteArray &bytes) { return peer.send(bytes); }
    // Written without waiting for the event loop: what fits goes to the kernel at once.
    bool sendNow(const QByteArray &bytes)
    {
        QTcpSocket *s = peer.current();
        return s && s->write(bytes) == bytes.size() && s->flush();
    }
    void stop()
    {
        peer.server.close();
        for (QTcpSocket *s : std::as_const(peer.accepted))
            s->abort();
    }
    bool restart() { return peer.server.listen(QHostAddress::LocalHost, listenPort); }
};

// A target on a pseudo-terminal, reached through a link of its own so that it can be unplugged
// and plugged in again under the same name.
struct PtyTarget
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ttyTarget"));
    std::unique_ptr<PtyPair> pty;

    bool plug()
    {
        pty = std::make_unique<PtyPair>();
        return pty->isValid() && QFile::link(pty->slavePath(), path);
    }
    // The device node goes with the adapter, so no retry reaches another terminal meanwhile.
    void unplug()
    {
        QFile::remove(path);
        pty->closeMaster();
    }
    LinkSettings settings(const QString &logPath = {}) const
    {
        LinkSettings s;
        s.kind = LinkSettings::Serial;
        s.portName = path;
        s.logPath = logPath;
        return s;
    }
    bool send(const QByteArray &bytes) { return pty->write(bytes); }
};

// The window's side of the set: every batch, reported shown at once (as views that queue
// nothing report it) unless told otherwise.
struct Views
{
    explicit Views(LinkSet &set, bool report = true)
    {
        QObject::connect(
                &set, &LinkSet::batchReady, &context, [this, &set, report](const DisplayBatch &b) {
                    batches.append(b);
                    if (report)
                        set.viewsCaughtUp();
                });
    }
    // The received lines of a source, in the order they came.
    QStringList lines(int source) const
    {
        QStringList out;
        for (const DisplayBatch &batch : batches)
            for (const ReceivedLine &item : batch)
                if (item.kind == ReceivedLine::Line && item.source == source)
                    out << item.text;
        return out;
    }
    QList<ReceivedLine> ofKind(ReceivedLine::Kind kind) const
    {
        QList<ReceivedLine> out;
        for (const DisplayBatch &batch : batches)
            for (const ReceivedLine &item : batch)
                if (item.kind == kind)
                    out << item;
        return out;
    }

    QList<DisplayBatch> batches;
    QObject context;
};

QStringList numbered(const QString &prefix, int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << QStringLiteral("%1 %2").arg(prefix).arg(i);
    return out;
}

QByteArray stream(const QStringList &lines)
{
    return (lines.join(u'\n') + u'\n').toUtf8();
}

// The received lines a session log holds.
QStringList loggedLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read %1)").arg(path)};
    QStringList out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const SessionLogCodec::Record record = SessionLogCodec::read(line);
        if (record.kind == SessionLogCodec::Record::Line)
            out << QString::fromUtf8(record.text);
    }
    return out;
}

// Adds both targets' links to the set and waits until both are open; the TCP link first.
bool openBoth(LinkSet &set, TcpTarget &tcp, PtyTarget &pty, const QString &logDir = {})
{
    const auto log = [&](const char *name) {
        return logDir.isEmpty() ? QString() : logDir + u'/' + QLatin1String(name);
    };
    if (!pty.plug() || set.addLink(tcp.settings(log("tcp.log"))) != 0 || !tcp.peer.accept())
        return false;
    if (set.addLink(pty.settings(log("pty.log"))) != 1)
        return false;
    return pollUntil([&] { return set.session(0)->linkOpen() && set.session(1)->linkOpen(); });
}

// Everything of an item that the views can tell apart.
QString describe(const ReceivedLine &item)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
            .arg(item.kind)
            .arg(item.text, item.tag, item.value)
            .arg(item.source)
            .arg(item.readAt)
            .arg(item.time);
}

LinkSettings refusedTcp(quint16 port)
{
    LinkSettings s;
    s.kind = LinkSettings::Tcp;
    s.host = loopback;
    s.port = port;
    return s;
}

} // namespace

// Several targets on one timeline: the links of a set, each with its own session, their lines
// merged in the order they were read, against real loopback TCP and pseudo-terminals.
class tst_LinkSet : public QObject
{
    Q_OBJECT

private slots:
    void twoTargetsMergeInOrderOfReceipt()
    {
        QTemporaryDir logs;
        TcpTarget tcp;
        PtyTarget pty;
        LinkSet set;
        set.start();
        Views views(set);
        QVERIFY(openBoth(set, tcp, pty, logs.path()));

        // Each round the links read in turns, a few milliseconds apart, while the window's
        // thread is busy: their batches reach the set together, and only a merge by the time
        // of reading puts them in the order they came.
        constexpr int rounds = 6;
        constexpr int turns = 4;
        constexpr int perTurn = 25;
        constexpr int perRound = turns * perTurn;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < turns; ++turn) {
                const int from = round * perRound + turn * perTurn;
                QVERIFY(tcp.sendNow(stream(numbered("tcp", from, from + perTurn))));
                QThread::msleep(3);
                QVERIFY(pty.send(stream(numbered("pty", from, from + perTurn))));
                QThread::msleep(3);
            }
            QThread::msleep(50);
            const int total = (round + 1) * perRound;
            QVERIFY(pollUntil([&] {
                return views.lines(0).size() >= total && views.lines(1).size() >= total;
            }));
        }
        QCOMPARE(views.lines(0), numbered("tcp", 0, rounds * perRound));
        QCOMPARE(views.lines(1), numbered("pty", 0, rounds * perRound));

        int mixed = 0;
        for (const DisplayBatch &batch : std::as_const(views.batches)) {
            QSet<int> sources;
            qint64 previous = -1;
            for (const ReceivedLine &item : batch) {
                if (item.kind != ReceivedLine::Line)
                    continue;
                QCOMPARE(item.source, item.text.startsWith(QLatin1String("tcp")) ? 0 : 1);
                QVERIFY(item.readAt > 0);
                QVERIFY2(item.readAt >= previous, qPrintable(item.text));
                previous = item.readAt;
                sources.insert(item.source);
            }
            mixed += sources.size() > 1 ? 1 : 0;
        }
        // The order was checked where it matters: in batches that hold both links' lines.
        QVERIFY(mixed > 0);

        // Each session log holds every line of its own link and nothing else.
        set.shutdown();
        QCOMPARE(loggedLines(logs.filePath("tcp.log")), numbered("tcp", 0, rounds * perRound));
        QCOMPARE(loggedLines(logs.filePath("pty.log")), numbered("pty", 0, rounds * perRound));
    }

    void oneTargetDropsAndReturnsWhileTheOtherFlows_data()
    {
        QTest::addColumn<int>("dropped");
        QTest::newRow("the TCP target stops and restarts") << 0;
        QTest::newRow("the pty is unplugged and plugged in again") << 1;
    }

    void oneTargetDropsAndReturnsWhileTheOtherFlows()
    {
        QFETCH(int, dropped);
        const int other = 1 - dropped;
        TcpTarget tcp;
        PtyTarget pty;
        LinkSet set;
        set.setReconnectInterval(100);
        set.start();
        Views views(set);
        QVERIFY(openBoth(set, tcp, pty));
        LinkSession *down = set.session(dropped);
        QSignalSpy reconnecting(down, &LinkSession::reconnecting);
        QSignalSpy opened(down, &LinkSession::opened);

        // The other target prints a line every 10 ms throughout.
        int sent = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const QByteArray line = stream(numbered("flow", sent, sent + 1));
            ++sent;
            QVERIFY(other == 0 ? tcp.send(line) : pty.send(line));
        });
        ticker.start(10);
        QVERIFY(pollUntil([&] { return views.lines(other).size() >= 5; }));

        if (dropped == 0)
            tcp.stop();
        else
            pty.unplug();
        QVERIFY(pollUntil([&] { return reconnecting.count() >= 2; }));
        const qsizetype beforeOutage = views.lines(other).size();
        QVERIFY(pollUntil([&] { return views.lines(other).size() >= beforeOutage + 10; }));
        QVERIFY(!down->linkOpen());
        QVERIFY(down->linkInUse());
        QVERIFY(set.session(other)->linkOpen());
        QCOMPARE(set.slotsInUse(), (QList<int>{0, 1}));

        if (dropped == 0) {
            QVERIFY(tcp.restart());
            QVERIFY(tcp.peer.accept());
        } else {
            QVERIFY(pty.plug());
        }
        QVERIFY(pollUntil([&] { return opened.count() == 1; }));
        QVERIFY(dropped == 0 ? tcp.send("back\n") : pty.send("back\n"));
        QVERIFY(pollUntil([&] { return views.lines(dropped).contains(QStringLiteral("back")); }));
        ticker.stop();
        QVERIFY(pollUntil([&] { return views.lines(other).size() == sent; }));
        QCOMPARE(views.lines(other), numbered("flow", 0, sent));

        // The markers of the drop and the return are the dropped link's.
        QStringList notices;
        for (const ReceivedLine &item : views.ofKind(ReceivedLine::Notice)) {
            QCOMPARE(item.source, dropped);
            QVERIFY(item.readAt > 0);
            notices << item.text.section(u' ', 0, 1);
        }
        QCOMPARE(notices, (QStringList{"link lost:", "link back"}));
    }

    void writeReachesOnlyTheChosenLink_data()
    {
        QTest::addColumn<int>("slot");
        QTest::newRow("to the TCP target") << 0;
        QTest::newRow("to the pty") << 1;
    }

    void writeReachesOnlyTheChosenLink()
    {
        QFETCH(int, slot);
        TcpTarget tcp;
        PtyTarget pty;
        LinkSet set;
        set.start();
        Views views(set);
        QVERIFY(openBoth(set, tcp, pty));
        QTcpSocket *tcpEnd = tcp.peer.current();

        set.write(slot, "reset\r\n", true);
        if (slot == 0) {
            QVERIFY(pollUntil([&] { return tcpEnd->bytesAvailable() >= 7; }));
            QCOMPARE(tcpEnd->readAll(), QByteArray("reset\r\n"));
            QCOMPARE(pty.pty->read(1, 300), QByteArray());
        } else {
            QCOMPARE(pty.pty->read(7, testWaitMs), QByteArray("reset\r\n"));
            QTest::qWait(300);
            QCOMPARE(tcpEnd->bytesAvailable(), 0);
        }
        // Its marker stands among that link's lines.
        QVERIFY(pollUntil([&] { return !views.ofKind(ReceivedLine::Sent).isEmpty(); }));
        const QList<ReceivedLine> sentMarkers = views.ofKind(ReceivedLine::Sent);
        QCOMPARE(sentMarkers.size(), 1);
        QCOMPARE(sentMarkers.first().source, slot);
        QVERIFY(sentMarkers.first().readAt > 0);
    }

    // Links that are retried are in use: no target needs to answer.
    void slotsNamesAndColours()
    {
        LinkSet set;
        QSignalSpy created(&set, &LinkSet::sessionCreated);
        set.start();
        QVERIFY(set.session(0));
        QVERIFY(!set.session(1));
        QCOMPARE(created.count(), 1);
        QCOMPARE(set.newestSlot(), -1);
        QCOMPARE(set.labels().size(), LinkSet::maxLinks);
        QVERIFY(!namesSources(set.labels()));

        QSignalSpy changed(&set, &LinkSet::linksChanged);
        const quint16 port = refusingPort();
        const LinkSettings tcp = refusedTcp(port);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
        QTemporaryDir dir;
        LinkSettings serial;
        serial.portName = dir.filePath(QStringLiteral("ttyACM7"));
        QCOMPARE(set.addLink(tcp), 0);
        QCOMPARE(set.addLink(tcp, QStringLiteral("second")), 1);
        QCOMPARE(set.addLink(serial), 2);
        QCOMPARE(set.addLink(tcp), 3);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(set.addLink(tcp), -1);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(set.slotsInUse(), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(set.newestSlot(), 3);
        const QStringList names{address, "second", "ttyACM7", address};
        for (int slot = 0; slot < LinkSet::maxLinks; ++slot) {
            QCOMPARE(set.labels().at(slot).name, names.at(slot));
            QCOMPARE(set.labels().at(slot).colour, LinkSet::defaultColour(slot));
            QCOMPARE(set.session(slot)->source(), slot);
        }
        QVERIFY(namesSources(set.labels()));
        QCOMPARE(created.count(), 4);
        for (int i = 0; i < created.count(); ++i) {
            QCOMPARE(created.at(i).at(0).toInt(), i);
            QCOMPARE(created.at(i).at(1).value<LinkSession *>(), set.session(i));
        }

        // Closing one leaves the others; its name stays until the views forget it.
        set.closeLink(1);
        QCOMPARE(changed.count(), 5);
        QCOMPARE(set.slotsInUse(), (QList<int>{0, 2, 3}));
        QCOMPARE(set.name(1), QStringLiteral("second"));
        QCOMPARE(set.newestSlot(), 3);
        // The lowest free slot is taken again, with its own session kept for reuse.
        LinkSession *reused = set.session(1);
        QCOMPARE(set.addLink(tcp), 1);
        QCOMPARE(set.session(1), reused);
        QCOMPARE(set.name(1), address);
        QCOMPARE(set.newestSlot(), 1);
        QCOMPARE(created.count(), 4);

        set.closeLink(0);
        set.closeLink(3);
        set.setName(2, QStringLiteral("board"));
        set.setColour(2, 0x123456);
        const int before = int(changed.count());
        set.setName(2, QStringLiteral("board"));
        set.setColour(2, 0x123456);
        QCOMPARE(changed.count(), before);
        set.forgetUnused();
        QCOMPARE(changed.count(), before + 1);
        const SourceLabels labels = set.labels();
        QVERIFY(labels.at(0).name.isEmpty());
        QCOMPARE(labels.at(1).name, address);
        QCOMPARE(labels.at(2).name, QStringLiteral("board"));
        QCOMPARE(labels.at(2).colour, 0x123456u);
        QVERIFY(labels.at(3).name.isEmpty());
        // Slot 0 is free once its link has ended.
        QCOMPARE(set.addLink(tcp, QStringLiteral("again")), 0);
        QCOMPARE(set.name(0), QStringLiteral("again"));

        // One link in place of all.
        set.openLink(serial, QStringLiteral("main"));
        QCOMPARE(set.slotsInUse(), QList<int>{0});
        QCOMPARE(set.name(0), QStringLiteral("main"));
        QCOMPARE(set.session(0)->settings().portName, serial.portName);
        QCOMPARE(set.newestSlot(), 0);
        set.openLink(tcp);
        QCOMPARE(set.name(0), address);
        set.closeAll();
        QVERIFY(set.slotsInUse().isEmpty());
        QVERIFY(!set.anyInUse());
    }

    void defaultName_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("name");
        QTest::newRow("USB adapter") << false << "/dev/ttyUSB0"
                                     << "ttyUSB0";
        QTest::newRow("through a link") << false << "/tmp/x/ttyTarget"
                                        << "ttyTarget";
        QTest::newRow("a bare name") << false << "ttyS1"
                                     << "ttyS1";
        QTest::newRow("pseudo-terminal") << false << "/dev/pts/3"
                                         << "pts/3";
        QTest::newRow("TCP") << true << "127.0.0.1"
                             << "127.0.0.1:1234";
    }

    void defaultName()
    {
        QFETCH(bool, tcp);
        QFETCH(QString, target);
        QFETCH(QString, name);
        LinkSettings settings;
        if (tcp) {
            settings = refusedTcp(1234);
            settings.host = target;
        } else {
            settings.portName = target;
        }
        QCOMPARE(LinkSet::defaultName(settings), name);
    }

    void settingsReachSessionsMadeLater_data()
    {
        QTest::addColumn<bool>("forThisRun");
        QTest::newRow("auto-reconnect switched off") << false;
        QTest::newRow("auto-reconnect off for this run") << true;
    }

    void settingsReachSessionsMadeLater()
    {
        QFETCH(bool, forThisRun);
        LinkSet set;
        set.start();
        set.setReconnectInterval(150);
        if (forThisRun)
            set.startWithoutAutoReconnect();
        else
            set.setAutoReconnect(false);
        const LinkSettings refused = refusedTcp(refusingPort());
        QCOMPARE(set.addLink(refused), 0);
        QCOMPARE(set.addLink(refused), 1);
        LinkSession *later = set.session(1);
        QSignalSpy errors(later, &LinkSession::errorOccurred);
        QSignalSpy reconnecting(later, &LinkSession::reconnecting);
        QVERIFY(!later->autoReconnect());
        QCOMPARE(later->rememberedAutoReconnect(), forThisRun);
        QCOMPARE(later->reconnectInterval(), 150);
        // Its worker has it too: the refusal is reported, not retried.
        QVERIFY(errors.wait(testWaitMs));
        QTest::qWait(500);
        QCOMPARE(reconnecting.count(), 0);
        // The window has shown the error: the link has ended, and the set says so.
        QSignalSpy changed(&set, &LinkSet::linksChanged);
        later->errorShown();
        QCOMPARE(set.slotsInUse(), QList<int>{0});
        QCOMPARE(changed.count(), 1);

        // Switched on again, for every session.
        set.setAutoReconnect(true);
        QVERIFY(set.session(0)->autoReconnect());
        QVERIFY(later->autoReconnect());
    }

    // With one link the set is no step of its own: the window gets the session's batches, at
    // once and unchanged, as it did from the session alone.
    void oneLinkPassesBatchesThrough()
    {
        TcpTarget tcp;
        LinkSet set;
        set.start();
        Views views(set);
        LinkSession *session = set.session(0);
        QList<DisplayBatch> fromSession;
        QList<qsizetype> shownBySet;
        QObject::connect(session, &LinkSession::batchReady, [&](const DisplayBatch &batch) {
            fromSession << batch;
            // The set's receiver ran first: it has handed the batch on already.
            shownBySet << views.batches.size();
        });
        set.openLink(tcp.settings());
        QVERIFY(tcp.peer.accept());
        QVERIFY(pollUntil([&] { return session->linkOpen(); }));

        const int lines = 3 * int(DisplayBacklog::batchLines) + 7;
        QVERIFY(tcp.send("\x1b[2J" + stream(numbered("line", 0, lines))));
        set.write(0, "hi", true);
        QVERIFY(pollUntil([&] {
            return views.lines(0).size() == lines && !views.ofKind(ReceivedLine::Sent).isEmpty();
        }));
        tcp.stop();
        QVERIFY(pollUntil([&] { return !views.ofKind(ReceivedLine::Notice).isEmpty(); }));

        QCOMPARE(views.batches.size(), fromSession.size());
        QVERIFY(views.batches.size() > 2);
        for (qsizetype i = 0; i < fromSession.size(); ++i) {
            QCOMPARE(shownBySet.at(i), i + 1);
            QCOMPARE(views.batches.at(i).size(), fromSession.at(i).size());
            for (qsizetype j = 0; j < fromSession.at(i).size(); ++j)
                QCOMPARE(describe(views.batches.at(i).at(j)), describe(fromSession.at(i).at(j)));
        }
    }

    // Each session holds back what its views have not reported shown; a batch still waiting
    // to be merged has not reached them and is not reported.
    void backPressureIsEachLinksOwn()
    {
        TcpTarget first;
        TcpTarget second;
        LinkSet set;
        set.start();
        Views views(set, false);
        QCOMPARE(set.addLink(first.settings()), 0);
        QVERIFY(first.peer.accept());
        QCOMPARE(set.addLink(second.settings()), 1);
        QVERIFY(second.peer.accept());
        QVERIFY(pollUntil(
                [&] { return set.session(0)->linkOpen() && set.session(1)->linkOpen(); }));

        const int lines = 8 * int(DisplayBacklog::batchLines);
        QVERIFY(first.sendNow(stream(numbered("a", 0, lines))));
        QVERIFY(second.sendNow(stream(numbered("b", 0, lines))));
        QVERIFY(pollUntil([&] {
            return set.session(0)->worker()->linesReceived() == quint64(lines)
                   && set.session(1)->worker()->linesReceived() == quint64(lines);
        }));
        QTest::qWait(300);
        // Nothing reported shown: neither link sent more than it may have out.
        for (int slot = 0; slot < 2; ++slot) {
            QCOMPARE(set.session(slot)->batchesInViews(), DisplayBacklog::batchesInFlight);
            QVERIFY(views.lines(slot).size()
                    <= DisplayBacklog::batchesInFlight * DisplayBacklog::batchLines);
        }

        // The views report while a batch of the second link waits for the merge: that batch
        // stays counted.
        int heldLeast = std::numeric_limits<int>::max();
        LinkSession *watched = set.session(1);
        QObject::connect(watched, &LinkSession::batchReady, [&] {
            set.viewsCaughtUp();
            heldLeast = std::min(heldLeast, watched->batchesInViews());
        });
        // Reported shown, every line of both arrives.
        QVERIFY(pollUntil([&] {
            set.viewsCaughtUp();
            return views.lines(0).size() == lines && views.lines(1).size() == lines;
        }));
        QCOMPARE(heldLeast, 1);
        QCOMPARE(views.lines(0), numbered("a", 0, lines));
        QCOMPARE(views.lines(1), numbered("b", 0, lines));
    }

    void shutdownEndsEverySession()
    {
        LinkSet set;
        set.start();
        const LinkSettings refused = refusedTcp(refusingPort());
        QCOMPARE(set.addLink(refused), 0);
        QCOMPARE(set.addLink(refused), 1);
        QPointer<const SerialWorker> first = set.session(0)->worker();
        QPointer<const SerialWorker> second = set.session(1)->worker();
        QVERIFY(first && second);

        set.shutdown();
        QVERIFY(!set.session(0)->worker());
        QVERIFY(!set.session(1)->worker());
        // Deleted on their own threads as those finished.
        QVERIFY(pollUntil([&] { return !first && !second; }));
        set.shutdown();
        QCOMPARE(set.addLink(refused), -1);
    }
};

QTEST_GUILESS_MAIN(tst_LinkSet)
#include "tst_linkset.moc"
