/*
 * Drives a SerialWorker through opening, losing, retrying and closing serial and TCP links, and
 * compares the signals it emits with exact expected sequences. A LinkRecorder attached before the
 * link is opened collects those signals, while pseudo-terminal and socket helpers play the far end
 * and cause the drops. Except in the last test the worker shares the test's thread, so its timers
 * and sockets advance while the test processes events, which the QTRY macros and qWait do. Serial
 * opens report their result before the call returns and are checked at once; TCP results are
 * waited for. Checks that something does not happen wait several retry intervals and then compare
 * again.
 */
#include "floodpeer.h"
#include "heldpty.h"
#include "linkprobe.h"
#include "ptypair.h"
#include "serialworker.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/resource.h>

namespace {

// The expected error and retry texts below spell out this same numeric address, so the two have to
// change together.
const QString loopback = QStringLiteral("127.0.0.1");

// Opens with fixed 8N1 settings, since the tests vary the path and not the line parameters. The
// result is signalled before this returns, so callers compare the recorded events directly
// afterwards, without waiting.
void openSerial(SerialWorker &w, const QString &path)
{
    w.openPort(path,
               115200,
               QSerialPort::Data8,
               QSerialPort::NoParity,
               QSerialPort::OneStop,
               QSerialPort::NoFlowControl);
}

// Adds user and system time of the whole process, all threads included. With 1.25 s of user and
// 0.50 s of system time the seconds sum to 1 and the microseconds to 750000, which gives 1.75. A
// single reading means little; callers subtract two of them.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Builds the expected retry events with both ends included: attempts(1, 3) gives reconnecting:1,
// reconnecting:2 and reconnecting:3. The list is empty when from is greater than to.
QStringList attempts(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QStringLiteral("reconnecting:%1").arg(n);
    return out;
}

} // namespace

// The link state machine against real pseudo-terminals and loopback TCP servers, with the
// worker on the test thread (and once on a thread of its own, as the program runs it).
class tst_SerialWorker : public QObject
{
    Q_OBJECT

private slots:
    // Takes one link through a drop, failed retries, a return on a different pseudo-terminal and a
    // second drop. The worker is given a symbolic link rather than the slave path, so the test can
    // make the device vanish and come back under the same name although the terminal behind it
    // changes.
    void ptyDropRetriesUntilThePortIsBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyTarget"));
        auto first = std::make_unique<PtyPair>();
        QVERIFY(first->isValid());
        QVERIFY(QFile::link(first->slavePath(), link));

        SerialWorker w;
        w.setReconnectInterval(150);
        // Has to exist before the port is opened, because opened is emitted during that call and a
        // recorder connected later would miss it.
        LinkRecorder rec(&w);
        openSerial(w, link);
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});
        QVERIFY(first->write("before\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"before"}, testWaitMs);

        // Unplugging removes the device node, so no retry can reach a pseudo-terminal that
        // another process is given under the same number meanwhile.
        QVERIFY(QFile::remove(link));
        first->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:3")) == 1, testWaitMs);
        // Exactly one closed precedes the attempts, and no error is mixed in: while retries are
        // running, a failed attempt goes to the retry list instead.
        QCOMPARE(rec.linkEvents(), (QStringList{"opened", "closed"} + attempts(1, 3)));

        PtyPair second;
        QVERIFY(QFile::link(second.slavePath(), link));
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 2, testWaitMs);
        QCOMPARE(rec.count(QStringLiteral("error:")), 0);
        QVERIFY(second.write("after\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, (QStringList{"before", "after"}), testWaitMs);
        // Markers for the drop and the return, none for the first connection; in between the
        // reason of every failed attempt.
        const QStringList notices = rec.events.filter(QRegularExpression("^(notice|line):"));
        // The four entries are the line before the drop, the loss notice, the return notice and
        // the line after it. A notice for the first connection or for each failed attempt would
        // make the list longer.
        QCOMPARE(notices.size(), 4);
        QCOMPARE(notices.mid(0, 2),
                 (QStringList{"line:before", "notice:link lost: the device was closed"}));
        // The third attempt was announced before the device came back, so the count in the notice
        // cannot be below three.
        QVERIFY2(QRegularExpression("^notice:link back after [3-9]\\d* attempts$")
                         .match(notices.at(2))
                         .hasMatch(),
                 qPrintable(notices.at(2)));
        QCOMPARE(notices.at(3), QStringLiteral("line:after"));
        // By the third announcement there are at least three reasons: the drop itself and the
        // failures of attempts one and two.
        QVERIFY(rec.retryList.size() >= 3);
        QCOMPARE(rec.retryList.first(), link + QStringLiteral(": The device was closed"));
        // The first entry is the drop and was compared above. The others carry a system error text
        // that is not fixed here, so the check asks for the path, a colon and a space, and at
        // least one character after them.
        for (const QString &reason : rec.retryList.mid(1))
            QVERIFY2(reason.startsWith(link + QStringLiteral(": "))
                             && reason.size() > link.size() + 2,
                     qPrintable(reason));

        // Starts a fresh record for the second drop. The attempts must count from 1 again, which
        // shows that the successful return reset the counter.
        rec.clear();
        QVERIFY(QFile::remove(link));
        second.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:2")) == 1, testWaitMs);
        QCOMPARE(rec.linkEvents(), (QStringList{"closed"} + attempts(1, 2)));
        w.closePort();
    }

    // With auto-reconnect off a drop ends the link: closed comes first, then one error that names
    // the path, and no reason is put on the retry list.
    void ptyDropWithoutAutoReconnectReportsAndStops()
    {
        PtyPair pty;
        SerialWorker w;
        w.setAutoReconnect(false);
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        openSerial(w, pty.slavePath());
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});

        pty.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents().size(), 3, testWaitMs);
        // A hang-up says the device closed, not which terminal call failed on it.
        QCOMPARE(rec.linkEvents(),
                 (QStringList{
                         "opened",
                         "closed",
                         QStringLiteral("error:%1: The device was closed").arg(pty.slavePath())}));
        // Five times the retry interval, long enough for a retry that was wrongly scheduled to
        // show up as a fourth event.
        QTest::qWait(500);
        QCOMPARE(rec.linkEvents().size(), 3);
        QVERIFY(rec.retryList.isEmpty());
    }

    // A hung-up terminal keeps reporting itself as ready, so a worker that went on watching the
    // descriptor would spin until the first retry. The test measures processor time over that wait
    // to show that the descriptor is let go of.
    void ptyHangUpIsADropWithTheCpuIdle()
    {
        PtyPair pty;
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyEmulator"));
        QVERIFY(QFile::link(pty.slavePath(), link));
        SerialWorker w;
        // Long enough to give a meaningful measurement: the span from the hang-up to the first
        // attempt is the window in which a busy loop would show.
        w.setReconnectInterval(800);
        LinkRecorder rec(&w);
        openSerial(w, link);
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});

        QElapsedTimer wall;
        const double cpuBefore = cpuSeconds();
        wall.start();
        QVERIFY(QFile::remove(link));
        pty.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:1")) == 1, testWaitMs);
        const double cpu = cpuSeconds() - cpuBefore;
        const double elapsed = double(wall.elapsed()) / 1000.0;

        // The attempt may come only after the interval of 0.8 s; 0.7 leaves room for timer
        // inaccuracy. This also proves that reconnecting:1 is announced when the attempt is made
        // and not when the link drops.
        QVERIFY2(elapsed >= 0.7, qPrintable(QString::number(elapsed)));
        // The bound scales with the measured time: a wait of 0.8 s allows less than 0.16 s of
        // processor time, while a spinning loop would use close to the whole 0.8 s.
        QVERIFY2(cpu < 0.2 * elapsed,
                 qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(elapsed)));
        // Looks at the first three events and leaves out whatever later attempts may have added.
        QCOMPARE(rec.linkEvents().mid(0, 3), (QStringList{"opened", "closed", "reconnecting:1"}));
        w.closePort();
    }

    void firstOpenOfAMissingDevice_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::newRow("auto-reconnect on retries silently") << true;
        QTest::newRow("auto-reconnect off stops") << false;
    }

    // The first failure is reported as an error in both rows, before the open call returns. With
    // auto-reconnect on, the attempts that follow add no further errors, so the events after the
    // first are purely the numbered announcements.
    void firstOpenOfAMissingDevice()
    {
        QFETCH(bool, autoReconnect);
        const QString path = QStringLiteral("/nonexistent-tracewell-dir/ttyMissing");
        SerialWorker w;
        w.setAutoReconnect(autoReconnect);
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        openSerial(w, path);
        QCOMPARE(rec.events.size(), 1);
        const QString prefix = QStringLiteral("error:Cannot open %1: ").arg(path);
        // The size check makes sure a reason follows the prefix; its wording comes from the system
        // and is not compared.
        QVERIFY2(rec.events.at(0).startsWith(prefix) && rec.events.at(0).size() > prefix.size(),
                 qPrintable(rec.events.at(0)));

        if (autoReconnect) {
            QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:3")) == 1, testWaitMs);
            QCOMPARE(rec.events.mid(1), attempts(1, 3));
        } else {
            QTest::qWait(500);
            QCOMPARE(rec.events.size(), 1);
        }
        w.closePort();
    }

    void refusedTcpConnection_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::newRow("auto-reconnect on retries each interval") << true;
        QTest::newRow("auto-reconnect off reports once") << false;
    }

    // Differs from a missing serial device: with auto-reconnect on, even the first refusal is not
    // an error event, so the record starts directly with reconnecting:1. With it off the refusal
    // is the single error.
    void refusedTcpConnection()
    {
        QFETCH(bool, autoReconnect);
        SerialWorker w;
        w.setAutoReconnect(autoReconnect);
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        const quint16 port = refusingPort();
        const QString refused = QStringLiteral("127.0.0.1:%1: Connection refused").arg(port);
        w.openNetwork(loopback, port);
        if (autoReconnect) {
            QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:4")) == 1, testWaitMs);
            QCOMPARE(rec.events.mid(0, 4), attempts(1, 4));
            // When attempt 4 is announced, four refusals lie behind it: the first connection and
            // attempts 1 to 3.
            QVERIFY(rec.retryList.size() >= 4);
            // Builds a list of the same length filled with the expected text, so every recorded
            // reason has to match it in full.
            QCOMPARE(rec.retryList, QStringList(rec.retryList.size(), refused));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 1, testWaitMs);
            QCOMPARE(rec.events, QStringList{QStringLiteral("error:") + refused});
            QTest::qWait(400);
            QCOMPARE(rec.events.size(), 1);
            QVERIFY(rec.retryList.isEmpty());
        }
        w.closePort();
    }

    void peerClosesTcp_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::newRow("auto-reconnect on") << true;
        QTest::newRow("auto-reconnect off") << false;
    }

    // The peer closes the connection but its server goes on listening. That lets the first retry
    // succeed in one row, and in the other makes an unwanted reconnect visible as a pending
    // connection.
    void peerClosesTcp()
    {
        QFETCH(bool, autoReconnect);
        TcpPeer peer;
        SerialWorker w;
        w.setAutoReconnect(autoReconnect);
        w.setReconnectInterval(150);
        LinkRecorder rec(&w);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);

        peer.current()->disconnectFromHost();
        if (autoReconnect) {
            // Takes the connection made by the retry. From here on the peer sends on this new
            // socket, so the line below proves that the second link delivers data.
            QVERIFY(peer.accept());
            QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(),
                                      (QStringList{"opened", "closed", "reconnecting:1", "opened"}),
                                      testWaitMs);
            QVERIFY(peer.send("back\n"));
            QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"back"}, testWaitMs);
            // The singular form belongs to the expected text: one attempt reads 1 attempt, while
            // several read attempts.
            QCOMPARE(rec.events.filter(QStringLiteral("notice:")),
                     (QStringList{"notice:link lost: the remote host closed the connection",
                                  "notice:link back after 1 attempt"}));
        } else {
            // Here the error comes before closed, the reverse of the serial hang-up, where closed
            // comes first. Code that relies on the order of the two has to treat the kinds of link
            // separately.
            QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents().size(), 3, testWaitMs);
            QCOMPARE(rec.linkEvents().at(1),
                     QStringLiteral("error:127.0.0.1:%1: The remote host closed the connection")
                             .arg(peer.port()));
            QCOMPARE(rec.linkEvents().at(2), QStringLiteral("closed"));
            QCOMPARE(rec.events.filter(QStringLiteral("notice:")),
                     QStringList{"notice:link lost: the remote host closed the connection"});
            QTest::qWait(500);
            QCOMPARE(rec.linkEvents().size(), 3);
            QVERIFY(!peer.server.hasPendingConnections());
        }
        w.closePort();
    }

    // Data and close reach the worker nearly together. Both lines must still be delivered, so the
    // worker has to empty the socket before it gives up the link.
    void linesSentJustBeforeThePeerClosesStillArrive()
    {
        TcpPeer peer;
        SerialWorker w;
        w.setAutoReconnect(false);
        LinkRecorder rec(&w);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        peer.current()->write("last words\nok\n");
        peer.current()->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, (QStringList{"last words", "ok"}), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("closed")), 1, testWaitMs);
    }

    // A peer that sends megabytes and closes at once leaves most of them in the socket when
    // the drop is noticed; they are read over several passes while the window goes on taking
    // batches. Every line still arrives, in order and before the drop, and the drop is handled
    // once; with auto-reconnect on the link comes back afterwards.
    void aDroppedSocketsRestArrivesBeforeTheDrop_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::newRow("auto-reconnect off") << false;
        QTest::newRow("auto-reconnect on") << true;
    }

    // Besides order and completeness this checks the display path: batches are acknowledged one by
    // one, and each line must end up either in a batch or in the count of lines not shown.
    void aDroppedSocketsRestArrivesBeforeTheDrop()
    {
        QFETCH(bool, autoReconnect);
        TcpPeer peer;
        SerialWorker w;
        w.setAutoReconnect(autoReconnect);
        w.setReconnectInterval(150);
        LinkRecorder rec(&w);
        // Reported shown as the window reports, through a queued call.
        qint64 shown = 0;
        qint64 notShown = 0;
        // The worker is also the context object and lives on this thread, so the lambda runs
        // directly inside the emission. Acknowledging right there would call back into the worker
        // in the middle of its own signal; the queued call puts it off to the next pass of the
        // event loop.
        connect(&w, &SerialWorker::batchReady, &w, [&](const DisplayBatch &batch) {
            for (const ReceivedLine &item : batch) {
                shown += item.kind == ReceivedLine::Line ? 1 : 0;
                notShown += item.kind == ReceivedLine::NotShown ? item.notShown : 0;
            }
            QMetaObject::invokeMethod(
                    &w, [&w] { w.batchesShown(1); }, Qt::QueuedConnection);
        });
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);

        const int total = 400000; // about 4.6 MB
        QByteArray text;
        for (int i = 0; i < total; ++i)
            text += "line " + QByteArray::number(i) + "\n";
        QTcpSocket *sender = peer.current();
        sender->write(text);
        // The worker's socket takes a megabyte at a time, so the sender gets rid of its text
        // only while the worker reads; the close follows at once, behind what the kernel and
        // the worker's socket still hold.
        QTRY_COMPARE_WITH_TIMEOUT(sender->bytesToWrite(), qint64(0), testWaitMs);
        sender->disconnectFromHost();
        // Waits for the first closed and then checks the lines without processing further events,
        // so a line delivered after the drop would be missing from the count below.
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("closed")) >= 1, testWaitMs);
        QCOMPARE(rec.lineList.size(), qsizetype(total));
        // First, middle and last line are enough together with the total: a lost, repeated or
        // swapped block would shift at least one of them or change the count in most cases.
        for (int i : {0, total / 2, total - 1})
            QCOMPARE(rec.lineList.at(i), QStringLiteral("line %1").arg(i));
        const qsizetype lastLine
                = rec.events.lastIndexOf(QStringLiteral("line:line %1").arg(total - 1));
        // The events list keeps lines and link changes in one sequence, so comparing positions
        // proves that the last line was signalled before the drop.
        QVERIFY(lastLine < rec.events.indexOf(QStringLiteral("closed")));
        QCOMPARE(rec.events.filter(QStringLiteral("notice:link lost")).size(), 1);
        if (autoReconnect) {
            QVERIFY(peer.accept());
            QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(),
                                      (QStringList{"opened", "closed", "reconnecting:1", "opened"}),
                                      testWaitMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents().size(), 3, testWaitMs);
            QCOMPARE(rec.linkEvents().at(2), QStringLiteral("closed"));
        }
        // What the window was handed and what it was told it missed add up to every line.
        QTRY_COMPARE_WITH_TIMEOUT(shown + notShown, qint64(total), testWaitMs);
        w.closePort();
    }

    void closePortWhileWaitingStopsTheRetries_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("serial") << false;
        QTest::newRow("network") << true;
    }

    // Covers a close in the pause between two attempts, when no device is open and just the retry
    // timer is pending.
    void closePortWhileWaitingStopsTheRetries()
    {
        QFETCH(bool, network);
        SerialWorker w;
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        if (network)
            w.openNetwork(loopback, refusingPort());
        else
            openSerial(w, QStringLiteral("/nonexistent-tracewell-dir/ttyMissing"));
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:1")) == 1, testWaitMs);
        // Lets what still belongs to the first attempt arrive before the events are counted. It is
        // well short of the 100 ms interval, so the next attempt is not yet due when closePort is
        // called.
        QTest::qWait(20);
        const int before = rec.events.size();
        w.closePort();
        QTest::qWait(500);
        QCOMPARE(rec.events.mid(before), QStringList());
    }

    void switchingAutoReconnectOffStopsTheRetriesAtOnce_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("wasOpen");
        QTest::newRow("serial drop") << false << true;
        QTest::newRow("serial port missing from the start") << false << false;
        QTest::newRow("tcp drop") << true << true;
        QTest::newRow("tcp refused from the start") << true << false;
    }

    // Turning the option off must cancel a retry that is already pending, not merely prevent later
    // ones. The four rows cross the kind of link with whether it had ever been open, since a drop
    // and a failed first open lead into the retries by different ways.
    void switchingAutoReconnectOffStopsTheRetriesAtOnce()
    {
        QFETCH(bool, network);
        QFETCH(bool, wasOpen);
        constexpr int interval = 100;
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("retried.log"));
        auto peer = std::make_unique<TcpPeer>();
        const quint16 port = wasOpen ? peer->port() : refusingPort();
        PtyPair pty;
        SerialWorker w;
        w.setReconnectInterval(interval);
        LinkRecorder rec(&w);
        w.setLogFile(log);
        if (network)
            w.openNetwork(loopback, port);
        else
            openSerial(w,
                       wasOpen ? pty.slavePath() : QStringLiteral("/nonexistent-tracewell/tty0"));
        if (wasOpen) {
            if (network)
                QVERIFY(peer->accept());
            QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
            // Destroying the whole peer also ends its server, so the retries cannot find anything
            // listening on the port.
            if (network)
                peer.reset();
            else
                pty.closeMaster();
        }
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("reconnecting:2")) == 1, testWaitMs);

        w.setAutoReconnect(false);
        // Taken after the switch, so the comparison covers what happens later and makes no claim
        // about events emitted by the call itself.
        const QStringList stopped = rec.events;
        QTest::qWait(5 * interval);
        QCOMPARE(rec.events, stopped);
        QCOMPARE(rec.count(QStringLiteral("opened")), wasOpen ? 1 : 0);
        // The retried link has ended for good, and so has its session log.
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A file that ends in a newline splits into one extra empty piece: a, newline, b, newline
        // gives a, b and an empty array. The last real line is therefore the one before the end,
        // and at least two pieces are needed to index it.
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.size() >= 2);
        QVERIFY2(lines.at(lines.size() - 2).startsWith("--- Session ended: "),
                 lines.at(lines.size() - 2).constData());
        QCOMPARE(lines.last(), QByteArray());
    }

    // Pseudo-terminal numbers are reused: after a drop the path the link was opened on can lead
    // to another program's terminal. A symbolic link pointed elsewhere stands for that here.
    void reconnectAttachesOnlyToTheProgramThatHeldTheTerminal()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyEmulator"));
        auto emulator = std::make_unique<HeldPty>();
        QVERIFY(emulator->isValid());
        QVERIFY(QFile::link(emulator->slavePath(), link));
        SerialWorker w;
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        openSerial(w, link);
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});

        emulator->kill();
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("closed")), 1, testWaitMs);
        HeldPty stranger(
                {QStringLiteral("tail"), QStringLiteral("-f"), QStringLiteral("/dev/null")});
        QVERIFY(stranger.isValid());
        // No events are processed between removing and recreating the link, so the worker on this
        // thread cannot make an attempt while the path is missing.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(stranger.slavePath(), link));
        const QString refusal = QStringLiteral("%1: %2 is now held by another program, tail -f "
                                               "/dev/null, not by sleep 600 as when it was opened")
                                        .arg(link, stranger.slavePath());
        // Seeing the refusal three times shows that it does not end the retries: the worker goes
        // on looking until the right program is back.
        QTRY_VERIFY_WITH_TIMEOUT(rec.retryList.count(refusal) >= 3, testWaitMs);
        QCOMPARE(rec.count(QStringLiteral("opened")), 1);

        HeldPty restarted;
        QVERIFY(restarted.isValid());
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(restarted.slavePath(), link));
        // The second opened comes from a retry the worker makes by itself; the test does not call
        // an open function again.
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 2, testWaitMs);
        QCOMPARE(rec.count(QStringLiteral("error:")), 0);
        QCOMPARE(rec.events.filter(QStringLiteral("notice:link back after ")).size(), 1);
        w.closePort();
    }

    void controllingTerminalIsNeverOpened_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("first open") << false;
        QTest::newRow("reconnect to the same program") << true;
    }

    // A terminal that controls a running session must be refused both on a first open and on a
    // retry. In the retry row both terminals are held by the same command, so the comparison of
    // programs alone would let the second one through.
    void controllingTerminalIsNeverOpened()
    {
        QFETCH(bool, reconnect);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyTarget"));
        auto first = std::make_unique<HeldPty>();
        HeldPty shell({QStringLiteral("sleep"), QStringLiteral("600")}, true);
        QVERIFY(first->isValid() && shell.isValid());
        SerialWorker w;
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        // Stops right after the opening bracket because the process number differs from run to
        // run; the checks compare beginnings for that reason.
        const QString refusal = QStringLiteral("%1 is the controlling terminal of sleep (PID ")
                                        .arg(shell.slavePath());
        if (!reconnect) {
            w.setAutoReconnect(false);
            openSerial(w, shell.slavePath());
            QCOMPARE(rec.events.size(), 1);
            // The path shows up twice in the full text, once from the error prefix and once from
            // the refusal that follows it.
            const QString prefix = QStringLiteral("error:Cannot open %1: ").arg(shell.slavePath());
            QVERIFY2(rec.events.at(0).startsWith(prefix + refusal), qPrintable(rec.events.at(0)));
            return;
        }
        QVERIFY(QFile::link(first->slavePath(), link));
        openSerial(w, link);
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});
        first->kill();
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("closed")), 1, testWaitMs);
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(shell.slavePath(), link));
        const QString prefix = link + QStringLiteral(": ") + refusal;
        // Earlier entries hold the drop and possibly failures on the dead terminal, so the last
        // entry is the one that has to carry the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(
                rec.retryList.size() >= 3 && rec.retryList.last().startsWith(prefix), testWaitMs);
        QCOMPARE(rec.count(QStringLiteral("opened")), 1);
        w.closePort();
    }

    void closePortOfAnOpenLinkEmitsOneClosed_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("serial") << false;
        QTest::newRow("network") << true;
    }

    // A close asked for by the user gives one closed and nothing else: no error, no attempt,
    // although auto-reconnect was not turned off. The worker must tell its own close from a drop.
    void closePortOfAnOpenLinkEmitsOneClosed()
    {
        QFETCH(bool, network);
        TcpPeer peer;
        PtyPair pty;
        SerialWorker w;
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        if (network) {
            w.openNetwork(loopback, peer.port());
            QVERIFY(peer.accept());
        } else {
            openSerial(w, pty.slavePath());
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        w.closePort();
        // Compared without processing events in between, so closed has to be emitted before
        // closePort returns, for a socket as well as for a serial port.
        QCOMPARE(rec.linkEvents(), (QStringList{"opened", "closed"}));
        QTest::qWait(400);
        QCOMPARE(rec.linkEvents(), (QStringList{"opened", "closed"}));
        if (network)
            QTRY_COMPARE_WITH_TIMEOUT(
                    peer.current()->state(), QAbstractSocket::UnconnectedState, testWaitMs);
        // Closing a link that is already closed is allowed and must not emit a second closed.
        w.closePort();
        QCOMPARE(rec.linkEvents(), (QStringList{"opened", "closed"}));
    }

    void writeDataReachesThePtyUnchanged()
    {
        PtyPair pty;
        SerialWorker w;
        openSerial(w, pty.slavePath());
        // The explicit length is needed because the text contains a zero byte, where a plain
        // string would end. The control characters and line ends are there because a terminal with
        // output processing turns a newline into a carriage return and a newline.
        const QByteArray bytes("AT\r\n\x00\xff\x1b[2J\x03 end", 14);
        w.writeData(QByteArray());
        w.writeData(bytes);
        QCOMPARE(pty.read(int(bytes.size()), testWaitMs), bytes);
        // The first read asks for just the expected number of bytes; this one would catch anything
        // extra, such as a byte produced by the empty write.
        QCOMPARE(pty.read(1, 200), QByteArray());
    }

    void writeDataReachesTheTcpPeerUnchanged()
    {
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        w.openNetwork(loopback, peer.port());
        QTcpSocket *s = peer.accept();
        QVERIFY(s);
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        const QByteArray bytes("\x00\x01\r\n\xc3\xa4 \xfe", 9);
        w.writeData(QByteArray());
        w.writeData(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(s->bytesAvailable(), qint64(bytes.size()), testWaitMs);
        QCOMPARE(s->readAll(), bytes);
        QTest::qWait(200);
        QCOMPARE(s->bytesAvailable(), qint64(0));
    }

    // Data written with no link open is dropped rather than kept: the text written before the
    // first open must not come out once the port is open, and no error is raised for it.
    void writeDataWhileClosedWritesNothing()
    {
        PtyPair pty;
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        w.writeData("never opened");
        openSerial(w, pty.slavePath());
        w.closePort();
        w.writeData("after close");
        QCOMPARE(pty.read(1, 300), QByteArray());

        w.openNetwork(loopback, peer.port());
        QTcpSocket *s = peer.accept();
        QVERIFY(s);
        // The second opened in this record; the first came from the serial port above.
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 2, testWaitMs);
        w.closePort();
        w.writeData("after close");
        QTest::qWait(200);
        QCOMPARE(s->readAll(), QByteArray());
        QCOMPARE(rec.count(QStringLiteral("error:")), 0);
    }

    // Opening another link replaces the present one without a closed event, so a listener sees two
    // opened in a row and cannot count on them being paired.
    void openNetworkAfterAnOpenSerialPortEmitsNoClosed()
    {
        PtyPair pty;
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        openSerial(w, pty.slavePath());
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});
        w.openNetwork(loopback, peer.port());
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), (QStringList{"opened", "opened"}), testWaitMs);

        // Written to the replaced port on purpose. If the worker still read from it, this line
        // would appear beside the one from the socket.
        pty.write("from the serial port\n");
        QVERIFY(peer.send("from the socket\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"from the socket"}, testWaitMs);
        QTest::qWait(200);
        QCOMPARE(rec.lineList, QStringList{"from the socket"});
        QCOMPARE(rec.linkEvents(), (QStringList{"opened", "opened"}));
    }

    void manualOpenAfterADropStopsThePendingRetry_data()
    {
        QTest::addColumn<bool>("dropNetwork");
        QTest::addColumn<bool>("openNetwork");
        QTest::newRow("tcp drop, tcp open") << true << true;
        QTest::newRow("tcp drop, serial open") << true << false;
        QTest::newRow("serial drop, serial open") << false << false;
        QTest::newRow("serial drop, tcp open") << false << true;
    }

    // The new link is opened in the gap between a drop and its first retry. The pending timer has
    // to be cancelled for both kinds of link, or it would fire later and tear down or replace the
    // connection the user has just made.
    void manualOpenAfterADropStopsThePendingRetry()
    {
        QFETCH(bool, dropNetwork);
        QFETCH(bool, openNetwork);
        // Wide enough to notice the drop and open the second link before the first attempt at 400
        // ms; a shorter pause could let reconnecting:1 slip into the compared events.
        constexpr int interval = 400;
        TcpPeer firstPeer;
        TcpPeer secondPeer;
        PtyPair firstPty;
        PtyPair secondPty;
        SerialWorker w;
        w.setReconnectInterval(interval);
        LinkRecorder rec(&w);

        if (dropNetwork) {
            w.openNetwork(loopback, firstPeer.port());
            QVERIFY(firstPeer.accept());
            QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
            firstPeer.current()->disconnectFromHost();
            firstPeer.server.close();
        } else {
            openSerial(w, firstPty.slavePath());
            QCOMPARE(rec.linkEvents(), QStringList{"opened"});
            firstPty.closeMaster();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), (QStringList{"opened", "closed"}), testWaitMs);

        QTcpSocket *live = nullptr;
        if (openNetwork) {
            w.openNetwork(loopback, secondPeer.port());
            live = secondPeer.accept();
            QVERIFY(live);
        } else {
            openSerial(w, secondPty.slavePath());
        }
        QTRY_COMPARE_WITH_TIMEOUT(
                rec.linkEvents(), (QStringList{"opened", "closed", "opened"}), testWaitMs);

        // Waits 1200 ms, three times the interval, so a retry left over from the drop would have
        // fired by now.
        QTest::qWait(3 * interval);
        QCOMPARE(rec.linkEvents(), (QStringList{"opened", "closed", "opened"}));
        if (openNetwork) {
            QCOMPARE(live->state(), QAbstractSocket::ConnectedState);
            // The old link is not the only risk: a retry aimed at the new address would leave a
            // second connection waiting here.
            QVERIFY(!secondPeer.server.hasPendingConnections());
            QVERIFY(secondPeer.send("still here\n"));
        } else {
            QVERIFY(secondPty.write("still here\n"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"still here"}, testWaitMs);
        w.closePort();
    }

    // The window takes nothing for a while: reading goes on, every line is signalled, two
    // batches are out, and once the window reports them shown the rest comes with the count of
    // the oldest lines that did not wait for it.
    void readingGoesOnWhileTheWindowTakesNothing()
    {
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        QList<DisplayBatch> batches;
        connect(&w, &SerialWorker::batchReady, &w, [&batches](const DisplayBatch &b) {
            batches.append(b);
        });
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);

        // Exceeds the backlog's line limit by 50000, so that lines have to be left out while
        // nothing is acknowledged.
        const int total = DisplayBacklog::maxLines + 50000;
        QByteArray text;
        QStringList expected;
        for (int i = 0; i < total; ++i) {
            text += "line " + QByteArray::number(i) + "\n";
            expected << QStringLiteral("line %1").arg(i);
        }
        peer.current()->write(text);
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), qsizetype(total), testWaitMs);
        QCOMPARE(rec.lineList, expected);
        // Without acknowledgements the worker hands out this many batches and then holds the rest
        // back, although all lines have already been signalled one by one.
        QCOMPARE(batches.size(), DisplayBacklog::batchesInFlight);

        QStringList shown;
        qint64 notShown = 0;
        int markers = 0;
        // Lines in the batches that were out before the window came back.
        qsizetype head = 0;
        // The size is read anew on each pass, because acknowledging a batch can append the next
        // one to the list. The call stays after the inner loop, as an append may move the list's
        // storage while an item is still referenced.
        for (int taken = 0; taken < batches.size(); ++taken) {
            for (const ReceivedLine &item : std::as_const(batches[taken])) {
                if (item.kind == ReceivedLine::Line)
                    shown << item.text;
                if (item.kind == ReceivedLine::NotShown) {
                    notShown += item.notShown;
                    ++markers;
                }
            }
            if (taken == DisplayBacklog::batchesInFlight - 1)
                head = shown.size();
            w.batchesShown(1);
        }
        // All omitted lines are reported by one entry with a total, not by one entry per gap.
        QCOMPARE(markers, 1);
        QCOMPARE(shown.size() + notShown, qint64(total));
        QCOMPARE(shown.constLast(), expected.constLast());
        QCOMPARE(shown.mid(0, head), expected.mid(0, head));
        // The gap lies directly behind the batches that were already out. With ten lines, three of
        // them out and four omitted, head is 3 and the remainder must equal the expected lines
        // from index 7 onwards.
        QCOMPARE(shown.mid(head), expected.mid(head + notShown));
        w.closePort();
    }

    // A TCP peer that sends far faster than the worker takes lines waits in the kernel: the
    // socket's buffer never holds more than its cap, and still every byte arrives, in order,
    // up to the last line, which comes while the peer stays connected and sends nothing more
    // (nothing but the worker's own reading can fetch it from the kernel).
    void fastTcpPeerWaitsInTheKernel()
    {
        const int total = 600000;
        const QByteArray filler(48, 'f');
        QByteArray stream;
        stream.reserve(qsizetype(total) * 64);
        // Each line takes 60 bytes: ten digits, a space, 48 filler bytes and the newline. 600000
        // of them make 36000000 bytes, above the 33554432 that the check below demands.
        for (int i = 0; i < total; ++i)
            stream += QByteArray::number(i).rightJustified(10, '0') + ' ' + filler + '\n';
        // Far beyond what the kernel's socket buffers on both sides and the cap hold together.
        QVERIFY(stream.size() > 32 * 1024 * 1024);

        FloodPeer peer(stream, FloodPeer::KeepOpen);
        QVERIFY(peer.port() != 0);
        SerialWorker w;
        int received = 0;
        int outOfOrder = 0;
        qint64 mostBuffered = 0;
        connect(&w, &SerialWorker::newLine, &w, [&](const QString &line) {
            // The number at the start must equal the count of lines received so far, and 59 is the
            // length without the newline. One lost line makes all later ones count as wrong, since
            // the expected number keeps advancing by one.
            if (line.left(10).toInt() != received || line.size() != 59)
                ++outOfOrder;
            ++received;
            // Sampled inside the signal, on the worker's own thread and in the midst of its
            // reading, when the socket's buffer is likely to hold data.
            mostBuffered = std::max(mostBuffered, w.deviceBufferedBytes());
            // The receiver is slower than the loopback interface, as a session log on a disk is.
            if (received % 2000 == 0)
                QThread::usleep(1000);
        });
        w.openNetwork(loopback, peer.port());
        QVERIFY(pollUntil([&] { return received == total; }, testWaitMs));
        QCOMPARE(outOfOrder, 0);
        QCOMPARE(w.bytesReceived(), quint64(stream.size()));
        QCOMPARE(peer.bytesWritten(), qint64(stream.size()));
        // Guards the next check, which would pass without proving anything if the sampled value
        // had been zero throughout.
        QVERIFY2(mostBuffered > 0, "the socket's buffer was never seen holding anything");
        QVERIFY2(mostBuffered <= SerialWorker::socketReadBufferSize,
                 qPrintable(QStringLiteral("the socket held %1 bytes").arg(mostBuffered)));
        // The sender is still connected, so the end of the data was not fetched with the help of a
        // disconnect.
        QVERIFY(!peer.finished());
        w.closePort();
    }

    // The worker is built without a parent, as moveToThread requires, and from then on is called
    // through queued invocations by method name. The methods named here therefore have to stay
    // invokable through Qt's meta-object system.
    void runsOnItsOwnThread()
    {
        TcpPeer peer;
        QThread thread;
        auto *w = new SerialWorker;
        w->moveToThread(&thread);
        // The worker is deleted in connection with the end of its thread, so the test does not
        // delete it and must not use the pointer after the wait below.
        connect(&thread, &QThread::finished, w, &QObject::deleteLater);
        LinkRecorder rec(w);
        thread.start();

        QVERIFY(QMetaObject::invokeMethod(w,
                                          "openNetwork",
                                          Qt::QueuedConnection,
                                          Q_ARG(QString, loopback),
                                          Q_ARG(quint16, peer.port())));
        QTcpSocket *s = peer.accept();
        QVERIFY(s);
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send("\x1b[2J[SCREENSHOT] a.png\r\nplain line\n"));
        // Fixes the order of signals for one chunk: the clear sequence first, then the tag and the
        // screenshot name, then the tagged line itself and the plain one. The carriage return is
        // stripped, and the clear sequence does not appear in the line's text.
        QTRY_COMPARE_WITH_TIMEOUT(rec.events,
                                  (QStringList{"opened",
                                               "clear",
                                               "tag:SCREENSHOT=a.png",
                                               "shot:a.png",
                                               "line:[SCREENSHOT] a.png",
                                               "line:plain line"}),
                                  testWaitMs);

        QVERIFY(QMetaObject::invokeMethod(
                w, "writeData", Qt::QueuedConnection, Q_ARG(QByteArray, QByteArray("ping\n"))));
        QTRY_COMPARE_WITH_TIMEOUT(s->bytesAvailable(), qint64(5), testWaitMs);
        QCOMPARE(s->readAll(), QByteArray("ping\n"));

        // Blocks until closePort has run on the other thread, so the link is closed before the
        // thread is told to quit. This kind of call would deadlock if the worker lived on the
        // calling thread.
        QVERIFY(QMetaObject::invokeMethod(w, "closePort", Qt::BlockingQueuedConnection));
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), (QStringList{"opened", "closed"}), testWaitMs);
        thread.quit();
        QVERIFY(thread.wait(testWaitMs));
    }
};

// Runs the tests with a core application, which supplies the event loop without a display. The moc
// include after it is needed because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_SerialWorker)
#include "tst_serialworker.moc"
