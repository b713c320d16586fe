#include "displaybacklog.h"
#include "linksession.h"
#include "serialworker.h"
#include "testwait.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// A target on 127.0.0.1 that takes one connection at a time.
struct Target
{
    QTcpServer server;
    QPointer<QTcpSocket> peer;

    bool listen() { return server.listen(QHostAddress::LocalHost); }

    LinkSettings link() const
    {
        LinkSettings settings;
        settings.kind = LinkSettings::Tcp;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.serverPort();
        return settings;
    }

    // The connection the session made, once it is there.
    bool accept()
    {
        if (!server.waitForNewConnection(testWaitMs))
            return false;
        peer = server.nextPendingConnection();
        return peer;
    }
};

// Opens the session's link to the target and waits until the session reports it open.
bool connectTo(LinkSession &session, Target &target)
{
    QSignalSpy opened(&session, &LinkSession::opened);
    session.openLink(target.link());
    return target.accept() && (opened.count() == 1 || opened.wait(testWaitMs));
}

// A started session beside a listening target.
struct Rig
{
    Target target;
    LinkSession session;

    bool start()
    {
        session.start();
        return target.listen();
    }
};

qsizetype linesIn(const DisplayBatch &batch)
{
    qsizetype lines = 0;
    for (const ReceivedLine &item : batch)
        lines += item.kind == ReceivedLine::Line ? 1 : 0;
    return lines;
}

} // namespace

// The window's link without a window: its state as signals, the reconnect policy, the flow of
// batches toward the views and the end of its thread.
class tst_LinkSession : public QObject
{
    Q_OBJECT

private slots:
    void openGivesTheOpenedState()
    {
        Rig rig;
        QVERIFY(rig.start());
        auto &[target, session] = rig;
        QSignalSpy requested(&session, &LinkSession::connectRequested);
        QSignalSpy opened(&session, &LinkSession::opened);
        QSignalSpy notShown(&session, &LinkSession::notShownChanged);
        session.countNotShown(5);
        QCOMPARE(session.linesNotShown(), 5);

        session.openLink(target.link());
        // A request starts its own count of lines not shown, and is in use before it opens.
        QCOMPARE(requested.count(), 1);
        QCOMPARE(session.linesNotShown(), 0);
        QCOMPARE(notShown.last().at(0).toLongLong(), 0);
        QVERIFY(session.linkInUse());
        QVERIFY(!session.linkOpen());

        QVERIFY(target.accept());
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, testWaitMs);
        const auto settings = opened.at(0).at(0).value<LinkSettings>();
        QCOMPARE(settings.port, target.server.serverPort());
        QVERIFY(session.linkOpen());
    }

    void droppedLinkRetriesOrEnds_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::newRow("auto-reconnect on: retried, errors quiet") << true;
        QTest::newRow("auto-reconnect off: ended, the error shown") << false;
    }

    void droppedLinkRetriesOrEnds()
    {
        QFETCH(bool, autoReconnect);
        Rig rig;
        QVERIFY(rig.start());
        auto &[target, session] = rig;
        session.setAutoReconnect(autoReconnect);
        session.setReconnectInterval(200);
        QSignalSpy closed(&session, &LinkSession::closed);
        QSignalSpy reconnecting(&session, &LinkSession::reconnecting);
        QSignalSpy errors(&session, &LinkSession::errorOccurred);
        QVERIFY(connectTo(session, target));

        // The target goes away for good: nothing listens on its port any more.
        target.server.close();
        target.peer->abort();
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() >= 1, testWaitMs);
        QVERIFY(!session.linkOpen());
        if (autoReconnect) {
            QTRY_VERIFY_WITH_TIMEOUT(reconnecting.count() >= 2, testWaitMs);
            QCOMPARE(reconnecting.at(0).at(0).toInt(), 1);
            QCOMPARE(reconnecting.at(1).at(0).toInt(), 2);
            QVERIFY(errors.isEmpty());
            QVERIFY(session.linkInUse());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), testWaitMs);
            // Several reconnect intervals: no attempt is made.
            QTest::qWait(1000);
            QVERIFY(reconnecting.isEmpty());
            // The window has shown the error: the request is over.
            session.errorShown();
            QVERIFY(!session.linkInUse());
        }
    }

    void closeEndsTheLink()
    {
        Rig rig;
        QVERIFY(rig.start());
        auto &[target, session] = rig;
        session.setReconnectInterval(200);
        QSignalSpy closed(&session, &LinkSession::closed);
        QSignalSpy reconnecting(&session, &LinkSession::reconnecting);
        QVERIFY(connectTo(session, target));

        session.closeLink();
        QVERIFY(!session.linkRequested());
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, testWaitMs);
        QVERIFY(!session.linkInUse());
        QTRY_VERIFY_WITH_TIMEOUT(target.peer->state() == QAbstractSocket::UnconnectedState,
                                 testWaitMs);
        // Closed by the user, the link is not retried although auto-reconnect is on.
        QTest::qWait(1000);
        QVERIFY(reconnecting.isEmpty());
    }

    void shutdownClosesTheLinkAndEndsTheThread()
    {
        Rig rig;
        QVERIFY(rig.start());
        auto &[target, session] = rig;
        QVERIFY(connectTo(session, target));
        QPointer<const SerialWorker> worker = session.worker();
        QVERIFY(worker);

        session.shutdown();
        QVERIFY(!session.worker());
        // Deleted on its own thread as that thread finished.
        QTRY_VERIFY_WITH_TIMEOUT(!worker, testWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(target.peer->state() == QAbstractSocket::UnconnectedState,
                                 testWaitMs);
        session.shutdown();
    }

    // While nobody reports batches shown, the worker holds the rest back: at most
    // batchesInFlight batches arrive, however much was received.
    void batchesWaitForTheViews()
    {
        Rig rig;
        QVERIFY(rig.start());
        auto &[target, session] = rig;
        QSignalSpy batches(&session, &LinkSession::batchReady);
        QVERIFY(connectTo(session, target));

        constexpr int lines = 10 * int(DisplayBacklog::batchLines);
        QByteArray text;
        for (int i = 0; i < lines; ++i)
            text += "line " + QByteArray::number(i) + '\n';
        target.peer->write(text);
        QTRY_COMPARE_WITH_TIMEOUT(session.worker()->linesReceived(), quint64(lines), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(batches.count(), DisplayBacklog::batchesInFlight, testWaitMs);
        // Every line is in; still no more batches come.
        QTest::qWait(300);
        QCOMPARE(batches.count(), DisplayBacklog::batchesInFlight);
        QCOMPARE(session.batchesInViews(), DisplayBacklog::batchesInFlight);

        // Reported shown batch by batch, every line arrives, and never more than allowed at once.
        qsizetype got = 0;
        int taken = 0;
        while (got < lines) {
            QTRY_VERIFY_WITH_TIMEOUT(batches.count() > taken, testWaitMs);
            QVERIFY(session.batchesInViews() <= DisplayBacklog::batchesInFlight);
            for (; taken < batches.count(); ++taken)
                got += linesIn(batches.at(taken).at(0).value<DisplayBatch>());
            session.viewsCaughtUp();
            QCOMPARE(session.batchesInViews(), 0);
        }
        QCOMPARE(got, lines);
    }

    void startWithoutAutoReconnectKeepsTheRememberedChoice()
    {
        LinkSession session;
        QSignalSpy changed(&session, &LinkSession::autoReconnectChanged);
        session.startWithoutAutoReconnect();
        QVERIFY(!session.autoReconnect());
        QVERIFY(session.rememberedAutoReconnect());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), false);

        // The user's own choice replaces the override, whichever it is.
        session.setAutoReconnect(false);
        QVERIFY(!session.rememberedAutoReconnect());
        session.setAutoReconnect(true);
        QVERIFY(session.rememberedAutoReconnect());
        QVERIFY(session.autoReconnect());
    }
};

QTEST_GUILESS_MAIN(tst_LinkSession)
#include "tst_linksession.moc"
