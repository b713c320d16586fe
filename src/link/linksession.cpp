#include "linksession.h"

#include "serialworker.h"
#include "threadstop.h"

#include <QThread>

#include <algorithm>

LinkSession::LinkSession(QObject *parent)
    : QObject(parent)
{}

LinkSession::~LinkSession()
{
    shutdown();
}

void LinkSession::start()
{
    if (thread)
        return;
    linkWorker = new SerialWorker;
    linkWorker->setSource(sourceSlot);
    connectWorker();
    thread = new QThread(this);
    // The worker's port, socket and timers move with it.
    linkWorker->moveToThread(thread);
    connect(thread, &QThread::finished, linkWorker, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void LinkSession::setSource(int slot)
{
    sourceSlot = slot;
    post([slot](SerialWorker *w) { w->setSource(slot); });
}

void LinkSession::connectWorker()
{
    // Lines, tags, requests, clears and link markers arrive in batches, in stream order.
    connect(linkWorker, &SerialWorker::batchReady, this, &LinkSession::onBatch);
    connect(linkWorker, &SerialWorker::portOpened, this, [this] {
        open = true;
        emit opened(current);
    });
    connect(linkWorker, &SerialWorker::portClosed, this, [this] {
        open = false;
        emit closed();
    });
    connect(linkWorker, &SerialWorker::reconnecting, this, [this](int attempt) {
        // An attempt announced before auto-reconnect was switched off is no longer under way.
        if (reconnect)
            emit reconnecting(attempt);
    });
    connect(linkWorker, &SerialWorker::retryStatus, this, [this](const QString &message) {
        if (reconnect)
            emit retryStatus(message);
    });
    connect(linkWorker, &SerialWorker::errorOccurred, this, [this](const QString &message) {
        // While the link is retried its errors stay quiet.
        if (!reconnect)
            emit errorOccurred(message);
    });
    connect(linkWorker, &SerialWorker::logFailed, this, [this](const QString &message) {
        setLogBroken(true);
        emit logFailed(message);
    });
    connect(linkWorker, &SerialWorker::logResumeAvailable, this, &LinkSession::logResumeAvailable);
    connect(linkWorker, &SerialWorker::modemLinesChanged, this, [this](const ModemLines &state) {
        lines = state;
        emit modemLinesChanged(lines);
    });
    connect(linkWorker, &SerialWorker::releasedChanged, this, [this](bool state) {
        // A Disconnect while released has ended the link here already.
        if (state && !requested)
            return;
        if (state == released)
            return;
        released = state;
        emit releasedChanged(released);
    });
}

// The stop is queued behind whatever the worker still has to do and ends its thread.
void LinkSession::shutdown()
{
    if (!thread)
        return;
    SerialWorker *w = linkWorker;
    ThreadStop::stop(
            thread,
            w,
            [w] {
                w->closePort();
                QThread::currentThread()->quit();
            },
            "link");
    // Deleted on its thread when the thread finished.
    linkWorker = nullptr;
    thread = nullptr;
}

void LinkSession::post(std::function<void(SerialWorker *)> call)
{
    if (!linkWorker)
        return;
    SerialWorker *w = linkWorker;
    QMetaObject::invokeMethod(
            w, [w, call = std::move(call)] { call(w); }, Qt::QueuedConnection);
}

void LinkSession::openLink(const LinkSettings &settings)
{
    current = settings;
    requested = true;
    // The new request replaces whatever was retried; its session starts afresh, in the file it
    // names or in none. The flags go first: switching auto-reconnect off ends a retried link
    // and its log, which must not be the log this request starts.
    post([on = reconnect, ms = interval](SerialWorker *w) {
        w->setAutoReconnect(on);
        w->setReconnectInterval(ms);
    });
    post([settings](SerialWorker *w) { w->openLink(settings); });
    open = false;
    logBroken = false;
    notShown = 0;
    emit connectRequested(current);
    emit retryCleared();
    emit logCleared();
    emit notShownChanged(0);
    emit linesLoggedChanged(linesLogged());
}

void LinkSession::closeLink()
{
    requested = false;
    post([](SerialWorker *w) { w->closePort(); });
    // A released port is closed already: the worker reports no close.
    if (released) {
        released = false;
        emit releasedChanged(false);
        emit closed();
    }
}

void LinkSession::write(const QByteArray &bytes, bool asSent)
{
    if (asSent)
        post([bytes](SerialWorker *w) { w->writeSent(bytes); });
    else
        post([bytes](SerialWorker *w) { w->writeData(bytes); });
}

void LinkSession::setDataTerminalReady(bool on)
{
    post([on](SerialWorker *w) { w->setDataTerminalReady(on); });
}

void LinkSession::setRequestToSend(bool on)
{
    post([on](SerialWorker *w) { w->setRequestToSend(on); });
}

void LinkSession::resetTarget(const ResetPulse &pulse)
{
    post([pulse](SerialWorker *w) { w->pulseReset(pulse); });
}

void LinkSession::sendBreak(int ms)
{
    post([ms](SerialWorker *w) { w->sendBreak(ms); });
}

void LinkSession::releasePort()
{
    post([](SerialWorker *w) { w->releasePort(); });
}

void LinkSession::resumePort()
{
    post([](SerialWorker *w) { w->resumePort(); });
}

void LinkSession::resumeLog()
{
    // A failure to resume is reported afresh.
    setLogBroken(false);
    emit logCleared();
    post([](SerialWorker *w) { w->resumeLog(); });
}

void LinkSession::setAutoReconnect(bool enabled)
{
    storedAutoReconnect = -1;
    applyAutoReconnect(enabled);
}

void LinkSession::startWithoutAutoReconnect()
{
    const int stored = reconnect ? 1 : 0;
    if (reconnect)
        applyAutoReconnect(false);
    storedAutoReconnect = stored;
}

bool LinkSession::rememberedAutoReconnect() const
{
    return storedAutoReconnect < 0 ? reconnect : storedAutoReconnect == 1;
}

void LinkSession::applyAutoReconnect(bool enabled)
{
    const bool changed = enabled != reconnect;
    reconnect = enabled;
    post([enabled](SerialWorker *w) { w->setAutoReconnect(enabled); });
    if (!enabled) {
        if (!open)
            requested = false;
        // The worker stops retrying at once.
        emit retryCleared();
    }
    if (changed)
        emit autoReconnectChanged(enabled);
}

void LinkSession::setReconnectInterval(int ms)
{
    interval = ms;
    post([ms](SerialWorker *w) { w->setReconnectInterval(ms); });
}

void LinkSession::setLogBroken(bool broken)
{
    if (broken == logBroken)
        return;
    logBroken = broken;
    emit linesLoggedChanged(linesLogged());
}

void LinkSession::onBatch(const DisplayBatch &batch)
{
    // What was still on its way when the session shut down goes nowhere.
    if (!linkWorker)
        return;
    ++unreported;
    emit batchReady(batch);
}

void LinkSession::viewsCaughtUp()
{
    viewsCaughtUpExcept(0);
}

void LinkSession::viewsCaughtUpExcept(int held)
{
    const int count = unreported - std::max(held, 0);
    if (count <= 0)
        return;
    unreported -= count;
    post([count](SerialWorker *w) { w->batchesShown(count); });
}

void LinkSession::countNotShown(qint64 count)
{
    notShown += count;
    emit notShownChanged(notShown);
}

void LinkSession::errorShown()
{
    // The report of an earlier link can arrive after a new one has opened.
    if (open)
        return;
    requested = false;
    emit closed();
}
