#pragma once

#include "serialworker.h"
#include "testwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// Records every signal of a SerialWorker, in emission order, as one list of short entries:
// "tag:NAME=value", "shot:name", "tclear", "clear", "line:text", "opened", "closed",
// "reconnecting:n", "error:message", "notice:text", "logerror:message"; the reasons given while
// retrying go to retryList. Works for a worker on another thread too (queued).
class LinkRecorder
{
public:
    explicit LinkRecorder(SerialWorker *worker)
    {
        QObject *c = &context;
        QObject::connect(
                worker, &SerialWorker::tagDetected, c, [this](const QString &t, const QString &v) {
                    events << QStringLiteral("tag:%1=%2").arg(t, v);
                });
        QObject::connect(worker, &SerialWorker::screenshotRequested, c, [this](const QString &f) {
            events << QStringLiteral("shot:") + f;
        });
        QObject::connect(worker, &SerialWorker::tracewellClearRequested, c, [this] {
            events << QStringLiteral("tclear");
        });
        QObject::connect(worker, &SerialWorker::clearScreen, c, [this] {
            events << QStringLiteral("clear");
        });
        QObject::connect(worker, &SerialWorker::newLine, c, [this](const QString &l) {
            events << QStringLiteral("line:") + l;
            lineList << l;
        });
        QObject::connect(worker, &SerialWorker::portOpened, c, [this] {
            events << QStringLiteral("opened");
        });
        QObject::connect(worker, &SerialWorker::portClosed, c, [this] {
            events << QStringLiteral("closed");
        });
        QObject::connect(worker, &SerialWorker::reconnecting, c, [this](int n) {
            events << QStringLiteral("reconnecting:%1").arg(n);
        });
        QObject::connect(worker, &SerialWorker::errorOccurred, c, [this](const QString &m) {
            events << QStringLiteral("error:") + m;
        });
        QObject::connect(worker, &SerialWorker::linkNotice, c, [this](const QString &n) {
            events << QStringLiteral("notice:") + n;
        });
        QObject::connect(worker, &SerialWorker::logFailed, c, [this](const QString &m) {
            events << QStringLiteral("logerror:") + m;
        });
        // Kept apart: they come with every failed attempt and would crowd the link's events.
        QObject::connect(worker, &SerialWorker::retryStatus, c, [this](const QString &m) {
            retryList << m;
        });
    }

    int count(const QString &entryOrPrefix) const
    {
        int n = 0;
        for (const QString &e : events)
            if (e == entryOrPrefix || (entryOrPrefix.endsWith(u':') && e.startsWith(entryOrPrefix)))
                ++n;
        return n;
    }
    // The entries without line, tag and request entries: only the link's own state changes.
    QStringList linkEvents() const
    {
        QStringList out;
        for (const QString &e : events)
            if (e == QLatin1String("opened") || e == QLatin1String("closed")
                || e.startsWith(QLatin1String("reconnecting:"))
                || e.startsWith(QLatin1String("error:")))
                out << e;
        return out;
    }
    void clear()
    {
        events.clear();
        lineList.clear();
        retryList.clear();
    }

    QStringList events;
    QStringList lineList;
    QStringList retryList;
    QObject context;
};

// Processes events until cond() holds or timeoutMs pass. Checks every millisecond rather than
// every 50 ms like QTRY_*, and sleeps in the event loop in between instead of spinning, so a
// suite running beside others does not eat the CPU the code under test needs.
inline bool pollUntil(const std::function<bool()> &cond, int timeoutMs = testWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        loop.exec();
    }
    return true;
}

// A port on the loopback interface that nothing listens on; 0 when none could be found.
inline quint16 refusingPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A TCP peer on the loopback interface: the target side of a network link.
class TcpPeer
{
public:
    TcpPeer() { server.listen(QHostAddress::LocalHost, 0); }
    bool isListening() const { return server.isListening(); }
    quint16 port() const { return server.serverPort(); }

    // Waits for the next incoming connection and makes it the current peer socket.
    QTcpSocket *accept(int timeoutMs = testWaitMs)
    {
        if (!pollUntil([this] { return server.hasPendingConnections(); }, timeoutMs))
            return nullptr;
        QTcpSocket *s = server.nextPendingConnection();
        accepted.append(s);
        return s;
    }
    QTcpSocket *current() const { return accepted.isEmpty() ? nullptr : accepted.last(); }

    bool send(const QByteArray &bytes)
    {
        QTcpSocket *s = current();
        if (!s || s->write(bytes) != bytes.size())
            return false;
        return pollUntil([s] { return s->bytesToWrite() == 0; });
    }

    QTcpServer server;
    QList<QTcpSocket *> accepted;
};
