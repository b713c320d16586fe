#include "serialworker.h"

#include "linecontrol.h"
#include "linktransport.h"
#include "sentmarker.h"
#include "serialtransport.h"
#include "sessionlog.h"
#include "tcptransport.h"
#include "timestamp.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>

namespace {

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds: what the lines of several links are
// ordered by, unmoved by changes of the wall clock.
qint64 monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// Bytes handed to the pipeline at once; a larger read would keep the window waiting for its
// next batch.
constexpr qint64 readChunk = 256 * 1024;

// A reason as it reads inside a sentence: "Connection refused" becomes "connection refused";
// a word in capitals ("TCP ...") stays.
QString inSentence(QString reason)
{
    if (reason.size() > 1 && reason.at(0).isUpper() && !reason.at(1).isUpper())
        reason[0] = reason.at(0).toLower();
    return reason;
}

// The one place that knows the kinds of link: what carries the one these settings name.
LinkTransport *transportFor(const LinkSettings &settings, QObject *parent)
{
    if (settings.isTcp())
        return new TcpTransport(settings, parent);
    return new SerialTransport(settings, parent);
}

} // namespace

SerialWorker::SerialWorker()
    : QObject(nullptr)
    , log(new SessionLog(this))
    , reconnectTimer(new QTimer(this))
{
    qRegisterMetaType<DisplayBatch>();
    qRegisterMetaType<ModemLines>();
    reconnectTimer->setSingleShot(true);
    connect(reconnectTimer, &QTimer::timeout, this, &SerialWorker::tryReconnect);
    connect(log, &SessionLog::failed, this, &SerialWorker::logFailed);
    connect(log, &SessionLog::resumeAvailable, this, &SerialWorker::logResumeAvailable);
}

SerialWorker::~SerialWorker()
{
    userClosed = true;
    // A drop still being read is not handled on the way out.
    afterRest.clear();
    closePort();
}

void SerialWorker::setAutoReconnect(bool enabled)
{
    autoReconnect = enabled;
    if (enabled || userClosed)
        return;
    const bool inFlight = retryInFlight();
    if (!reconnectTimer->isActive() && !inFlight)
        return;
    reconnectTimer->stop();
    // The attempt's own failure must not be reported as a fresh error: closing reports nothing.
    if (inFlight)
        transport->close();
    endForGood();
}

void SerialWorker::openLink(const LinkSettings &chosen)
{
    setLogFile(chosen.logPath);
    requestLink(chosen);
}

void SerialWorker::openPort(const QString &path,
                            qint32 baud,
                            QSerialPort::DataBits bits,
                            QSerialPort::Parity parityMode,
                            QSerialPort::StopBits stop,
                            QSerialPort::FlowControl flow)
{
    LinkSettings next;
    next.kind = LinkSettings::Serial;
    next.portName = path;
    next.baudRate = baud;
    next.dataBits = bits;
    next.parity = parityMode;
    next.stopBits = stop;
    next.flowControl = flow;
    requestLink(next);
}

void SerialWorker::openNetwork(const QString &address, quint16 tcpPort)
{
    LinkSettings next;
    next.kind = LinkSettings::Tcp;
    next.host = address;
    next.port = tcpPort;
    requestLink(next);
}

void SerialWorker::requestLink(const LinkSettings &next)
{
    readRestNow();
    settings = next;
    userClosed = false;
    resuming = false;
    if (std::exchange(released, false))
        emit releasedChanged(false);
    reconnectAttempt = 0;
    dropped = false;
    // A shot armed by an earlier drop would otherwise run against the link opened now.
    reconnectTimer->stop();
    replaceTransport();
    resetReceiveState();
    requesting = true;
    transport->open();
    requesting = false;
}

// The link asked for before is closed without a report (no portClosed, the log untouched).
void SerialWorker::replaceTransport()
{
    if (transport) {
        transport->close();
        transport->disconnect(this);
        // It may be emitting the signal that led here.
        transport->deleteLater();
    }
    device = nullptr;
    transport = transportFor(settings, this);
    connect(transport, &LinkTransport::readyRead, this, &SerialWorker::onReadyRead);
    connect(transport, &LinkTransport::opened, this, &SerialWorker::onLinkOpened);
    connect(transport, &LinkTransport::openFailed, this, &SerialWorker::onOpenFailed);
    connect(transport, &LinkTransport::ended, this, &SerialWorker::onLinkEnded);
    connect(transport, &LinkTransport::lost, this, &SerialWorker::onLinkLost);
    connectLineControl();
}

void SerialWorker::connectLineControl()
{
    LineControl *lines = transport->lineControl();
    if (!lines) {
        ModemLines none;
        none.reason = transport->noLineControl();
        emit modemLinesChanged(none);
        return;
    }
    connect(lines, &LineControl::stateChanged, this, &SerialWorker::modemLinesChanged);
    connect(lines, &LineControl::actionNoted, this, &SerialWorker::linkNoticeNow);
    emit modemLinesChanged(lines->state());
}

void SerialWorker::closePort()
{
    readRestNow();
    userClosed = true;
    // A link that is up, or retried after it dropped, ends here by request: marked like a drop.
    const bool inUse = (device && device->isOpen()) || released
                       || (dropped && (reconnectTimer->isActive() || retryInFlight()));
    reconnectTimer->stop();
    resuming = false;
    if (std::exchange(released, false))
        emit releasedChanged(false);
    finishReceive();
    const bool wasOpen = transport && transport->close();
    device = nullptr;
    if (wasOpen)
        emit portClosed();
    if (inUse)
        linkNoticeNow(tr("disconnected"));
    stopLogging();
}

void SerialWorker::setLogFile(const QString &path)
{
    log->start(path);
}

void SerialWorker::stopLogging()
{
    log->stop();
}

void SerialWorker::resumeLog()
{
    log->resume();
}

void SerialWorker::writeData(const QByteArray &data)
{
    if (!device || data.isEmpty())
        return;
    device->write(data);
}

void SerialWorker::writeSent(const QByteArray &data)
{
    if (!device || data.isEmpty())
        return;
    device->write(data);
    const QString marker = SentMarker::text(data);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 readAt = monotonicNow();
    const int timeOfDay = TimeStamp::localTimeOfDay(now);
    log->writeSent(timeOfDay, marker);
    ReceivedLine item;
    item.kind = ReceivedLine::Sent;
    item.text = marker;
    item.time = now;
    item.timeOfDay = timeOfDay;
    item.source = source;
    item.readAt = readAt;
    backlog.append(std::move(item));
    handOn();
}

void SerialWorker::setDataTerminalReady(bool on)
{
    if (LineControl *lines = transport ? transport->lineControl() : nullptr)
        lines->setDataTerminalReady(on);
}

void SerialWorker::setRequestToSend(bool on)
{
    if (LineControl *lines = transport ? transport->lineControl() : nullptr)
        lines->setRequestToSend(on);
}

void SerialWorker::pulseReset(const ResetPulse &pulse)
{
    if (LineControl *lines = transport ? transport->lineControl() : nullptr)
        lines->pulseReset(pulse);
}

void SerialWorker::sendBreak(int ms)
{
    if (LineControl *lines = transport ? transport->lineControl() : nullptr)
        lines->sendBreak(ms);
}

// What the port still holds is read first; a drop still being handled is handled now, and the
// retry it armed is stopped with the others.
void SerialWorker::releasePort()
{
    if (!transport || userClosed || released)
        return;
    readRestNow();
    released = true;
    resuming = false;
    dropped = false;
    reconnectTimer->stop();
    finishReceive();
    const bool wasOpen = transport->close();
    device = nullptr;
    // Released before closed: whoever shows the close knows the session goes on.
    emit releasedChanged(true);
    if (wasOpen)
        emit portClosed();
    linkNoticeNow(tr("port released"));
}

void SerialWorker::resumePort()
{
    if (!released)
        return;
    released = false;
    emit releasedChanged(false);
    resuming = true;
    reconnectAttempt = 0;
    resetReceiveState();
    requesting = true;
    transport->reopen();
    requesting = false;
}

void SerialWorker::onReadyRead()
{
    if (!device)
        return;
    const bool filledChunk = readChunkNow();
    // What is left is read in the next pass: the window's reports that it has shown a batch,
    // and with them the next batch, would otherwise wait behind a long read. A socket whose
    // capped buffer has filled reads nothing more from the kernel, and emits no further
    // readyRead, until its buffer is drained, so the passes go on while it holds anything. Qt
    // 6.4 takes a read that empties the buffer exactly as drained; no version promises it, so
    // after a read that took a whole chunk one more pass asks the socket for more than it holds.
    if (device && (device->bytesAvailable() > 0 || filledChunk) && !readQueued) {
        readQueued = true;
        QMetaObject::invokeMethod(
                this,
                [this] {
                    readQueued = false;
                    onReadyRead();
                },
                Qt::QueuedConnection);
    }
}

void SerialWorker::batchesShown(int count)
{
    backlog.batchesShown(count);
    handOn();
}

void SerialWorker::handOn()
{
    while (backlog.canHandOn())
        emit batchReady(backlog.takeBatch());
    backlogLineCount.store(backlog.lines(), std::memory_order_relaxed);
    backlogByteCount.store(backlog.bytes(), std::memory_order_relaxed);
}

void SerialWorker::readAvailable()
{
    while (device && device->bytesAvailable() > 0)
        readChunkNow();
}

// A link that drops still holds whatever its device read before the drop, which for a socket
// can be many megabytes: read at once, they kept the worker from the window's reports of
// batches shown, and so kept every further batch from the window, for as long as the reading
// took. They are read one chunk per pass instead, and `then` (the drop's handling) runs after
// the last one. Returns false, leaving `then` to the caller, when nothing waits to be read.
bool SerialWorker::readRestFirst(std::function<void()> then)
{
    if (afterRest.isEmpty() && !(device && device->bytesAvailable() > 0))
        return false;
    afterRest.append(std::move(then));
    if (afterRest.size() == 1)
        readRestStep(++restGeneration);
    return true;
}

void SerialWorker::readRestStep(quint64 generation)
{
    if (generation != restGeneration)
        return;
    if (device && device->bytesAvailable() > 0) {
        readChunkNow();
        QMetaObject::invokeMethod(
                this, [this, generation] { readRestStep(generation); }, Qt::QueuedConnection);
        return;
    }
    ++restGeneration;
    const QList<std::function<void()>> calls = std::exchange(afterRest, {});
    for (const std::function<void()> &call : calls)
        call();
}

// A link opened or closed while a dropped one is still being read first finishes that, at once.
void SerialWorker::readRestNow()
{
    if (afterRest.isEmpty())
        return;
    readAvailable();
    readRestStep(restGeneration);
}

bool SerialWorker::readChunkNow()
{
    const QByteArray bytes = device->read(readChunk);
    bufferedBytes.store(device->bytesAvailable(), std::memory_order_relaxed);
    // One clock read for everything this read completes: each line is stamped where it is read,
    // and that stamp goes with it into the log and every view; beside it the monotonic one the
    // lines of several links are merged by.
    const qint64 time = QDateTime::currentMSecsSinceEpoch();
    const qint64 readAt = monotonicNow();
    receivedBytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
    pipeline.feed(bytes);
    deliver(time, readAt);
    return bytes.size() == readChunk;
}

// The end of the link's stream: text still waiting for its line feed goes out as a line.
void SerialWorker::finishReceive()
{
    pipeline.finish();
    deliver(QDateTime::currentMSecsSinceEpoch(), monotonicNow());
}

void SerialWorker::deliver(qint64 time, qint64 readAt)
{
    // Taken out first: a receiver connected directly may call back into the worker.
    const QList<ReceivePipeline::Event> events = pipeline.takeEvents();
    const int timeOfDay = events.isEmpty() ? -1 : TimeStamp::localTimeOfDay(time);
    for (const ReceivePipeline::Event &event : events) {
        if (event.kind == ReceivePipeline::Event::ClearScreen) {
            log->writeClearScreen(timeOfDay);
            emit clearScreen();
            ReceivedLine clear;
            clear.kind = ReceivedLine::ClearScreen;
            clear.time = time;
            clear.timeOfDay = timeOfDay;
            clear.source = source;
            clear.readAt = readAt;
            backlog.append(std::move(clear));
        } else {
            emitLine(event, time, readAt, timeOfDay);
        }
    }
    handOn();
}

void SerialWorker::emitLine(const ReceivePipeline::Event &event,
                            qint64 time,
                            qint64 readAt,
                            int timeOfDay)
{
    const QString &line = event.line;
    receivedLines.fetch_add(1, std::memory_order_relaxed);
    log->writeLine(timeOfDay, line);
    if (!event.tag.isEmpty()) {
        emit tagDetected(event.tag, event.value);
        if (event.request == ReceivePipeline::Request::Screenshot)
            emit screenshotRequested(event.value);
        if (event.request == ReceivePipeline::Request::TracewellClear)
            emit tracewellClearRequested();
    }
    emit newLine(line);
    ReceivedLine item;
    item.text = line;
    item.tag = event.tag;
    item.value = event.value;
    item.request = event.request;
    item.time = time;
    item.timeOfDay = timeOfDay;
    item.source = source;
    item.readAt = readAt;
    backlog.append(std::move(item));
}

// What an earlier link left unfinished is handed on before the new one starts.
void SerialWorker::resetReceiveState()
{
    finishReceive();
    pipeline.reset();
}

void SerialWorker::onLinkOpened()
{
    reconnectTimer->stop();
    device = transport->device();
    resetReceiveState();
    emit portOpened();
    noteBack();
    if (std::exchange(resuming, false))
        linkNoticeNow(tr("port resumed"));
    reconnectAttempt = 0;
}

// An open asked for now that fails at once is reported at once; one that fails later, or a
// retry, only when it is not retried.
void SerialWorker::onOpenFailed(const QString &reason)
{
    if (requesting) {
        emit errorOccurred(tr("Cannot open %1: %2").arg(transport->name(), reason));
        retryOrEnd(reason);
    } else if (!retryOrEnd(reason)) {
        emit errorOccurred(failureText(reason));
    }
}

// What the device still holds is read first: lines the target sent before the link ended go
// before its end.
void SerialWorker::onLinkEnded()
{
    if (readRestFirst([this] { onLinkEnded(); }))
        return;
    finishReceive();
    device = nullptr;
    transport->close();
    if (userClosed)
        return;
    emit portClosed();
}

void SerialWorker::onLinkLost(const QString &reason)
{
    if (readRestFirst([this, reason] { onLinkLost(reason); }))
        return;
    finishReceive();
    device = nullptr;
    noteDrop(reason);
    if (!retryOrEnd(reason))
        emit errorOccurred(failureText(reason));
}

void SerialWorker::tryReconnect()
{
    if (userClosed || released || !autoReconnect || !transport)
        return;
    ++reconnectAttempt;
    emit reconnecting(reconnectAttempt);
    transport->reopen();
}

QString SerialWorker::failureText(const QString &reason) const
{
    return tr("%1: %2").arg(transport->name(), reason);
}

// A link that was up has dropped: what it still held goes on, then the marker.
void SerialWorker::noteDrop(const QString &reason)
{
    dropped = true;
    linkNoticeNow(tr("link lost: %1").arg(inSentence(reason)));
}

void SerialWorker::noteBack()
{
    if (!dropped)
        return;
    dropped = false;
    linkNoticeNow(reconnectAttempt == 1 ? tr("link back after 1 attempt")
                                        : tr("link back after %1 attempts").arg(reconnectAttempt));
}

// A marker of the link, in the session log and in the window's stream.
void SerialWorker::linkNoticeNow(const QString &notice)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 readAt = monotonicNow();
    const int timeOfDay = TimeStamp::localTimeOfDay(now);
    log->writeNotice(timeOfDay, notice);
    emit linkNotice(notice);
    ReceivedLine item;
    item.kind = ReceivedLine::Notice;
    item.text = notice;
    item.time = now;
    item.timeOfDay = timeOfDay;
    item.source = source;
    item.readAt = readAt;
    backlog.append(std::move(item));
    handOn();
}

// After a failed open or a drop: retries while auto-reconnect is on, saying why; otherwise the
// link has ended. Returns whether a retry is armed.
bool SerialWorker::retryOrEnd(const QString &reason)
{
    if (autoReconnect && !userClosed) {
        emit retryStatus(failureText(reason));
        reconnectTimer->start(reconnectInterval);
        return true;
    }
    endForGood();
    return false;
}

// The link will not come back without a new request: its session log ends here.
void SerialWorker::endForGood()
{
    stopLogging();
}

bool SerialWorker::retryInFlight() const
{
    return reconnectAttempt > 0 && device == nullptr && transport && transport->isOpening();
}
