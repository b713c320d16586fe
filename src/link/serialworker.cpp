#include "serialworker.h"

#include "timestamp.h"

#include <QDateTime>
#include <QFile>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>

#include <poll.h>

namespace {

// Reading resumes once the receiver has caught up to this many lines in flight.
constexpr int resumeLinesInFlight = SerialWorker::maxLinesInFlight / 2;
// Bytes the socket or port buffers while reading is paused; beyond that the kernel holds them
// (and TCP slows the sender).
constexpr qint64 deviceReadBufferSize = 16 * 1024;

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
    reconnectTimer->setSingleShot(true);
    serial->setReadBufferSize(deviceReadBufferSize);
    socket->setReadBufferSize(deviceReadBufferSize);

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
    closePort();
}

void SerialWorker::lineTaken()
{
    const int left = linesInFlight.fetch_sub(1) - 1;
    if (left <= resumeLinesInFlight && readPaused.exchange(false))
        QMetaObject::invokeMethod(this, &SerialWorker::onReadyRead, Qt::QueuedConnection);
}

void SerialWorker::setFlowControlled(bool enabled)
{
    flowControlled = enabled;
    linesInFlight = 0;
    if (!enabled && readPaused.exchange(false))
        QMetaObject::invokeMethod(this, &SerialWorker::onReadyRead, Qt::QueuedConnection);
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

void SerialWorker::openPort(const QString &path,
                            qint32 baud,
                            QSerialPort::DataBits bits,
                            QSerialPort::Parity parityMode,
                            QSerialPort::StopBits stop,
                            QSerialPort::FlowControl flow)
{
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
    if (serial->isOpen())
        serial->close();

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
    mode = Network;
    host = address;
    port = tcpPort;
    userClosed = false;
    reconnectAttempt = 0;
    dropped = false;
    ptyGuard.forget();
    reconnectTimer->stop();

    if (serial->isOpen())
        serial->close();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    resetReceiveState();
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SerialWorker::closePort()
{
    userClosed = true;
    reconnectTimer->stop();
    finishReceive();

    bool wasOpen = false;
    if (serial->isOpen()) {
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
    stopLogging();
}

void SerialWorker::setLogFile(const QString &path)
{
    stopLogging();
    if (path.isEmpty())
        return;
    logFile = new QFile(path, this);
    // Unbuffered: a write that fails is seen at once, and nothing is left to be retried later.
    if (!logFile->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        emit logFailed(tr("Cannot open log file: %1 — %2").arg(logFile->errorString(), path));
        delete logFile;
        logFile = nullptr;
        return;
    }
    logRecord("\n--- Session started: "
              + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + " ---\n");
}

void SerialWorker::stopLogging()
{
    if (!logFile)
        return;
    logRecord("--- Session ended: " + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8()
              + " ---\n");
    if (logFile) {
        logFile->close();
        delete logFile;
        logFile = nullptr;
    }
}

// Writes bytes to the session log completely, or ends the log with one message: a short write
// (a file system filling up) is continued until the system names the reason it stopped.
void SerialWorker::logRecord(const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = logFile->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            logFailure();
            return;
        }
        done += n;
    }
    if (!logFile->flush())
        logFailure();
}

void SerialWorker::logLine(const QString &line)
{
    char stamp[TimeStamp::length];
    TimeStamp::writeNow(stamp);
    logRecord(QByteArray(stamp, sizeof stamp) + "  " + line.toUtf8() + '\n');
}

void SerialWorker::logNotice(const QString &notice)
{
    if (!logFile)
        return;
    char stamp[TimeStamp::length];
    TimeStamp::writeNow(stamp);
    logRecord(QByteArray(stamp, sizeof stamp) + "  --- " + notice.toUtf8() + " ---\n");
}

void SerialWorker::logFailure()
{
    const QString message
            = tr("Session log stopped: %1 — %2").arg(logFile->errorString(), logFile->fileName());
    logFile->close();
    delete logFile;
    logFile = nullptr;
    emit logFailed(message);
}

void SerialWorker::writeData(const QByteArray &data)
{
    if (!device || data.isEmpty())
        return;
    device->write(data);
}

void SerialWorker::onReadyRead()
{
    if (!device)
        return;
    if (flowControlled && linesInFlight.load() >= maxLinesInFlight) {
        readPaused = true;
        // The receiver may have caught up between the test and the flag; then go on reading
        // unless its resume call is already on its way.
        if (linesInFlight.load() >= maxLinesInFlight || !readPaused.exchange(false))
            return;
    }
    readAvailable();
}

void SerialWorker::readAvailable()
{
    const QByteArray bytes = device->readAll();
    receivedBytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
    pipeline.feed(bytes);
    deliver();
}

// The end of the link's stream: text still waiting for its line feed goes out as a line.
void SerialWorker::finishReceive()
{
    pipeline.finish();
    deliver();
}

void SerialWorker::deliver()
{
    // Taken out first: a receiver connected directly may call back into the worker.
    const QList<ReceivePipeline::Event> events = pipeline.takeEvents();
    for (const ReceivePipeline::Event &event : events) {
        if (event.kind == ReceivePipeline::Event::ClearScreen)
            emit clearScreen();
        else
            emitLine(event);
    }
}

void SerialWorker::emitLine(const ReceivePipeline::Event &event)
{
    const QString &line = event.line;
    if (logFile)
        logLine(line);
    if (!event.tag.isEmpty()) {
        emit tagDetected(event.tag, event.value);
        if (event.request == ReceivePipeline::Request::Screenshot)
            emit screenshotRequested(event.value);
        if (event.request == ReceivePipeline::Request::TracewellClear)
            emit tracewellClearRequested();
    }
    if (flowControlled)
        ++linesInFlight;
    emit newLine(line);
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
    const QString notice = tr("link lost: %1").arg(inSentence(reason));
    logNotice(notice);
    emit linkNotice(notice);
}

void SerialWorker::noteBack()
{
    if (!dropped)
        return;
    dropped = false;
    const QString notice = reconnectAttempt == 1
                                   ? tr("link back after 1 attempt")
                                   : tr("link back after %1 attempts").arg(reconnectAttempt);
    logNotice(notice);
    emit linkNotice(notice);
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
// open and every read fails. poll() tells such a hang-up from a transient read error.
bool SerialWorker::serialHungUp() const
{
    const int fd = int(serial->handle());
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

void SerialWorker::onPortError(QSerialPort::SerialPortError err)
{
    // A failed open reports its own error through the same signal; only an open port can drop.
    if (mode != Serial || err == QSerialPort::NoError || !serial->isOpen())
        return;
    const bool hungUp = err == QSerialPort::ReadError && serialHungUp();
    const bool gone = err == QSerialPort::DeviceNotFoundError || err == QSerialPort::ResourceError
                      || hungUp;
    if (!gone)
        return;
    // A hung-up pseudo-terminal reports the failed terminal call ("Inappropriate ioctl for
    // device"), which tells the user nothing.
    const QString reason = hungUp ? tr("The device was closed") : serial->errorString();
    // What the port received before it went away is still handed on, even while reading is
    // paused for the receiver.
    if (device == serial && serial->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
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

void SerialWorker::onSocketError(QAbstractSocket::SocketError)
{
    if (mode != Network)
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
