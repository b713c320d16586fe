#pragma once

#include "linkset.h"
#include "linksettings.h"
#include "sessionreplay.h"

#include <QMainWindow>
#include <QSet>
#include <QString>

class HealthLabel;
class DecodedPanel;
class FirmwareElf;
class LineRouter;
class LinkViews;
class LinkSession;
class PlotView;
class QAction;
class ReplayBar;
class QComboBox;
class QLabel;
class QSplitter;
class RawView;
class SendBar;
class SerialWorker;
class StatusBar;
class TableView;
class TagWidget;
class TargetControl;
class VideoWidget;

// The single main window: lays out the views and wires the pieces that do the work: the link
// session, the road of lines into the views, the status bar, the replay.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Opens a link as an accepted connect dialog with these values would: it replaces every link
    // open or retried.
    void openLink(const LinkSettings &settings);
    // Opens a link beside those in use, as "Add link…" does (up to four); false when four are.
    bool addLink(const LinkSettings &settings, const QString &name = {});
    LinkSet *links() const { return linkSet; }
    // Decodes received addresses against this ELF, as "Firmware ELF…" does.
    void useFirmwareElf(const QString &path);
    // Clears the views and plays the file into them, as "Open session log…" does; speed 0 plays
    // it at once, otherwise at that many times the recorded pace. A link in use is closed
    // first, once the user agrees. A file that cannot be replayed is reported with its path;
    // false then, and false when the user keeps the link.
    bool replayFile(const QString &path, int speed = 0);
    // The same for several files (up to four), merged by their stamps into one timeline with
    // one source per file.
    bool replayFiles(const QStringList &paths, int speed = 0);
    // Unchecks "Auto-reconnect" for this run; the remembered choice stays unless the user
    // changes it.
    void startWithoutAutoReconnect();
    SessionReplay *sessionReplay() const { return replay; }
    // The link worker, whose thread-safe counters (bytes and lines received, what its device and
    // backlog hold) may be read from any thread; everything else of it runs on its own thread.
    const SerialWorker *linkWorker(int slot = 0) const;

private slots:
    void onConnectClicked();
    void onAddLinkClicked();
    void onDisconnectClicked();
    void onPortOpened();
    void onPortClosed();
    void onReconnecting(int attempt);
    void onClearScreen();
    void onError(int slot, const QString &message);
    void onNewLine(const QString &line);
    void onTagDetected(const QString &tag, const QString &value);
    void onScreenshotRequested(const QString &filename);
    void showFormatReference();
    void configureTagFilter();
    void configureScreenshotDir();
    void configureReconnectInterval();
    void showAbout();
    void openSessionLog();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildActions();
    void loadSettings();
    void saveSettings();
    void shutdown();
    void setAutoScreenshotDir(const QString &dir);
    void onLogFailed(const QString &message);
    void followSession(int slot, LinkSession *session);
    // Opens again the links last in use together, with their names and colours.
    void openLastLinks();
    void buildFileMenu();

    LinkSet *linkSet = nullptr;
    // Slot 0's session: the one the single-link window shows.
    LinkSession *session = nullptr;
    LinkViews *linkViews = nullptr;
    LineRouter *router = nullptr;
    RawView *rawView = nullptr;
    TableView *tableView = nullptr;
    PlotView *plotView = nullptr;
    TagWidget *tagWidget = nullptr;
    VideoWidget *videoWidget = nullptr;
    SendBar *sendBar = nullptr;
    QAction *autoReconnectAction = nullptr;
    QAction *connectAction = nullptr;
    QAction *addLinkAction = nullptr;
    QAction *disconnectAction = nullptr;
    QAction *screenshotDirAction = nullptr;
    // Whether lines sent from the send bar are shown and logged as markers.
    QAction *showSentAction = nullptr;
    QSplitter *mainSplitter = nullptr;
    QSplitter *rightSplitter = nullptr;
    QSet<QString> suppressedTags;
    QString autoScreenshotDir;
    bool shutdownDone = false;
    StatusBar *bar = nullptr;
    ReplayBar *replayBar = nullptr;
    SessionReplay *replay = nullptr;
    HealthLabel *healthLabel = nullptr;
    TargetControl *targetControl = nullptr;
    FirmwareElf *firmwareElf = nullptr;
    DecodedPanel *decodedPanel = nullptr;
    // "Share the port with other programs", as the connect dialog was left.
    bool sharePort = false;
};
