#include "serialworker.h"

#include "sentmarker.h"
#include "sessionlogformat.h"
#include "timestamp.h"

#include <QDateTime>
#include <QFile>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

SerialWorker::SerialWorker()
    : QObject(nullptr)
    , serial(new QSerialPort(this))
    , socket(new QTcpSocket(this))
    , reconnectTimer(new QTimer(this))
{
    qRegisterMetaType<DisplayBatch>();
    reconnectTimer->setSingleShot(true);
    serial->setReadBufferSize(0);
    socket->setReadBufferSize(socketReadBufferSize);

    connect(reconnectTimer, &QTimer::timeout, this, &SerialWorker::tryReconnect);
    connect(serial, &QSerialPort::readyRead, this, &SerialWorker::onReadyRead);
    connect(serial, &QSerialPort::errorOccurred, this, &SerialWorker::onPortError);
    connect(socket, &QTcpSocket::readyRead, this, &SerialWorker::onReadyRead);
    connect(socket, &QTcpSocket::connected, this, &SerialWorker::onSocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &SerialWorker::onSocketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &SerialWorker::onSocketError);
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
    if (inFlight) {
        // The attempt's own failure must not be reported as a fresh error.
        const QSignalBlocker quiet(socket);
        socket->abort();
    }
    endForGood();
}

void SerialWorker::openLink(const LinkSettings &settings)
{
    setLogFile(settings.logPath);
    if (settings.isTcp())
        openNetwork(settings.host, settings.port);
    else
        openPort(settings.portName,
                 settings.baudRate,
                 settings.dataBits,
                 settings.parity,
                 settings.stopBits,
                 settings.flowControl);
}

void SerialWorker::openPort(const QString &path,
                            qint32 baud,
                            QSerialPort::DataBits bits,
                            QSerialPort::Parity parityMode,
                            QSerialPort::StopBits stop,
                            QSerialPort::FlowControl flow)
{
    readRestNow();
    mode = Serial;
    portName = path;
    baudRate = baud;
    dataBits = bits;
    parity = parityMode;
    stopBits = stop;
    flowControl = flow;
    userClosed = false;
    reconnectAttempt = 0;
    dropped = false;
    ptyGuard.forget();
    // A shot armed by an earlier drop would otherwise run against the link opened now.
    reconnectTimer->stop();

    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    if (serial->isOpen()) {
        stopWatchingHangUp();
        serial->close();
    }

    applySerialParameters();
    const QString refusal = ptyGuard.check(portName);
    if (refusal.isEmpty() && serial->open(QIODevice::ReadWrite)) {
        ptyGuard.noteOpened(portName);
        serialOpened();
        return;
    }
    const QString reason = refusal.isEmpty() ? serial->errorString() : refusal;
    emit errorOccurred(tr("Cannot open %1: %2").arg(portName, reason));
    retryOrEnd(reason);
}

void SerialWorker::openNetwork(const QString &address, quint16 tcpPort)
{
    readRestNow();
    mode = Network;
    host = address;
    port = tcpPort;
    userClosed = false;
    reconnectAttempt = 0;
    dropped = false;
    ptyGuard.forget();
    reconnectTimer->stop();

    if (serial->isOpen()) {
        stopWatchingHangUp();
        serial->close();
    }
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    resetReceiveState();
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SerialWorker::closePort()
{
    readRestNow();
    userClosed = true;
    // A link that is up, or retried after it dropped, ends here by request: marked like a drop.
    const bool inUse = (device && device->isOpen())
                       || (dropped && (reconnectTimer->isActive() || retryInFlight()));
    reconnectTimer->stop();
    finishReceive();

    bool wasOpen = false;
    if (serial->isOpen()) {
        stopWatchingHangUp();
        serial->close();
        wasOpen = true;
    }
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
        wasOpen = true;
    }
    device = nullptr;
    if (wasOpen)
        emit portClosed();
    if (inUse)
        linkNoticeNow(tr("disconnected"));
    stopLogging();
}

void SerialWorker::setLogFile(const QString &path)
{
    stopLogging();
    if (path.isEmpty())
        return;
    QString error;
    if (!openLogFile(path, &error)) {
        emit logFailed(tr("Cannot open log file: %1 — %2").arg(error, path));
        return;
    }
    logHeaded = logRecord(startMarkerRecord());
}

void SerialWorker::stopLogging()
{
    if (logFile) {
        logRecord(SessionLogFormat::endMarker
                  + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8()
                  + SessionLogFormat::markerEnd + '\n');
        if (logFile)
            closeLogFile();
    }
    // An interrupted log that was not taken up stays as the write error left it.
    if (!interruptedLog.isEmpty()) {
        interruptedLog.clear();
        linesNotLogged = 0;
        emit logResumeAvailable(false);
    }
}

void SerialWorker::resumeLog()
{
    if (interruptedLog.isEmpty() || logFile)
        return;
    const QString path = interruptedLog;
    const quint64 fileDevice = logDevice;
    const quint64 fileInode = logInode;
    const qint64 goodSize = logGoodSize;
    QString error;
    if (!openLogFile(path, &error)) {
        emit logFailed(tr("Cannot resume the session log: %1 — %2").arg(error, path));
        return;
    }
    const bool sameFile = logDevice == fileDevice && logInode == fileInode;
    // A torn record the failure could not cut off goes now; a file cut shorter meanwhile by
    // someone else is not lengthened.
    if (sameFile && logCutOwed && logGoodSize > goodSize) {
        logGoodSize = goodSize;
        if (!cutLogToLastRecord()) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            closeLogFile();
            emit logFailed(tr("Cannot resume the session log: %1 — %2").arg(error, path));
            return;
        }
    }
    logCutOwed = false;
    QByteArray records;
    // A file removed or replaced meanwhile, or one the start marker never reached, begins as a
    // session log does.
    if (!sameFile || !logHeaded)
        records = startMarkerRecord();
    records += stampedRecord(TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch()),
                             " ",
                             SessionLogFormat::resumedRecord + QByteArray::number(linesNotLogged)
                                     + SessionLogFormat::markerEnd);
    if (!logRecord(records))
        return; // interrupted again; the missing lines are still counted
    logHeaded = true;
    interruptedLog.clear();
    linesNotLogged = 0;
    emit logResumeAvailable(false);
}

// Opens the log file for appending and notes where it ends and which file it is.
bool SerialWorker::openLogFile(const QString &path, QString *error)
{
    logFile = new QFile(path, this);
    // Unbuffered: a write that fails is seen at once, and nothing is left to be retried later.
    if (!logFile->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        *error = logFile->errorString();
        delete logFile;
        logFile = nullptr;
        return false;
    }
    struct stat st
    {
    };
    const bool known = ::fstat(logFile->handle(), &st) == 0;
    logRegular = known && S_ISREG(st.st_mode);
    logGoodSize = logRegular ? qint64(st.st_size) : 0;
    logDevice = known ? quint64(st.st_dev) : 0;
    logInode = known ? quint64(st.st_ino) : 0;
    return true;
}

void SerialWorker::closeLogFile()
{
    logFile->close();
    delete logFile;
    logFile = nullptr;
}

QByteArray SerialWorker::startMarkerRecord()
{
    return '\n' + QByteArray(SessionLogFormat::startMarker)
           + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8()
           + SessionLogFormat::markerEnd + '\n';
}

// Writes one or more whole records to the session log, or interrupts the log with one message:
// a short write (a file system filling up) is continued until the system names the reason it
// stopped.
bool SerialWorker::logRecord(const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = logFile->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            logFailure(done > 0);
            return false;
        }
        done += n;
    }
    if (!logFile->flush()) {
        logFailure(true);
        return false;
    }
    logGoodSize += bytes.size();
    return true;
}

// A record of the stream: the time stamp, the separator and the text.
QByteArray SerialWorker::stampedRecord(int timeOfDay, const char *separator, const QByteArray &text)
{
    char stamp[TimeStamp::length];
    TimeStamp::writeTimeOfDay(timeOfDay, stamp);
    return QByteArray(stamp, sizeof stamp) + separator + text + '\n';
}

bool SerialWorker::logStampedRecord(int timeOfDay, const char *separator, const QByteArray &text)
{
    return logRecord(stampedRecord(timeOfDay, separator, text));
}

void SerialWorker::logLine(int timeOfDay, const QString &line)
{
    if (!logStampedRecord(timeOfDay, "  ", line.toUtf8()))
        ++linesNotLogged;
}

// A write failed: the file keeps only whole records, and the log waits for resumeLog, counting
// the lines it misses.
void SerialWorker::logFailure(bool torn)
{
    const QString message
            = tr("Session log stopped: %1 — %2").arg(logFile->errorString(), logFile->fileName());
    logCutOwed = torn && !cutLogToLastRecord();
    interruptedLog = logFile->fileName();
    closeLogFile();
    emit logFailed(message);
    emit logResumeAvailable(true);
}

// Cuts the log file back to the end of its last whole record; true when nothing is left torn.
bool SerialWorker::cutLogToLastRecord()
{
    if (!logRegular)
        return true;
    return ::ftruncate(logFile->handle(), logGoodSize) == 0;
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
    const int timeOfDay = TimeStamp::localTimeOfDay(now);
    // One space after the stamp, where a received line has two: no line can pass for it.
    if (logFile)
        logStampedRecord(timeOfDay, " ", marker.toUtf8());
    ReceivedLine item;
    item.kind = ReceivedLine::Sent;
    item.text = marker;
    item.time = now;
    item.timeOfDay = timeOfDay;
    backlog.append(std::move(item));
    handOn();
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

// A socket that drops holds whatever it read before the drop, which can be many megabytes:
// read at once, they kept the worker from the window's reports of batches shown, and so kept
// every further batch from the window, for as long as the reading took. They are read one
// chunk per pass instead, and `then` (the drop's handling) runs after the last one. Returns
// false, leaving `then` to the caller, when nothing waits to be read.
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
    // and that stamp goes with it into the log and every view.
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    receivedBytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
    pipeline.feed(bytes);
    deliver(readAt);
    return bytes.size() == readChunk;
}

// The end of the link's stream: text still waiting for its line feed goes out as a line.
void SerialWorker::finishReceive()
{
    pipeline.finish();
    deliver(QDateTime::currentMSecsSinceEpoch());
}

void SerialWorker::deliver(qint64 readAt)
{
    // Taken out first: a receiver connected directly may call back into the worker.
    const QList<ReceivePipeline::Event> events = pipeline.takeEvents();
    const int timeOfDay = events.isEmpty() ? -1 : TimeStamp::localTimeOfDay(readAt);
    for (const ReceivePipeline::Event &event : events) {
        if (event.kind == ReceivePipeline::Event::ClearScreen) {
            // One space, where a received line has two: no line can pass for this record.
            if (logFile)
                logStampedRecord(timeOfDay, " ", SessionLogFormat::clearScreenRecord);
            emit clearScreen();
            ReceivedLine clear;
            clear.kind = ReceivedLine::ClearScreen;
            clear.time = readAt;
            clear.timeOfDay = timeOfDay;
            backlog.append(std::move(clear));
        } else {
            emitLine(event, readAt, timeOfDay);
        }
    }
    handOn();
}

void SerialWorker::emitLine(const ReceivePipeline::Event &event, qint64 readAt, int timeOfDay)
{
    const QString &line = event.line;
    receivedLines.fetch_add(1, std::memory_order_relaxed);
    if (logFile)
        logLine(timeOfDay, line);
    else if (!interruptedLog.isEmpty())
        ++linesNotLogged;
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
    item.time = readAt;
    item.timeOfDay = timeOfDay;
    backlog.append(std::move(item));
}

// What an earlier link left unfinished is handed on before the new one starts.
void SerialWorker::resetReceiveState()
{
    finishReceive();
    pipeline.reset();
}

void SerialWorker::applySerialParameters()
{
    serial->setPortName(portName);
    serial->setBaudRate(baudRate, QSerialPort::AllDirections);
    serial->setDataBits(dataBits);
    serial->setParity(parity);
    serial->setStopBits(stopBits);
    serial->setFlowControl(flowControl);
}

void SerialWorker::serialOpened()
{
    reconnectTimer->stop();
    device = serial;
    watchHangUp();
    resetReceiveState();
    emit portOpened();
    noteBack();
    reconnectAttempt = 0;
}

void SerialWorker::startReconnectTimer()
{
    reconnectTimer->start(reconnectInterval);
}

QString SerialWorker::linkName() const
{
    return mode == Network ? QStringLiteral("%1:%2").arg(host).arg(port) : portName;
}

QString SerialWorker::failureText(const QString &reason) const
{
    return tr("%1: %2").arg(linkName(), reason);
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

// A marker of the link, in the session log and in the window's stream. One space after the
// stamp, where a received line has two: no line the target prints can pass for a marker.
void SerialWorker::linkNoticeNow(const QString &notice)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int timeOfDay = TimeStamp::localTimeOfDay(now);
    if (logFile)
        logStampedRecord(timeOfDay,
                         " ",
                         SessionLogFormat::noticeStart + notice.toUtf8()
                                 + SessionLogFormat::markerEnd);
    emit linkNotice(notice);
    ReceivedLine item;
    item.kind = ReceivedLine::Notice;
    item.text = notice;
    item.time = now;
    item.timeOfDay = timeOfDay;
    backlog.append(std::move(item));
    handOn();
}

// After a failed open or a drop: retries while auto-reconnect is on, saying why; otherwise the
// link has ended. Returns whether a retry is armed.
bool SerialWorker::retryOrEnd(const QString &reason)
{
    if (autoReconnect && !userClosed) {
        emit retryStatus(failureText(reason));
        startReconnectTimer();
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
    return mode == Network && reconnectAttempt > 0 && device == nullptr
           && (socket->state() == QAbstractSocket::HostLookupState
               || socket->state() == QAbstractSocket::ConnectingState);
}

// A pseudo-terminal whose master side has closed never reports ResourceError: the port stays
// open, and what a read of it reports depends on the Qt version (6.4 a ReadError on every
// attempt, 6.7 and later nothing). poll() tells a hang-up from data or a transient error.
bool SerialWorker::serialHungUp() const
{
    if (hangUpFd < 0)
        return false;
    pollfd p{hangUpFd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

// QSerialPort already has the read notifier of its own descriptor, and the event dispatcher
// allows one per descriptor and type: the watch is kept on a duplicate, which shares the open
// file and so its hang-up.
void SerialWorker::watchHangUp()
{
    stopWatchingHangUp();
    const int fd = int(serial->handle());
    if (fd < 0)
        return;
    hangUpFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hangUpFd < 0)
        return;
    hangUpNotifier = new QSocketNotifier(qintptr(hangUpFd), QSocketNotifier::Read, this);
    connect(hangUpNotifier, &QSocketNotifier::activated, this, &SerialWorker::onHangUpCheck);
}

void SerialWorker::stopWatchingHangUp()
{
    if (hangUpNotifier) {
        hangUpNotifier->setEnabled(false);
        delete hangUpNotifier;
        hangUpNotifier = nullptr;
    }
    if (hangUpFd >= 0) {
        ::close(hangUpFd);
        hangUpFd = -1;
    }
}

// Runs whenever the port is readable too; data alone is QSerialPort's to read.
void SerialWorker::onHangUpCheck()
{
    if (mode != Serial || device != serial || !serial->isOpen() || !serialHungUp())
        return;
    serialDropped(tr("The device was closed"));
}

void SerialWorker::onPortError(QSerialPort::SerialPortError err)
{
    // A failed open reports its own error through the same signal; only an open port can drop.
    // A hang-up is left to the descriptor's watch (onHangUpCheck): read errors are not drops.
    if (mode != Serial || err == QSerialPort::NoError || !serial->isOpen())
        return;
    if (err != QSerialPort::DeviceNotFoundError && err != QSerialPort::ResourceError)
        return;
    serialDropped(serial->errorString());
}

void SerialWorker::serialDropped(const QString &reason)
{
    // What the port received before it went away is still handed on.
    if (device == serial && serial->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
    stopWatchingHangUp();
    serial->close();
    device = nullptr;
    emit portClosed();
    noteDrop(reason);
    if (!retryOrEnd(reason))
        emit errorOccurred(failureText(reason));
}

void SerialWorker::onSocketConnected()
{
    if (mode != Network)
        return;
    reconnectTimer->stop();
    device = socket;
    resetReceiveState();
    emit portOpened();
    noteBack();
    reconnectAttempt = 0;
}

void SerialWorker::onSocketDisconnected()
{
    if (mode != Network)
        return;
    if (readRestFirst([this] { onSocketDisconnected(); }))
        return;
    const bool wasUp = device == socket;
    if (wasUp && socket->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
    device = nullptr;
    if (userClosed)
        return;
    emit portClosed();
    if (wasUp) {
        // Closed without an error first (normally the error names the reason and comes first).
        const QString reason = tr("The connection was closed");
        noteDrop(reason);
        if (!retryOrEnd(reason))
            emit errorOccurred(failureText(reason));
    } else if (autoReconnect) {
        startReconnectTimer();
    }
}

void SerialWorker::onSocketError(QAbstractSocket::SocketError err)
{
    if (mode != Network)
        return;
    if (readRestFirst([this, err] { onSocketError(err); }))
        return;
    const QString reason = socket->errorString();
    const bool wasUp = device == socket;
    if (wasUp && socket->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
    device = nullptr;
    if (wasUp)
        noteDrop(reason);
    if (!retryOrEnd(reason))
        emit errorOccurred(failureText(reason));
}

void SerialWorker::tryReconnect()
{
    if (userClosed || !autoReconnect)
        return;
    ++reconnectAttempt;
    emit reconnecting(reconnectAttempt);
    if (mode == Network) {
        socket->abort();
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        return;
    }
    applySerialParameters();
    // Only the program that held the terminal at the first open may be behind it now.
    const QString refusal = ptyGuard.check(portName);
    if (refusal.isEmpty() && serial->open(QIODevice::ReadWrite)) {
        if (!ptyGuard.hasNoted())
            ptyGuard.noteOpened(portName);
        serialOpened();
        return;
    }
    emit retryStatus(failureText(refusal.isEmpty() ? serial->errorString() : refusal));
    startReconnectTimer();
}
