#include "serialworker.h"

#include "timestamp.h"

#include <QDateTime>
#include <QFile>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <poll.h>

namespace {

// Reading resumes once the receiver has caught up to this many lines in flight.
constexpr int resumeLinesInFlight = SerialWorker::maxLinesInFlight / 2;
// Bytes the socket or port buffers while reading is paused; beyond that the kernel holds them
// (and TCP slows the sender).
constexpr qint64 deviceReadBufferSize = 16 * 1024;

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

void SerialWorker::openPort(const QString &portName,
                            qint32 baudRate,
                            QSerialPort::DataBits dataBits,
                            QSerialPort::Parity parity,
                            QSerialPort::StopBits stopBits,
                            QSerialPort::FlowControl flowControl)
{
    mode = Serial;
    this->portName = portName;
    this->baudRate = baudRate;
    this->dataBits = dataBits;
    this->parity = parity;
    this->stopBits = stopBits;
    this->flowControl = flowControl;
    userClosed = false;
    reconnectAttempt = 0;
    // A shot armed by an earlier drop would otherwise run against the link opened now.
    reconnectTimer->stop();

    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    if (serial->isOpen())
        serial->close();

    applySerialParameters();
    if (serial->open(QIODevice::ReadWrite)) {
        serialOpened();
        return;
    }
    emit errorOccurred(tr("Cannot open %1: %2").arg(portName, serial->errorString()));
    if (autoReconnect && !userClosed)
        startReconnectTimer();
}

void SerialWorker::openNetwork(const QString &host, quint16 port)
{
    mode = Network;
    this->host = host;
    this->port = port;
    userClosed = false;
    reconnectAttempt = 0;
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
    if (!logFile->open(QIODevice::Append | QIODevice::Text)) {
        emit errorOccurred(tr("Cannot open log file: %1").arg(logFile->errorString()));
        delete logFile;
        logFile = nullptr;
        return;
    }
    logStream = new QTextStream(logFile);
    *logStream << "\n--- Session started: " << QDateTime::currentDateTime().toString(Qt::ISODate)
               << " ---\n";
    logStream->flush();
}

void SerialWorker::stopLogging()
{
    if (logStream) {
        *logStream << "--- Session ended: " << QDateTime::currentDateTime().toString(Qt::ISODate)
                   << " ---\n";
        logStream->flush();
        delete logStream;
        logStream = nullptr;
    }
    if (logFile) {
        logFile->close();
        delete logFile;
        logFile = nullptr;
    }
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
    pipeline.feed(device->readAll());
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
    if (logStream) {
        char stamp[TimeStamp::length];
        TimeStamp::writeNow(stamp);
        *logStream << QLatin1StringView(stamp, sizeof stamp) << "  " << line << '\n';
        logStream->flush();
    }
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
    reconnectAttempt = 0;
    emit portOpened();
}

void SerialWorker::startReconnectTimer()
{
    reconnectTimer->start(reconnectInterval);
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
    const bool gone = err == QSerialPort::DeviceNotFoundError || err == QSerialPort::ResourceError
                      || (err == QSerialPort::ReadError && serialHungUp());
    if (!gone)
        return;
    const QString message = serial->errorString();
    // What the port received before it went away is still handed on, even while reading is
    // paused for the receiver.
    if (device == serial && serial->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
    serial->close();
    device = nullptr;
    emit portClosed();
    if (autoReconnect && !userClosed)
        startReconnectTimer();
    else
        emit errorOccurred(message);
}

void SerialWorker::onSocketConnected()
{
    if (mode != Network)
        return;
    reconnectTimer->stop();
    device = socket;
    resetReceiveState();
    reconnectAttempt = 0;
    emit portOpened();
}

void SerialWorker::onSocketDisconnected()
{
    if (mode != Network)
        return;
    if (device == socket && socket->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
    device = nullptr;
    if (userClosed)
        return;
    emit portClosed();
    if (autoReconnect)
        startReconnectTimer();
}

void SerialWorker::onSocketError(QAbstractSocket::SocketError)
{
    if (mode != Network)
        return;
    const QString message = socket->errorString();
    if (device == socket && socket->bytesAvailable() > 0)
        readAvailable();
    finishReceive();
    device = nullptr;
    if (autoReconnect && !userClosed)
        startReconnectTimer();
    else
        emit errorOccurred(message);
}

void SerialWorker::tryReconnect()
{
    if (userClosed)
        return;
    ++reconnectAttempt;
    emit reconnecting(reconnectAttempt);
    if (mode == Network) {
        socket->abort();
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        return;
    }
    applySerialParameters();
    if (serial->open(QIODevice::ReadWrite))
        serialOpened();
    else if (!userClosed)
        startReconnectTimer();
}
