#pragma once

#include "displaybacklog.h"
#include "linksettings.h"
#include "sessionreplay.h"

#include <QMainWindow>
#include <QSet>
#include <QString>

#include <functional>

class HealthLabel;
class PlotView;
class QAction;
class ReplayBar;
class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QThread;
class RawView;
class SendBar;
class SerialWorker;
class StatusBar;
class TableView;
class TagWidget;
class VideoWidget;

// The single main window: lays out the views, owns the link worker's thread, dispatches every
// received line and tag to the views and shows the link state.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Opens a link as an accepted connect dialog with these values would.
    void openLink(const LinkSettings &settings);
    // Clears the views and plays the file into them, as "Open session log…" does; speed 0 plays
    // it at once, otherwise at that many times the recorded pace. A link in use is closed
    // first, once the user agrees. A file that cannot be replayed is reported with its path;
    // false then, and false when the user keeps the link.
    bool replayFile(const QString &path, int speed = 0);
    // Unchecks "Auto-reconnect" for this run; the remembered choice stays unless the user
    // changes it.
    void startWithoutAutoReconnect();
    SessionReplay *sessionReplay() const { return replay; }
    // The link worker, whose thread-safe counters (bytes and lines received, what its device and
    // backlog hold) may be read from any thread; everything else of it runs on its own thread.
    const SerialWorker *linkWorker() const { return worker; }

private slots:
    void onConnectClicked();
    void onDisconnectClicked();
    void onPortOpened();
    void onPortClosed();
    void onReconnecting(int attempt);
    void onClearScreen();
    void onError(const QString &message);
    void onNewLine(const QString &line);
    void onTagDetected(const QString &tag, const QString &value);
    void onScreenshotRequested(const QString &filename);
    void showFormatReference();
    void configureTagFilter();
    void configureScreenshotDir();
    void configureReconnectInterval();
    void showAbout();
    void openSessionLog();
    void exportTable();
    void exportRawOutput();
    void exportTagHistory(const QString &tag);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildActions();
    void loadSettings();
    void saveSettings();
    void startWorker();
    void shutdown();
    void shutdownWorker();
    void setAutoScreenshotDir(const QString &dir);
    void postToWorker(std::function<void(SerialWorker *)> call);
    void onAutoReconnectToggled(bool checked);
    void onLinkNotice(const QString &notice, int timeOfDay);
    void onRetryStatus(const QString &message);
    void onLogFailed(const QString &message);
    void buildFileMenu();
    void buildStatusBar();
    void buildReplayBar();
    bool linkInUse() const;
    void showReplayItems(const QList<SessionReplay::Item> &items);
    void onReplayRestarted();
    void reportReplayShown();
    // A marker line of the program's own in the raw view, live or replayed (with its stamp).
    void showMarker(const QString &text, int timeOfDay);
    void buildHealthLabel();
    void saveExport(const QString &title,
                    const QString &fileName,
                    const QString &filter,
                    const QString &text);
    void showBatch(const DisplayBatch &batch);
    // When a line was read, as the link worker stamped it or its session log recorded it:
    // milliseconds since the epoch and the local time of day its stamp shows, -1 for none.
    struct Stamp
    {
        qint64 time = -1;
        int timeOfDay = -1;
    };
    void showLine(const QString &line,
                  const QString &tag,
                  const QString &value,
                  ReceivePipeline::Request request,
                  const Stamp &stamp,
                  bool replayed);
    void showNotShown(qint64 count);
    void countNotShown(qint64 count);
    void reportBatchesShown();

    QThread *workerThread = nullptr;
    SerialWorker *worker = nullptr;
    RawView *rawView = nullptr;
    TableView *tableView = nullptr;
    PlotView *plotView = nullptr;
    TagWidget *tagWidget = nullptr;
    VideoWidget *videoWidget = nullptr;
    SendBar *sendBar = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *reconnectLabel = nullptr;
    // Beside reconnectLabel while retrying: the target and why the last attempt failed.
    QLabel *retryLabel = nullptr;
    // A session log that could not be opened or written, until the next connect request.
    QLabel *logLabel = nullptr;
    QPushButton *logResumeButton = nullptr;
    // The running count of received lines the window skipped since the last connect request.
    QLabel *notShownLabel = nullptr;
    qint64 linesNotShown = 0;
    // Batches of the worker handed to the views and not yet reported shown: the raw view still
    // holds some of their lines.
    int batchesUnreported = 0;
    QAction *autoReconnectAction = nullptr;
    // The remembered "Auto-reconnect" while this run overrides it: 0 or 1, -1 for no override.
    int storedAutoReconnect = -1;
    int reconnectInterval = 2000;
    QAction *connectAction = nullptr;
    QAction *disconnectAction = nullptr;
    QAction *screenshotDirAction = nullptr;
    // Whether lines sent from the send bar are shown and logged as markers.
    QAction *showSentAction = nullptr;
    QSplitter *mainSplitter = nullptr;
    QSplitter *rightSplitter = nullptr;
    LinkSettings connection;
    QSet<QString> suppressedTags;
    QString autoScreenshotDir;
    bool shutdownDone = false;
    // Whether the worker last reported an open link since the last connect request. A link
    // error that arrives while it is (one of an earlier link) leaves the controls Connected.
    bool linkOpen = false;
    // From a connect request until the link has ended: the user's Disconnect, or a failure
    // shown with auto-reconnect off.
    bool linkRequested = false;
    StatusBar *bar = nullptr;
    ReplayBar *replayBar = nullptr;
    SessionReplay *replay = nullptr;
    // Steps of the replay handed to the views and not yet reported shown.
    int replayBatchesUnreported = 0;
    HealthLabel *healthLabel = nullptr;
};
