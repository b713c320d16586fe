#pragma once

#include "displaybacklog.h"
#include "linksettings.h"
#include "modemlines.h"
#include "receivepipeline.h"
#include "resetpulse.h"
#include "tcptransport.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <atomic>
#include <functional>

class LinkTransport;
class QIODevice;
class QTimer;
class SessionLog;

// Owns the one link to the target on its own thread, whatever its kind (a LinkTransport: serial
// port or TCP socket): opens, closes, reconnects, writes, and emits what its receive pipeline
// finds in the received bytes, which go into its session log (SessionLog). It reads whatever
// the window does: every line is logged and signalled as it arrives, and what the window is to
// show goes out in batches through a bounded backlog (DisplayBacklog), which drops the oldest
// lines not yet shown when the window falls too far behind. On a serial port it drives the
// target's modem lines (the transport's LineControl), and it can let the port go for a while
// without ending the session.
class SerialWorker : public QObject
{
    Q_OBJECT

public:
    SerialWorker();
    ~SerialWorker() override;

    // Bytes read from links since construction; may be read from any thread.
    quint64 bytesReceived() const { return receivedBytes.load(std::memory_order_relaxed); }
    // Lines received since construction, shown or not; may be read from any thread.
    quint64 linesReceived() const { return receivedLines.load(std::memory_order_relaxed); }
    // Bytes the link's device had read from the kernel and the worker had not yet taken, after
    // its last read; may be read from any thread.
    qint64 deviceBufferedBytes() const { return bufferedBytes.load(std::memory_order_relaxed); }
    // What waits in the backlog toward the window or is in flight there, after the last hand-on;
    // may be read from any thread.
    qint64 backlogLines() const { return backlogLineCount.load(std::memory_order_relaxed); }
    qint64 backlogBytes() const { return backlogByteCount.load(std::memory_order_relaxed); }

    // The most the TCP socket holds for the worker beyond the kernel's own buffer. The serial
    // port's buffer stays unbounded: a UART does not wait, so holding it back would only lose
    // bytes in the kernel's tty buffer.
    static constexpr qint64 socketReadBufferSize = TcpTransport::readBufferSize;

    // Setters, run on the worker's thread by function objects the window posts there. Switching
    // auto-reconnect off while a retry is pending ends the retried link for good at once.
    void setAutoReconnect(bool enabled);
    void setReconnectInterval(int ms) { reconnectInterval = ms; }
    // The source every item toward the window carries: the link's slot in the window's set.
    void setSource(int slot) { source = slot; }

signals:
    void newLine(const QString &line);
    void tagDetected(const QString &tag, const QString &value);
    void screenshotRequested(const QString &filename);
    void tracewellClearRequested();
    void clearScreen();
    void portOpened();
    void portClosed();
    void reconnecting(int attempt);
    void errorOccurred(const QString &message);
    // A link that was up dropped ("link lost: reason") or came back after retries ("link back
    // after 3 attempts"); emitted in order with the lines and written into the session log.
    void linkNotice(const QString &notice);
    // Why the link is down while it is retried: the target and the last reason, for example
    // "127.0.0.1:1234: Connection refused". Link errors stay quiet while auto-reconnect is on.
    void retryStatus(const QString &message);
    // The session log could not be opened or written; it is off until the next setLogFile, or,
    // after a write error, until resumeLog.
    void logFailed(const QString &message);
    // Whether resumeLog can take up a session log that a write error interrupted.
    void logResumeAvailable(bool available);
    // The next lines, clears, requests and notices for the window, in stream order. The receiver
    // calls batchesShown once it has shown them; until then at most
    // DisplayBacklog::batchesInFlight batches are out.
    void batchReady(const DisplayBatch &batch);
    // Whether the link's modem lines can be driven and where they stand, on every change.
    void modemLinesChanged(const ModemLines &lines);
    // The port was let go (releasePort) or is taken up again, by resumePort or a new request.
    void releasedChanged(bool released);

public slots:
    // Opens the link these settings name (and starts their session log), replacing any other.
    void openLink(const LinkSettings &settings);
    void openPort(const QString &portName,
                  qint32 baudRate,
                  QSerialPort::DataBits dataBits,
                  QSerialPort::Parity parity,
                  QSerialPort::StopBits stopBits,
                  QSerialPort::FlowControl flowControl);
    void openNetwork(const QString &host, quint16 port);
    void closePort();
    void setLogFile(const QString &path);
    void stopLogging();
    // Takes up the session log a write error interrupted, in the same file, with a record of how
    // many received lines are missing from it; reported through logFailed if it cannot yet.
    void resumeLog();
    void writeData(const QByteArray &data);
    // Writes like writeData, then records the bytes as a sent marker (SentMarker) in the session
    // log and in the window's stream, in order with what was received.
    void writeSent(const QByteArray &data);
    void batchesShown(int count);

    // The target's modem lines; each action is marked in the session log and the window's
    // stream. Left alone on a link without modem lines, and while a pulse or break runs.
    void setDataTerminalReady(bool on);
    void setRequestToSend(bool on);
    void pulseReset(const ResetPulse &pulse);
    void sendBreak(int ms);
    // Closes the link for another program (a flasher) and marks it; the session log stays open
    // and nothing reconnects until resumePort, which opens the same link again (and retries it,
    // if auto-reconnect is on, until the other program has let it go).
    void releasePort();
    void resumePort();

private slots:
    void onReadyRead();
    void tryReconnect();

private:
    // Opens the link these settings name in place of any other; the session log is left as it is.
    void requestLink(const LinkSettings &next);
    void replaceTransport();
    void onLinkOpened();
    void onOpenFailed(const QString &reason);
    void onLinkEnded();
    void onLinkLost(const QString &reason);
    void readAvailable();
    bool readRestFirst(std::function<void()> then);
    void readRestStep(quint64 generation);
    void readRestNow();
    // Reads at most one chunk from the device and passes it through the pipeline; true when the
    // read took a whole chunk.
    bool readChunkNow();
    void finishReceive();
    // Hands on what the pipeline found, stamped with the moment it was read: time in milliseconds
    // since the epoch, readAt on the monotonic clock in nanoseconds.
    void deliver(qint64 time, qint64 readAt);
    void emitLine(const ReceivePipeline::Event &event, qint64 time, qint64 readAt, int timeOfDay);
    void handOn();
    void resetReceiveState();
    QString failureText(const QString &reason) const;
    void noteDrop(const QString &reason);
    void noteBack();
    void linkNoticeNow(const QString &notice);
    bool retryOrEnd(const QString &reason);
    void endForGood();
    bool retryInFlight() const;
    void connectLineControl();

    // The link asked for last, and what carries it.
    LinkSettings settings;
    LinkTransport *transport = nullptr;
    // The transport's device while the link is up, otherwise null.
    QIODevice *device = nullptr;
    SessionLog *log = nullptr;
    ReceivePipeline pipeline;
    DisplayBacklog backlog;
    QTimer *reconnectTimer = nullptr;
    bool autoReconnect = true;
    bool userClosed = false;
    // Let go by releasePort; resuming until the reopen asked for by resumePort has succeeded.
    bool released = false;
    bool resuming = false;
    int reconnectInterval = 2000;
    int reconnectAttempt = 0;
    int source = 0;
    // An open request is being made: a failure known at once is its answer.
    bool requesting = false;
    // A link that was up has dropped since the last open request or successful open.
    bool dropped = false;
    // A read of what the last one left is queued.
    bool readQueued = false;
    // The handling of a drop, waiting until what the device still holds has been read; the
    // generation tells the reading passes of an earlier drop that they are done.
    QList<std::function<void()>> afterRest;
    quint64 restGeneration = 0;
    std::atomic<quint64> receivedBytes{0};
    std::atomic<quint64> receivedLines{0};
    std::atomic<qint64> bufferedBytes{0};
    std::atomic<qint64> backlogLineCount{0};
    std::atomic<qint64> backlogByteCount{0};
};
