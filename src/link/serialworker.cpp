#include "serialworker.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

#include <poll.h>

namespace {

const QByteArray clearSequence("\x1b[2J");
constexpr qsizetype scanHoldBack = 8;
constexpr int flushDelayMs = 50;
// Reading resumes once the receiver has caught up to this many lines in flight.
constexpr int resumeLinesInFlight = SerialWorker::maxLinesInFlight / 2;
// Bytes the socket or port buffers while reading is paused; beyond that the kernel holds them
// (and TCP slows the sender).
constexpr qint64 deviceReadBufferSize = 16 * 1024;
// An escape sequence still unfinished after this many characters is handed on as text.
constexpr qsizetype maxEscapeTail = 256;

const QRegularExpression &escapePattern()
{
    static const QRegularExpression re(QStringLiteral("\x1b(?:[@-Z\\\\-_]|\\[[0-?]*[ -/]*[@-~])"));
    return re;
}

const QRegularExpression &tagPattern()
{
    static const QRegularExpression re(QStringLiteral("\\[([A-Z][A-Z0-9_-]*)\\](.*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Length of the escape sequence that starts at the last ESC of text and is still open at its
// end (so the next chunk may complete it), or 0 when text does not end inside one.
qsizetype openEscapeLength(const QString &text)
{
    const qsizetype esc = text.lastIndexOf(QChar(0x1b));
    if (esc < 0)
        return 0;
    const qsizetype n = text.size();
    if (esc == n - 1)
        return 1;
    if (text.at(esc + 1) != u'[')
        return 0; // a two-character escape, complete or not an escape at all
    qsizetype i = esc + 2;
    while (i < n && text.at(i).unicode() >= 0x30 && text.at(i).unicode() <= 0x3f)
        ++i;
    while (i < n && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x2f)
        ++i;
    return i == n ? n - esc : 0;
}

// Number of bytes at the end of bytes that begin a UTF-8 character not yet complete, so the
// next chunk can finish it; 0 when bytes ends on a character boundary or on invalid input.
qsizetype openUtf8Length(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const uchar c = uchar(bytes.at(n - back));
        if ((c & 0xc0) == 0x80)
            continue; // a continuation byte: look further back for its lead byte
        const int need = (c & 0xe0) == 0xc0   ? 2
                         : (c & 0xf0) == 0xe0 ? 3
                         : (c & 0xf8) == 0xf0 ? 4
                                              : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// The local time as "hh:mm:ss.zzz" plus two spaces, written into out. Asking the time zone
// for every line costs more than the rest of the line's handling, so the offset from UTC is
// looked up once per second (a change of daylight saving time shows within that second).
void writeTimeStamp(char (&out)[14])
{
    static thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    static thread_local qint64 offsetMs = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (second != cachedSecond) {
        cachedSecond = second;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000;
    }
    constexpr qint64 day = 24 * 3600 * 1000;
    const qint64 ms = ((now + offsetMs) % day + day) % day;
    const auto two = [&out](int at, qint64 v) {
        out[at] = char('0' + v / 10);
        out[at + 1] = char('0' + v % 10);
    };
    two(0, ms / 3600000);
    out[2] = ':';
    two(3, ms / 60000 % 60);
    out[5] = ':';
    two(6, ms / 1000 % 60);
    out[8] = '.';
    out[9] = char('0' + ms % 1000 / 100);
    two(10, ms % 100);
    out[12] = ' ';
    out[13] = ' ';
}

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
    , flushTimer(new QTimer(this))
    , reconnectTimer(new QTimer(this))
{
    flushTimer->setSingleShot(true);
    reconnectTimer->setSingleShot(true);
    serial->setReadBufferSize(deviceReadBufferSize);
    socket->setReadBufferSize(deviceReadBufferSize);

    connect(flushTimer, &QTimer::timeout, this, &SerialWorker::flushScanTail);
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

void SerialWorker::openNetwork(const QString &host, quint16 port)
{
    mode = Network;
    this->host = host;
    this->port = port;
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
    flushTimer->stop();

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
    char stamp[14];
    writeTimeStamp(stamp);
    logRecord(QByteArray(stamp, sizeof stamp) + line.toUtf8() + '\n');
}

void SerialWorker::logNotice(const QString &notice)
{
    if (!logFile)
        return;
    char stamp[14];
    writeTimeStamp(stamp);
    logRecord(QByteArray(stamp, sizeof stamp) + "--- " + notice.toUtf8() + " ---\n");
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
    QByteArray data = scanTail + device->readAll();

    bool cleared = false;
    for (qsizetype p = data.indexOf(clearSequence); p >= 0; p = data.indexOf(clearSequence, p)) {
        data.remove(p, clearSequence.size());
        cleared = true;
    }

    QByteArray chunk;
    if (data.size() <= scanHoldBack) {
        scanTail = data;
    } else {
        scanTail = data.right(scanHoldBack);
        data.chop(scanHoldBack);
        chunk = std::move(data);
    }

    if (cleared)
        emit clearScreen();
    if (!scanTail.isEmpty())
        flushTimer->start(flushDelayMs);
    else
        flushTimer->stop();
    if (!chunk.isEmpty())
        processData(chunk);
}

void SerialWorker::flushScanTail()
{
    if (scanTail.isEmpty())
        return;
    const QByteArray held = scanTail;
    scanTail.clear();
    processData(held);
}

void SerialWorker::processData(const QByteArray &chunk)
{
    // Decoding stays stateless (a stream cut anywhere decodes like the whole stream); only the
    // bytes of a character still open at the end of the chunk wait for the next one.
    QByteArray bytes = utf8Tail.isEmpty() ? chunk : utf8Tail + chunk;
    utf8Tail.clear();
    if (const qsizetype open = openUtf8Length(bytes)) {
        utf8Tail = bytes.right(open);
        bytes.chop(open);
    }
    QString text = QString::fromUtf8(bytes);
    if (!escapeTail.isEmpty())
        text.prepend(escapeTail);
    escapeTail.clear();
    if (text.contains(QChar(0x1b))) {
        const qsizetype open = openEscapeLength(text);
        if (open > 0 && open <= maxEscapeTail) {
            escapeTail = text.right(open);
            text.chop(open);
        }
        text.remove(escapePattern());
    }
    lineBuffer += text;

    // Text of more than maxLineLength characters without a line feed goes on in pieces of that
    // length, whether its line feed is in this chunk, a later one or never comes: memory stays
    // bounded and the result does not depend on how the stream was cut into reads.
    const auto emitPieces = [this](qsizetype start, qsizetype end) {
        while (end - start > maxLineLength) {
            qsizetype cut = maxLineLength;
            if (lineBuffer.at(start + cut - 1).isHighSurrogate())
                --cut;
            emitLine(lineBuffer.mid(start, cut));
            start += cut;
        }
        return start;
    };

    qsizetype start = 0;
    for (qsizetype lf = lineBuffer.indexOf(u'\n'); lf >= 0; lf = lineBuffer.indexOf(u'\n', start)) {
        start = emitPieces(start, lf);
        qsizetype end = lf;
        if (end > start && lineBuffer.at(end - 1) == u'\r')
            --end;
        if (end > start)
            emitLine(lineBuffer.mid(start, end - start));
        start = lf + 1;
    }
    start = emitPieces(start, lineBuffer.size());
    if (start > 0)
        lineBuffer.remove(0, start);
}

void SerialWorker::emitLine(const QString &line)
{
    if (logFile)
        logLine(line);
    if (line.contains(u'[')) {
        const QRegularExpressionMatch m = tagPattern().match(line);
        if (m.hasMatch()) {
            const QString tag = m.captured(1).toUpper();
            const QString value = m.captured(2).trimmed();
            emit tagDetected(tag, value);
            if (tag == QLatin1String("SCREENSHOT"))
                emit screenshotRequested(value);
            if (tag == QLatin1String("TRACEWELLCLEAR"))
                emit tracewellClearRequested();
        }
    }
    if (flowControlled)
        ++linesInFlight;
    emit newLine(line);
}

void SerialWorker::resetReceiveState()
{
    flushTimer->stop();
    lineBuffer.clear();
    scanTail.clear();
    escapeTail.clear();
    utf8Tail.clear();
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
    flushScanTail();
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
