#include "linecontrol.h"
#include "lineshimlog.h"
#include "linkprobe.h"
#include "linksession.h"
#include "ptypair.h"
#include "serialworker.h"
#include "testwait.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

using Action = std::function<void(LinkSession &)>;

// A link session on a pseudo-terminal whose modem lines the preloaded shim plays, with a
// session log; it takes every batch the session hands out as shown at once.
struct PtyRig
{
    PtyPair pty;
    LinkSession session;
    QTemporaryDir dir;
    DisplayBatch items;

    PtyRig()
    {
        QObject::connect(
                &session, &LinkSession::batchReady, &session, [this](const DisplayBatch &b) {
                    items += b;
                    session.viewsCaughtUp();
                });
    }
    QString logPath() const { return dir.filePath(QStringLiteral("session.log")); }

    bool open()
    {
        if (!pty.isValid() || !dir.isValid())
            return false;
        session.start();
        LinkSettings settings;
        settings.portName = pty.slavePath();
        settings.logPath = logPath();
        QSignalSpy opened(&session, &LinkSession::opened);
        session.openLink(settings);
        return opened.wait(testWaitMs)
               && pollUntil([this] { return session.modemLines().available; });
    }

    QStringList notices() const
    {
        QStringList out;
        for (const ReceivedLine &item : items)
            if (item.kind == ReceivedLine::Notice)
                out << item.text;
        return out;
    }
    bool received(const QString &line) const
    {
        for (const ReceivedLine &item : items)
            if (item.kind == ReceivedLine::Line && item.text == line)
                return true;
        return false;
    }
    QString logText() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// A notice as the session log records it: a stamp, one space, the text between dashes.
bool logHasNotice(const QString &log, const QString &notice)
{
    const QRegularExpression record(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d --- %1 ---$")
                                            .arg(QRegularExpression::escape(notice)),
                                    QRegularExpression::MultilineOption);
    return record.match(log).hasMatch();
}

ResetPulse oneLine(ResetPulse::Line line, bool asserted, int ms)
{
    ResetPulse pulse;
    pulse.line = line;
    pulse.asserted = asserted;
    pulse.lengthMs = ms;
    return pulse;
}

ResetPulse autoReset(int ms)
{
    ResetPulse pulse;
    pulse.wiring = ResetPulse::AutoReset;
    pulse.lengthMs = ms;
    return pulse;
}

// How much later than asked a wait may end on a machine that other jobs load; none may end
// early.
constexpr qint64 lateMs = 200;

} // namespace

Q_DECLARE_METATYPE(Action)

// The target's modem lines driven through the link session on a pseudo-terminal, with the
// calls the preloaded shim saw: the exact sequence of each action, the length of each pulse and
// break, the markers in the stream and in the session log, and a link thread that reads on while
// it waits.
class tst_LineControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(LineShimLog::preloaded(), "the line shim is not preloaded"); }

    void actionsDriveTheLines_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("calls");
        // From the first call to the last; -1 for an action that does not wait.
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("dtrAfter");
        QTest::addColumn<bool>("rtsAfter");

        // The shim's terminal starts as a UART after open: DTR and RTS asserted.
        QTest::newRow("DTR off") << Action([](LinkSession &s) { s.setDataTerminalReady(false); })
                                 << QStringList{"TIOCMBIC DTR"} << -1 << "DTR off" << false << true;
        QTest::newRow("RTS off") << Action([](LinkSession &s) { s.setRequestToSend(false); })
                                 << QStringList{"TIOCMBIC RTS"} << -1 << "RTS off" << true << false;
        QTest::newRow("reset: RTS asserted") << Action([](LinkSession &s) {
            s.resetTarget(oneLine(ResetPulse::Rts, true, 300));
        }) << QStringList{"TIOCMBIS RTS", "TIOCMBIC RTS"}
                                             << 300 << "reset pulse: RTS 300 ms" << true << false;
        QTest::newRow("reset: DTR released") << Action(
                [](LinkSession &s) { s.resetTarget(oneLine(ResetPulse::Dtr, false, 200)); })
                                             << QStringList{"TIOCMBIC DTR", "TIOCMBIS DTR"} << 200
                                             << "reset pulse: DTR off 200 ms" << true << true;
        // EN low through RTS while IO0 stays high, both lines in one change; then both released.
        QTest::newRow("reset: auto-reset wiring")
                << Action([](LinkSession &s) { s.resetTarget(autoReset(300)); })
                << QStringList{"TIOCMGET DTR|RTS", "TIOCMSET RTS", "TIOCMGET RTS", "TIOCMSET none"}
                << 300 << "reset pulse: RTS 300 ms with DTR off (auto-reset wiring)" << false
                << false;
        // Set and cleared around a timer: never TCSBRK or TCSBRKP, which hold the thread.
        QTest::newRow("BREAK") << Action([](LinkSession &s) { s.sendBreak(250); })
                               << QStringList{"TIOCSBRK", "TIOCCBRK"} << 250 << "BREAK 250 ms"
                               << true << true;
    }
    void actionsDriveTheLines()
    {
        QFETCH(Action, action);
        QFETCH(QStringList, calls);
        QFETCH(int, waitMs);
        QFETCH(QString, marker);
        QFETCH(bool, dtrAfter);
        QFETCH(bool, rtsAfter);

        PtyRig rig;
        QVERIFY(rig.open());
        const QString path = rig.pty.slavePath();
        QVERIFY(rig.session.modemLines().dataTerminalReady);
        QVERIFY(rig.session.modemLines().requestToSend);
        log.clear();

        action(rig.session);
        QVERIFY(pollUntil([&] { return log.calls(path).size() >= calls.size(); }));
        QVERIFY(pollUntil([&] {
            const ModemLines &lines = rig.session.modemLines();
            return lines.dataTerminalReady == dtrAfter && lines.requestToSend == rtsAfter;
        }));
        QVERIFY(pollUntil([&] { return rig.notices().contains(marker); }));
        // Nothing more follows.
        QTest::qWait(100);
        const QList<LineShimLog::Call> seen = log.calls(path);
        QCOMPARE(log.texts(path), calls);
        for (const LineShimLog::Call &c : seen)
            QCOMPARE(c.result, QStringLiteral("ok"));
        if (waitMs >= 0) {
            const qint64 took = (seen.last().ns - seen.first().ns) / 1000000;
            QVERIFY2(took >= waitMs - 1 && took <= waitMs + lateMs,
                     qPrintable(QStringLiteral("waited %1 ms for %2").arg(took).arg(waitMs)));
        }
        QCOMPARE(rig.notices(), QStringList{marker});
        QVERIFY2(logHasNotice(rig.logText(), marker), qPrintable(rig.logText()));
    }

    // A line the target sends in the middle of a pulse or break is shown before the wait is
    // over: the link thread waits on a timer, not in a sleep.
    void readingGoesOnDuringAWait_data()
    {
        QTest::addColumn<Action>("action");
        QTest::newRow("reset pulse") << Action(
                [](LinkSession &s) { s.resetTarget(oneLine(ResetPulse::Rts, true, 600)); });
        QTest::newRow("BREAK") << Action([](LinkSession &s) { s.sendBreak(600); });
    }
    void readingGoesOnDuringAWait()
    {
        QFETCH(Action, action);
        PtyRig rig;
        QVERIFY(rig.open());
        const QString path = rig.pty.slavePath();
        log.clear();

        action(rig.session);
        QVERIFY(pollUntil([&] { return log.calls(path).size() == 1; }));
        QVERIFY(rig.pty.write("during the wait\n"));
        QVERIFY(pollUntil([&] { return rig.received(QStringLiteral("during the wait")); }));
        const qint64 shownAt = LineShimLog::now();
        QVERIFY(pollUntil([&] { return log.calls(path).size() == 2; }));
        const QList<LineShimLog::Call> seen = log.calls(path);
        QVERIFY2(shownAt < seen.last().ns,
                 qPrintable(QStringLiteral("shown %1 ms after the wait ended")
                                    .arg((shownAt - seen.last().ns) / 1000000)));
        QVERIFY((seen.last().ns - seen.first().ns) / 1000000 >= 599);
    }

    // A second action while a pulse runs is left alone: the pulse ends as it was planned.
    void actionsWaitForNothingWhilePulsing()
    {
        PtyRig rig;
        QVERIFY(rig.open());
        const QString path = rig.pty.slavePath();
        log.clear();
        rig.session.resetTarget(oneLine(ResetPulse::Rts, true, 300));
        rig.session.sendBreak(250);
        rig.session.setDataTerminalReady(false);
        QVERIFY(pollUntil([&] { return log.calls(path).size() >= 2; }));
        QTest::qWait(400);
        QCOMPARE(log.texts(path), (QStringList{"TIOCMBIS RTS", "TIOCMBIC RTS"}));
        QCOMPARE(rig.notices(), QStringList{"reset pulse: RTS 300 ms"});
    }

    // A pseudo-terminal as the kernel has it (the shim lets its requests through) and a TCP
    // link have no modem lines: the reason names the link, and no action reaches the device.
    void linksWithoutModemLines_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("pseudo-terminal") << false;
        QTest::newRow("TCP") << true;
    }
    void linksWithoutModemLines()
    {
        QFETCH(bool, tcp);
        PtyRig rig;
        TcpPeer peer;
        QVERIFY(rig.pty.isValid() && peer.isListening());
        LinkSettings settings;
        QString reason;
        if (tcp) {
            settings.kind = LinkSettings::Tcp;
            settings.host = QStringLiteral("127.0.0.1");
            settings.port = peer.port();
            reason = QStringLiteral("127.0.0.1:%1 is a TCP link: it has no DTR, RTS or BREAK")
                             .arg(peer.port());
        } else {
            settings.portName = rig.pty.slavePath();
            reason = QStringLiteral("%1 is a pseudo-terminal: it has no DTR, RTS or BREAK")
                             .arg(rig.pty.slavePath());
        }
        qputenv("TRACEWELL_LINESHIM_PASS", "1");
        rig.session.start();
        QSignalSpy opened(&rig.session, &LinkSession::opened);
        rig.session.openLink(settings);
        QVERIFY(opened.wait(testWaitMs));
        QVERIFY(pollUntil([&] { return rig.session.modemLines().reason == reason; }));
        QVERIFY(!rig.session.modemLines().available);
        log.clear();
        rig.session.setDataTerminalReady(false);
        rig.session.resetTarget(ResetPulse());
        rig.session.sendBreak(250);
        QTest::qWait(200);
        qunsetenv("TRACEWELL_LINESHIM_PASS");
        QCOMPARE(log.texts(rig.pty.slavePath()), QStringList());
        QCOMPARE(rig.notices(), QStringList());
    }

    // While released, the port is free for another program and nothing reconnects; resumed,
    // the same session log goes on, with a marker for each.
    void releaseAndResume()
    {
        PtyRig rig;
        rig.session.setReconnectInterval(100);
        QVERIFY(rig.open());
        QVERIFY(rig.pty.write("before\n"));
        QVERIFY(pollUntil([&] { return rig.received(QStringLiteral("before")); }));

        QSignalSpy closed(&rig.session, &LinkSession::closed);
        QSignalSpy opened(&rig.session, &LinkSession::opened);
        QSignalSpy reconnecting(&rig.session, &LinkSession::reconnecting);
        QSignalSpy released(&rig.session, &LinkSession::releasedChanged);
        rig.session.releasePort();
        QVERIFY(pollUntil([&] { return rig.session.portReleased(); }));
        QCOMPARE(closed.count(), 1);
        QVERIFY(pollUntil([&] { return !rig.session.modemLines().available; }));
        QTest::qWait(600);
        QCOMPARE(reconnecting.count(), 0);
        QCOMPARE(opened.count(), 0);
        QVERIFY(rig.session.portReleased());
        QVERIFY(rig.session.linkRequested());

        rig.session.resumePort();
        QVERIFY(opened.count() == 1 || opened.wait(testWaitMs));
        QVERIFY(!rig.session.portReleased());
        QCOMPARE(released.count(), 2);
        QVERIFY(rig.pty.write("after\n"));
        QVERIFY(pollUntil([&] { return rig.received(QStringLiteral("after")); }));
        QVERIFY(pollUntil([&] { return rig.session.modemLines().available; }));
        QCOMPARE(rig.notices(), (QStringList{"port released", "port resumed"}));

        const QString text = rig.logText();
        QCOMPARE(text.count(QStringLiteral("--- Session started: ")), 1);
        QCOMPARE(text.count(QStringLiteral("--- Session ended: ")), 0);
        QVERIFY(logHasNotice(text, QStringLiteral("port released")));
        QVERIFY(text.indexOf(QStringLiteral("  before\n"))
                < text.indexOf(QStringLiteral("port released")));
        QVERIFY(text.indexOf(QStringLiteral("port resumed"))
                < text.indexOf(QStringLiteral("  after\n")));
    }

    // Disconnect while released ends the session: the log closes, and the session reports
    // the link closed once more, for the controls that still offered it.
    void disconnectWhileReleased()
    {
        PtyRig rig;
        QVERIFY(rig.open());
        rig.session.releasePort();
        QVERIFY(pollUntil([&] { return rig.session.portReleased(); }));
        QSignalSpy closed(&rig.session, &LinkSession::closed);
        rig.session.closeLink();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!rig.session.portReleased());
        QVERIFY(!rig.session.linkInUse());
        QVERIFY(pollUntil(
                [&] { return rig.logText().contains(QStringLiteral("--- Session ended: ")); }));
        QVERIFY(logHasNotice(rig.logText(), QStringLiteral("disconnected")));
        rig.session.resumePort();
        QTest::qWait(200);
        QVERIFY(!rig.session.linkOpen());
    }

private:
    LineShimLog log;
};

QTEST_GUILESS_MAIN(tst_LineControl)
#include "tst_linecontrol.moc"
