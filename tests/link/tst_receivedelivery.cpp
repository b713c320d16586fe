/*
 * Drives a worker over a loopback TCP connection and over a pseudo-terminal and compares what its
 * signals report, recorded as one list of texts, with the order of the bytes sent. One test sends
 * a mixed stream whole or byte by byte. The other ends the link in several ways while a line
 * without its line feed still waits, and expects that line ahead of the link event and in the log.
 * The recorder is attached before the link opens and cleared after it, so the compared lists begin
 * with received data.
 */
#include "linkprobe.h"
#include "ptypair.h"
#include "serialworker.h"
#include "testwait.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");

// One open link of either kind, the target's end in the test's hands.
struct Link
{
    // Both ends exist whichever kind is chosen; this flag picks the one that open and send use, so
    // it has to be set before open.
    bool network = false;
    TcpPeer peer;
    PtyPair pty;

    bool open(SerialWorker &w, LinkRecorder &rec)
    {
        // Counted beforehand, so an "opened" recorded earlier is not taken for this link's.
        const int opened = rec.count(QStringLiteral("opened"));
        if (network) {
            w.openNetwork(loopback, peer.port());
            if (!peer.accept())
                return false;
        } else {
            w.openPort(pty.slavePath(),
                       115200,
                       QSerialPort::Data8,
                       QSerialPort::NoParity,
                       QSerialPort::OneStop,
                       QSerialPort::NoFlowControl);
        }
        return pollUntil([&] { return rec.count(QStringLiteral("opened")) > opened; });
    }
    bool send(const QByteArray &bytes) { return network ? peer.send(bytes) : pty.write(bytes); }
};

} // namespace

// The worker hands on what its receive pipeline finds, through its signals and in stream order,
// and the last words of a link that ends.
class tst_ReceiveDelivery : public QObject
{
    Q_OBJECT

private slots:
    void eventsReachTheSignalsInStreamOrder_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("bytewise");
        QTest::newRow("tcp, one write") << true << false;
        QTest::newRow("tcp, a byte at a time") << true << true;
        QTest::newRow("pty, one write") << false << false;
        QTest::newRow("pty, a byte at a time") << false << true;
    }

    void eventsReachTheSignalsInStreamOrder()
    {
        QFETCH(bool, network);
        QFETCH(bool, bytewise);
        Link link;
        link.network = network;
        SerialWorker w;
        LinkRecorder rec(&w);
        QVERIFY(link.open(w, rec));
        rec.clear();

        // A tag line gives its tag, then the request it makes, then the line itself. The last line
        // holds two clears around a colour escape; no line comes between them, so one "clear" is
        // due.
        const QByteArray stream("before\n\x1b[2J[SCREENSHOT] a.png\r\n[tracewellclear] x\n"
                                "\x1b[2J\x1b[31m\x1b[2Jplain\x1b[0m\n");
        if (bytewise) {
            for (const char c : stream)
                QVERIFY(link.send(QByteArray(1, c)));
        } else {
            QVERIFY(link.send(stream));
        }
        const QStringList expected{"line:before",
                                   "clear",
                                   "tag:SCREENSHOT=a.png",
                                   "shot:a.png",
                                   "line:[SCREENSHOT] a.png",
                                   "tag:TRACEWELLCLEAR=x",
                                   "tclear",
                                   "line:[tracewellclear] x",
                                   "clear",
                                   "line:plain"};
        // Waits for the number of events, then compares the whole lists, so a wrong order fails as
        // surely as a wrong entry.
        QVERIFY(pollUntil([&] { return rec.events.size() >= expected.size(); }));
        QCOMPARE(rec.events, expected);
        w.closePort();
    }

    void lastWordsAreHandedOnWhenTheLinkEnds_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("nextLinkEvent");
        QTest::newRow("tcp peer closes, no reconnect") << true << "peer"
                                                       << "error:";
        QTest::newRow("tcp peer closes, reconnecting") << true << "peer-retry"
                                                       << "closed";
        QTest::newRow("pty master closes") << false << "peer-retry"
                                           << "closed";
        QTest::newRow("disconnect of a tcp link") << true << "close"
                                                  << "closed";
        QTest::newRow("disconnect of a pty") << false << "close"
                                             << "closed";
        QTest::newRow("another link replaces the pty") << false << "replace"
                                                       << "opened";
    }

    void lastWordsAreHandedOnWhenTheLinkEnds()
    {
        QFETCH(bool, network);
        QFETCH(QString, how);
        QFETCH(QString, nextLinkEvent);
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("session.log"));
        Link link;
        link.network = network;
        TcpPeer replacement;
        SerialWorker w;
        // Reconnecting is off just for "peer", where the loss is reported as an error and not as a
        // close. The interval of 60 s keeps a retry from mixing its events into the list.
        w.setAutoReconnect(how != QLatin1String("peer"));
        w.setReconnectInterval(60000);
        LinkRecorder rec(&w);
        w.setLogFile(logPath);
        QVERIFY(link.open(w, rec));
        rec.clear();

        QVERIFY(link.send("boot ok\n[PANIC] hardfault pc=0x0800"));
        QVERIFY(pollUntil([&] { return rec.lineList == QStringList{"boot ok"}; }));
        // Gives the unfinished text time to arrive; the list must still hold one line, since
        // nothing has ended the second.
        QTest::qWait(50);
        QCOMPARE(rec.lineList, QStringList{"boot ok"});

        if (how == QLatin1String("close"))
            w.closePort();
        else if (how == QLatin1String("replace"))
            w.openNetwork(loopback, replacement.port());
        else if (network)
            link.peer.current()->disconnectFromHost();
        else
            link.pty.closeMaster();
        if (how == QLatin1String("replace"))
            QVERIFY(replacement.accept());

        QVERIFY(pollUntil([&] { return rec.count(nextLinkEvent) > 0; }));
        const QStringList lastWords{"tag:PANIC=hardfault pc=0x0800",
                                    "line:[PANIC] hardfault pc=0x0800"};
        // Entry 0 is "line:boot ok", so the last words are entries 1 and 2 and the search for the
        // link event starts at 3.
        QCOMPARE(rec.events.mid(1, 2), lastWords);
        // After the last words only link events follow; a drop marker may come first.
        int next = 3;
        while (next < rec.events.size() && rec.events.at(next).startsWith(u"notice:"))
            ++next;
        QVERIFY2(next < rec.events.size() && rec.events.at(next).startsWith(nextLinkEvent),
                 qPrintable(rec.events.join(u'|')));
        QCOMPARE(rec.lineList, (QStringList{"boot ok", "[PANIC] hardfault pc=0x0800"}));

        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Two log lines come before the received ones, which are therefore at 2 and 3. The second
        // is logged although its line feed was not sent.
        const QList<QByteArray> logged = log.readAll().split('\n');
        QVERIFY(logged.size() >= 4);
        QVERIFY(logged.at(2).endsWith("  boot ok"));
        QVERIFY2(logged.at(3).endsWith("  [PANIC] hardfault pc=0x0800"), logged.at(3).constData());
        w.closePort();
    }
};

QTEST_GUILESS_MAIN(tst_ReceiveDelivery)
#include "tst_receivedelivery.moc"
