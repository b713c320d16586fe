#pragma once

#include "linksettings.h"
#include "modemlines.h"
#include "receivedline.h"
#include "resetpulse.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QThread;
class SerialWorker;

// The window's one link: the link worker on its own thread and every call into it, the
// reconnect policy the user chose, the link's state as the window shows it, and the flow of the
// worker's batches toward the views. Its state goes out as signals; it shows nothing itself.
class LinkSession : public QObject
{
    Q_OBJECT

public:
    explicit LinkSession(QObject *parent = nullptr);
    ~LinkSession() override;

    // Creates the worker, moves it to its thread and starts the thread.
    void start();
    // Closes the link and the session log on the worker's thread and ends the thread (with a
    // deadline); the worker is deleted on its thread. Safe to call twice.
    void shutdown();

    // The source the session's lines carry (ReceivedLine::source): its slot in the window's set
    // of links. Set before start() it is the worker's from its first line.
    void setSource(int slot);
    int source() const { return sourceSlot; }

    // The worker, whose thread-safe counters may be read from any thread; null before start()
    // and after shutdown().
    const SerialWorker *worker() const { return linkWorker; }

    // Opens the link these settings name, replacing whatever was open or retried.
    void openLink(const LinkSettings &settings);
    // The user's Disconnect: the link ends for good.
    void closeLink();
    // Bytes to the target; asSent records them as a sent marker in the log and the views.
    void write(const QByteArray &bytes, bool asSent);
    // Takes up a session log that a write error interrupted.
    void resumeLog();

    // The target's modem lines, driven on the link's thread; nothing waits here for a pulse.
    void setDataTerminalReady(bool on);
    void setRequestToSend(bool on);
    void resetTarget(const ResetPulse &pulse);
    void sendBreak(int ms);
    // Lets the port go for another program and takes it up again; the session goes on.
    void releasePort();
    void resumePort();
    // As the worker last reported them.
    const ModemLines &modemLines() const { return lines; }
    bool portReleased() const { return released; }

    // "Auto-reconnect" as the user set it; clears this run's override.
    void setAutoReconnect(bool enabled);
    // Auto-reconnect off for this run; the remembered choice stays until the user sets one.
    void startWithoutAutoReconnect();
    bool autoReconnect() const { return reconnect; }
    // The choice to remember: the user's, not this run's override.
    bool rememberedAutoReconnect() const;
    void setReconnectInterval(int ms);
    int reconnectInterval() const { return interval; }

    // The settings of the last connect request.
    const LinkSettings &settings() const { return current; }
    // The worker last reported the link open since the last connect request.
    bool linkOpen() const { return open; }
    // From a connect request until the link has ended: the user's Disconnect, or a failure
    // shown with auto-reconnect off.
    bool linkRequested() const { return requested; }
    bool linkInUse() const { return requested || open; }
    // The session log of the request holds every received line (none failed since).
    bool linesLogged() const { return !current.logPath.isEmpty() && !logBroken; }
    // Received lines the window skipped since the last connect request.
    qint64 linesNotShown() const { return notShown; }
    // Batches handed out by batchReady and not yet reported shown.
    int batchesInViews() const { return unreported; }

public slots:
    // The views hold nothing of the batches handed out: the worker may send the next.
    void viewsCaughtUp();
    // The same, but the newest `held` batches handed out have not reached the views yet (they
    // wait to be merged with other links' lines) and stay counted.
    void viewsCaughtUpExcept(int held);
    // The views skipped count received lines.
    void countNotShown(qint64 count);
    // The window has shown an error of errorOccurred: unless a link opened meanwhile, the
    // request has ended.
    void errorShown();

signals:
    void connectRequested(const LinkSettings &settings);
    void opened(const LinkSettings &settings);
    void closed();
    // Only while auto-reconnect is on.
    void reconnecting(int attempt);
    void retryStatus(const QString &message);
    // The reconnect attempt and its reason no longer say what happens.
    void retryCleared();
    // Only while auto-reconnect is off: a link error to show.
    void errorOccurred(const QString &message);
    void logFailed(const QString &message);
    // The session log is no longer reported as failed (a new request, a resume).
    void logCleared();
    void logResumeAvailable(bool available);
    void linesLoggedChanged(bool logged);
    void notShownChanged(qint64 total);
    void autoReconnectChanged(bool enabled);
    // The next lines for the views; report them with viewsCaughtUp once shown.
    void batchReady(const DisplayBatch &batch);
    void modemLinesChanged(const ModemLines &lines);
    void releasedChanged(bool released);

private:
    void connectWorker();
    void post(std::function<void(SerialWorker *)> call);
    void applyAutoReconnect(bool enabled);
    void setLogBroken(bool broken);
    void onBatch(const DisplayBatch &batch);

    QThread *thread = nullptr;
    SerialWorker *linkWorker = nullptr;
    LinkSettings current;
    bool reconnect = true;
    // The remembered "Auto-reconnect" while this run overrides it: 0 or 1, -1 for no override.
    int storedAutoReconnect = -1;
    int interval = 2000;
    bool open = false;
    bool requested = false;
    bool logBroken = false;
    qint64 notShown = 0;
    int unreported = 0;
    int sourceSlot = 0;
    ModemLines lines;
    bool released = false;
};
