/*
 * Serves one client at a time: a TCP connection or an attached pseudo-terminal becomes the link,
 * and beginSession gives it a new generator and clock. From then on the rate timer and
 * bytesWritten call pump, which writes as many lines as the clock, the line count and the write
 * queue allow. Reaching the count leads to finishSession; losing the client leads to endSession,
 * which quits the program or lets the next client in. Received bytes are cut into lines and
 * answered in between.
 */
#include "simtarget.h"
#include "ptydevice.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Output is generated only while less than this is waiting to be written, so a slow client
// slows the target down instead of filling its memory.
constexpr qint64 highWater = 1 << 20;
// The most lines made per write; at rate 0 also the work of one pump call, so the event loop gets
// its turn between batches.
constexpr qint64 batchLines = 8192;
constexpr qsizetype maxReceivedLine = 4096;

// Returns the length of the valid UTF-8 sequence at p, or 0. The narrowed range of the second byte
// rejects overlong forms (after E0 and F0), surrogates (after ED) and code points above U+10FFFF
// (after F4): E2 82 AC gives 3, ED A0 80 gives 0.
int utf8SequenceLength(const uchar *p, qsizetype available)
{
    int length = 0;
    uchar low = 0x80, high = 0xBF;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        if (p[0] == 0xE0)
            low = 0xA0;
        else if (p[0] == 0xED)
            high = 0x9F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4;
        if (p[0] == 0xF0)
            low = 0x90;
        else if (p[0] == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    // C1 control characters (U+0080..U+009F) are not printable either.
    if (p[0] == 0xC2 && p[1] < 0xA0)
        return 0;
    return length;
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    const auto *p = reinterpret_cast<const uchar *>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            out += char(p[i++]);
            continue;
        }
        if (const int length = p[i] >= 0x80 ? utf8SequenceLength(p + i, size - i) : 0) {
            out.append(reinterpret_cast<const char *>(p + i), length);
            i += length;
            continue;
        }
        // Only this one byte is consumed, so a valid character right after a bad byte still comes
        // through.
        out += "\\x" + QByteArray::number(p[i++], 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

} // namespace

SimTarget::SimTarget(const SimOptions &chosen, QObject *parent)
    : QObject(parent)
    , options(chosen)
{
    rateTimer = new QTimer(this);
    rateTimer->setTimerType(Qt::PreciseTimer);
    connect(rateTimer, &QTimer::timeout, this, &SimTarget::pump);
}

SimTarget::~SimTarget() = default;

bool SimTarget::start(QString *where, QString *errorMessage)
{
    if (options.pty) {
        pty = new PtyDevice(this);
        if (!pty->create(errorMessage))
            return false;
        connect(pty, &PtyDevice::attached, this, [this] { beginSession(pty); });
        connect(pty, &PtyDevice::detached, this, &SimTarget::endSession);
        *where = QStringLiteral("pseudo-terminal %1").arg(pty->slavePath());
        return true;
    }
    server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, &SimTarget::onNewConnection);
    if (!server->listen(QHostAddress::LocalHost, options.port)) {
        *errorMessage = QStringLiteral("TCP 127.0.0.1:%1: %2")
                                .arg(options.port)
                                .arg(server->errorString());
        return false;
    }
    *where = QStringLiteral("TCP 127.0.0.1:%1").arg(server->serverPort());
    return true;
}

void SimTarget::onNewConnection()
{
    // A client that connects during a session stays in the server's queue until endSession has
    // this called again.
    if (link || !server->hasPendingConnections())
        return;
    QTcpSocket *socket = server->nextPendingConnection();
    // Small writes of the realistic profile should leave at once, as a UART's bytes do.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (link == socket)
            endSession();
        socket->deleteLater();
    });
    beginSession(socket);
}

void SimTarget::beginSession(QIODevice *device)
{
    link = device;
    generator = std::make_unique<StreamGenerator>(options.profile, options.seed);
    finishing = false;
    received.clear();
    afterCarriageReturn = false;
    // The pseudo-terminal is the same device in every session, so endSession has to undo these
    // connections; otherwise each signal would run its slot twice in the second session.
    connect(device, &QIODevice::readyRead, this, &SimTarget::onReadyRead);
    connect(device, &QIODevice::bytesWritten, this, &SimTarget::pump);
    sessionClock.start();
    // Rate 5 would give 200 ms and is cut to 50, rate 2000 gives 0 and is raised to 1; pump goes
    // by the clock, so the interval does not change the rate.
    if (options.rate > 0)
        rateTimer->start(qBound(1, 1000 / options.rate, 50));
    pump();
}

void SimTarget::endSession()
{
    if (!link)
        return;
    disconnect(link, nullptr, this, nullptr);
    link = nullptr;
    rateTimer->stop();
    const bool completed = finishing;
    generator.reset();
    // A client that leaves early ends the program with --listen-once, but not with
    // --exit-after-count, which needs a session that reached finishSession.
    if (options.listenOnce || (completed && options.exitAfterCount)) {
        QCoreApplication::quit();
        return;
    }
    // newConnection is not emitted again for a client already queued, so the queue is looked at
    // once more.
    if (server)
        QTimer::singleShot(0, this, &SimTarget::onNewConnection);
}

void SimTarget::pump()
{
    if (!link || finishing)
        return;
    // With a rate, due is what the clock allows minus what was made: at 20 lines/s, 1000 ms allow
    // 21 lines, so after 18 another 3 are due. The extra 1 sends the first line at once.
    qint64 due = batchLines;
    if (options.rate > 0)
        due = options.rate * sessionClock.elapsed() / 1000 + 1 - generator->linesProduced();
    if (options.count > 0)
        due = qMin(due, options.count - generator->linesProduced());
    while (due > 0 && link->bytesToWrite() < highWater) {
        const qint64 lines = qMin(due, batchLines);
        QByteArray chunk;
        chunk.reserve(qsizetype(lines * 64));
        generator->appendLines(chunk, lines);
        link->write(chunk);
        due -= lines;
    }
    if (options.count > 0 && generator->linesProduced() >= options.count)
        finishSession();
}

void SimTarget::finishSession()
{
    // Set before disconnecting: with an empty queue the socket can report disconnected at once,
    // and endSession then reads this flag.
    finishing = true;
    rateTimer->stop();
    if (auto *socket = qobject_cast<QTcpSocket *>(link.data())) {
        // Writes what is still queued, then closes; the client sees the end of the stream.
        socket->disconnectFromHost();
    } else if (options.exitAfterCount || options.listenOnce) {
        // A pseudo-terminal has no end of stream: give the client a moment to read, then leave.
        connect(link, &QIODevice::bytesWritten, this, [this] {
            if (link && link->bytesToWrite() == 0)
                QTimer::singleShot(500, qApp, &QCoreApplication::quit);
        });
        if (link->bytesToWrite() == 0)
            QTimer::singleShot(500, qApp, &QCoreApplication::quit);
    }
}

void SimTarget::onReadyRead()
{
    const QByteArray data = link->readAll();
    for (const char c : data) {
        // CR, LF and CR LF each end one line. The flag outlives the call, so a pair split between
        // two reads is still one ending.
        if (c == '\n' && afterCarriageReturn) {
            afterCarriageReturn = false;
            continue;
        }
        afterCarriageReturn = c == '\r';
        if (c == '\n' || c == '\r') {
            reply(received);
            received.clear();
        } else if (received.size() < maxReceivedLine) {
            received += c;
        }
    }
}

void SimTarget::reply(const QByteArray &text)
{
    if (!link || finishing)
        return;
    link->write((text.isEmpty() ? QByteArray("[RX]") : "[RX] " + escaped(text)) + "\r\n");
    if (text.trimmed() == "restart") {
        // Boots again: the banner with its clear, and the stream from its first line.
        generator = std::make_unique<StreamGenerator>(options.profile, options.seed);
        // The new generator counts from zero, so with the old clock a minute at 20 lines/s would
        // make 1201 lines due at once.
        sessionClock.restart();
        pump();
    }
}
