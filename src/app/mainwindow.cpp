#include "mainwindow.h"

#include "aboutdialog.h"
#include "appsettings.h"
#include "connectdialog.h"
#include "filedialogs.h"
#include "formatreferencedialog.h"
#include "healthlabel.h"
#include "linerouter.h"
#include "plotview.h"
#include "rawview.h"
#include "replaybar.h"
#include "sendbar.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagfilterdialog.h"
#include "tagwidget.h"
#include "videowidget.h"
#include "viewexports.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Tracewell"));
    resize(1200, 750);

    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    mainSplitter = new QSplitter(Qt::Horizontal, central);
    mainSplitter->setHandleWidth(5);
    auto *tabs = new QTabWidget(mainSplitter);
    tabs->setTabPosition(QTabWidget::South);
    rawView = new RawView(tabs);
    tabs->addTab(rawView, tr("Raw output"));
    tableView = new TableView(tabs);
    tabs->addTab(tableView, tr("Table view"));
    plotView = new PlotView(tabs);
    tabs->addTab(plotView, tr("Plot"));
    rightSplitter = new QSplitter(Qt::Vertical, mainSplitter);
    rightSplitter->setHandleWidth(5);
    rightSplitter->setMinimumWidth(240);
    rightSplitter->setMaximumWidth(480);
    tagWidget = new TagWidget(rightSplitter);
    rightSplitter->addWidget(tagWidget);
    connect(tagWidget,
            &TagWidget::plotRequested,
            this,
            [this, tabs](const QString &tag, const QString &field) {
                plotView->plotSeries(tag, field);
                tabs->setCurrentWidget(plotView);
            });
    videoWidget = new VideoWidget(rightSplitter);
    videoWidget->setMinimumHeight(160);
    rightSplitter->addWidget(videoWidget);
    router = new LineRouter(rawView, tableView, tagWidget, plotView, this);
    connect(router, &LineRouter::screenshotRequested, this, &MainWindow::onScreenshotRequested);
    connect(router, &LineRouter::cleared, videoWidget, &VideoWidget::clearFrame);
    connect(videoWidget,
            &VideoWidget::autoScreenshotResult,
            router,
            &LineRouter::showScreenshotOutcome);
    rightSplitter->setStretchFactor(0, 1);
    rightSplitter->setStretchFactor(1, 1);
    rightSplitter->setSizes({330, 330});
    mainSplitter->addWidget(tabs);
    mainSplitter->addWidget(rightSplitter);
    mainSplitter->setStretchFactor(0, 3);
    mainSplitter->setStretchFactor(1, 1);
    // Room in the right column for the video device box next to its six buttons.
    mainSplitter->setSizes({840, 360});
    centralLayout->addWidget(mainSplitter, 1);
    sendBar = new SendBar(central);
    centralLayout->addWidget(sendBar, 0);
    setCentralWidget(central);

    session = new LinkSession(this);
    // The link state, the replay controls and the health, with what drives them.
    bar = new StatusBar(this);
    setStatusBar(bar);
    bar->follow(session);
    replayBar = new ReplayBar(this);
    replay = replayBar->replay();
    bar->addReplayWidget(replayBar);
    router->follow(replay);
    connect(replayBar, &ReplayBar::activeChanged, router, &LineRouter::setReplaying);
    connect(videoWidget, &VideoWidget::manualScreenshotResult, bar, &StatusBar::showOutcome);
    connect(videoWidget, &VideoWidget::autoScreenshotResult, bar, &StatusBar::showOutcome);
    healthLabel = new HealthLabel(
            [this] { return HealthLabel::figuresOf(session, rawView, videoWidget); }, this);
    bar->addInfoWidget(healthLabel);
    healthLabel->hide();
    // A spill file that cannot be written leaves the scrollback in memory: said once.
    rawView->store().setSpillFailedHandler([this](const QString &reason) {
        const QString text = tr("Scrollback kept in memory: %1").arg(reason);
        QMetaObject::invokeMethod(
                bar, [this, text] { bar->showOutcome(false, text); }, Qt::QueuedConnection);
    });

    buildActions();
    buildFileMenu();
    loadSettings();
    router->setSuppressedTags(suppressedTags);
    router->setSentShown(showSentAction->isChecked());
    connect(sendBar, &SendBar::configChanged, this, &MainWindow::saveSettings);
    connect(sendBar, &SendBar::historyChanged, this, &MainWindow::saveSettings);

    // The link: its state into the controls, its errors into boxes of their own.
    router->follow(session);
    connect(session, &LinkSession::opened, this, &MainWindow::onPortOpened);
    connect(session, &LinkSession::closed, this, &MainWindow::onPortClosed);
    connect(session, &LinkSession::reconnecting, this, &MainWindow::onReconnecting);
    connect(session, &LinkSession::autoReconnectChanged, this, [this](bool enabled) {
        const QSignalBlocker quiet(autoReconnectAction);
        autoReconnectAction->setChecked(enabled);
    });
    connect(session, &LinkSession::errorOccurred, this, &MainWindow::onError);
    connect(session, &LinkSession::logFailed, this, &MainWindow::onLogFailed);
    connect(sendBar, &SendBar::sendRequested, this, [this](const QByteArray &bytes) {
        session->write(bytes, showSentAction->isChecked());
    });
    session->start();
}

MainWindow::~MainWindow()
{
    shutdown();
}

void MainWindow::buildActions()
{
    auto *toolBar = addToolBar(tr("Main"));
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setMovable(false);
    connectAction = toolBar->addAction(tr("Connect…"));
    connectAction->setObjectName(QStringLiteral("connectAction"));
    connectAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    connect(connectAction, &QAction::triggered, this, &MainWindow::onConnectClicked);
    disconnectAction = toolBar->addAction(tr("Disconnect"));
    disconnectAction->setObjectName(QStringLiteral("disconnectAction"));
    disconnectAction->setEnabled(false);
    connect(disconnectAction, &QAction::triggered, this, &MainWindow::onDisconnectClicked);
    toolBar->addSeparator();
    QAction *clearAction = toolBar->addAction(tr("Clear all"));
    clearAction->setObjectName(QStringLiteral("clearAction"));
    connect(clearAction, &QAction::triggered, this, &MainWindow::onClearScreen);

    QMenu *settingsMenu = menuBar()->addMenu(tr("Einstellungen"));
    // The screenshot folder is shown only in its entry's tooltip.
    settingsMenu->setToolTipsVisible(true);
    autoReconnectAction = settingsMenu->addAction(tr("Auto-reconnect"));
    autoReconnectAction->setObjectName(QStringLiteral("autoReconnectAction"));
    autoReconnectAction->setCheckable(true);
    autoReconnectAction->setChecked(true);
    autoReconnectAction->setToolTip(tr("Automatically reconnect when the port drops"));
    connect(autoReconnectAction, &QAction::toggled, session, &LinkSession::setAutoReconnect);
    QAction *intervalAction = settingsMenu->addAction(tr("Reconnect-Intervall…"));
    connect(intervalAction, &QAction::triggered, this, &MainWindow::configureReconnectInterval);
    settingsMenu->addSeparator();
    QAction *tagFilterAction = settingsMenu->addAction(tr("Tag-Filter…"));
    tagFilterAction->setToolTip(tr("Choose which tags are hidden from the Raw view"));
    connect(tagFilterAction, &QAction::triggered, this, &MainWindow::configureTagFilter);
    showSentAction = settingsMenu->addAction(tr("Gesendete Zeilen anzeigen"));
    showSentAction->setObjectName(QStringLiteral("showSentAction"));
    showSentAction->setCheckable(true);
    showSentAction->setChecked(true);
    showSentAction->setToolTip(tr("Show every line sent to the target as a \"→ …\" marker in the "
                                  "raw output and the session log"));
    // Saved at once, as the send bar's choices are.
    connect(showSentAction, &QAction::toggled, this, [this] { saveSettings(); });
    connect(showSentAction, &QAction::toggled, router, &LineRouter::setSentShown);
    settingsMenu->addSeparator();
    screenshotDirAction = settingsMenu->addAction(tr("Screenshot-Ordner…"));
    screenshotDirAction->setObjectName(QStringLiteral("screenshotDirAction"));
    connect(screenshotDirAction, &QAction::triggered, this, &MainWindow::configureScreenshotDir);

    QMenu *helpMenu = menuBar()->addMenu(tr("Hilfe"));
    helpMenu->setToolTipsVisible(true);
    QAction *referenceAction = helpMenu->addAction(tr("Format-Referenz"));
    referenceAction->setToolTip(tr("Show Tracewell output format guide (copy for AI)"));
    connect(referenceAction, &QAction::triggered, this, &MainWindow::showFormatReference);
    helpMenu->addSeparator();
    QAction *aboutAction = helpMenu->addAction(tr("Über Tracewell"));
    connect(aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
}

void MainWindow::onConnectClicked()
{
    ConnectDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        openLink(dialog.settings());
}

void MainWindow::openLink(const LinkSettings &settings)
{
    // Live lines do not go into the views of a replay.
    if (!replayBar->isHidden())
        replayBar->closeReplay();
    session->openLink(settings);
}

void MainWindow::onDisconnectClicked()
{
    session->closeLink();
}

void MainWindow::onPortOpened()
{
    connectAction->setEnabled(false);
    disconnectAction->setEnabled(true);
    bar->showOpened(session->settings());
    sendBar->setConnected(true);
}

void MainWindow::onPortClosed()
{
    connectAction->setEnabled(true);
    disconnectAction->setEnabled(false);
    bar->showClosed();
    sendBar->setConnected(false);
}

void MainWindow::onReconnecting(int attempt)
{
    bar->showReconnecting(attempt);
}

void MainWindow::onClearScreen()
{
    router->clear();
}

// Shown only while auto-reconnect is off.
void MainWindow::onError(const QString &message)
{
    QMessageBox::critical(this, tr("Serial error"), message, QMessageBox::Ok);
    session->errorShown();
}

void MainWindow::startWithoutAutoReconnect()
{
    session->startWithoutAutoReconnect();
}

// A session log failure is no link failure: always shown, and the link state stays as it is.
void MainWindow::onLogFailed(const QString &message)
{
    QMessageBox::warning(this, tr("Session log"), message, QMessageBox::Ok);
}

void MainWindow::onNewLine(const QString &line)
{
    router->showLine(line);
}

void MainWindow::onTagDetected(const QString &tag, const QString &value)
{
    router->showTag(tag, value);
}

void MainWindow::onScreenshotRequested(const QString &filename)
{
    videoWidget->saveAutoScreenshot(filename);
}

void MainWindow::showFormatReference()
{
    FormatReferenceDialog(this).exec();
}

void MainWindow::configureTagFilter()
{
    auto *dialog = new TagFilterDialog(suppressedTags, this);
    if (dialog->exec() == QDialog::Accepted) {
        suppressedTags = dialog->tags();
        router->setSuppressedTags(suppressedTags);
        saveSettings();
    }
    dialog->deleteLater();
}

void MainWindow::configureScreenshotDir()
{
    const QString dir = QFileDialog::getExistingDirectory(
            this,
            tr("Auto-screenshot folder for [SCREENSHOT] tag"),
            DialogFolder::folder(DialogFolder::AutoScreenshot, autoScreenshotDir),
            QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    setAutoScreenshotDir(dir);
    saveSettings();
}

void MainWindow::configureReconnectInterval()
{
    bool ok = false;
    const int value = QInputDialog::getInt(this,
                                           tr("Reconnect-Intervall"),
                                           tr("Zeit zwischen Wiederverbindungsversuchen (ms):"),
                                           session->reconnectInterval(),
                                           500,
                                           30000,
                                           500,
                                           &ok);
    if (!ok)
        return;
    session->setReconnectInterval(value);
    saveSettings();
}

void MainWindow::showAbout()
{
    AboutDialog(this).exec();
}

// The video panel saves tag-triggered screenshots there; the menu entry's tooltip names it.
void MainWindow::setAutoScreenshotDir(const QString &dir)
{
    autoScreenshotDir = dir;
    videoWidget->setAutoScreenshotDir(dir);
    screenshotDirAction->setToolTip(
            dir.isEmpty() ? tr("No folder set yet - click to choose where [SCREENSHOT]-tag "
                               "captures are saved")
                          : tr("[SCREENSHOT] tag captures are saved to: %1").arg(dir));
}

void MainWindow::loadSettings()
{
    const AppSettings stored = AppSettings::load();
    stored.restoreLayout(this, mainSplitter, rightSplitter);
    autoReconnectAction->setChecked(stored.autoReconnect);
    session->setReconnectInterval(stored.reconnectInterval);
    suppressedTags = stored.suppressedTags;
    setAutoScreenshotDir(stored.autoScreenshotDir);
    sendBar->setConfig(stored.sendBar);
    const QSignalBlocker quiet(showSentAction);
    showSentAction->setChecked(stored.showSentLines);
    rawView->store().setResidentBudget(qint64(qMax(1, stored.residentMegabytes)) * 1024 * 1024);
}

// Every remembered value is written, whichever of them changed.
void MainWindow::saveSettings()
{
    AppSettings current;
    current.takeLayout(this, mainSplitter, rightSplitter);
    current.autoReconnect = session->rememberedAutoReconnect();
    current.reconnectInterval = session->reconnectInterval();
    current.suppressedTags = suppressedTags;
    current.autoScreenshotDir = autoScreenshotDir;
    current.sendBar = sendBar->config();
    current.showSentLines = showSentAction->isChecked();
    current.residentMegabytes = int(rawView->store().residentBudget() / (1024 * 1024));
    current.save();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    shutdown();
    event->accept();
}

void MainWindow::shutdown()
{
    if (shutdownDone)
        return;
    shutdownDone = true;
    saveSettings();
    videoWidget->shutdown();
    replay->stop();
    session->shutdown();
}

void MainWindow::buildFileMenu()
{
    auto *exports = new ViewExports(this, rawView, tableView, tagWidget);
    connect(exports, &ViewExports::done, bar, &StatusBar::showOutcome);
    // A menu of its own in front of the others, which stay as they are.
    auto *fileMenu = new QMenu(tr("File"), this);
    menuBar()->insertMenu(menuBar()->actions().value(0), fileMenu);
    fileMenu->setToolTipsVisible(true);
    // The toolbar's own actions: enabled and disabled together with the toolbar's buttons.
    fileMenu->addActions({connectAction, disconnectAction});
    fileMenu->addSeparator();
    QAction *openAction = fileMenu->addAction(tr("Open session log…"));
    openAction->setObjectName(QStringLiteral("openSessionLogAction"));
    openAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    openAction->setToolTip(tr("Play a session log into the views, at once or at its own pace"));
    connect(openAction, &QAction::triggered, this, &MainWindow::openSessionLog);
    fileMenu->addSeparator();
    QAction *tableAction = fileMenu->addAction(tr("Export table as CSV…"));
    tableAction->setObjectName(QStringLiteral("exportTableAction"));
    connect(tableAction, &QAction::triggered, exports, &ViewExports::exportTable);
    QAction *rawAction = fileMenu->addAction(tr("Export raw output…"));
    rawAction->setObjectName(QStringLiteral("exportRawAction"));
    rawAction->setToolTip(tr("Save the raw output, or its selection, as text with time stamps"));
    connect(rawAction, &QAction::triggered, exports, &ViewExports::exportRawOutput);
    connect(tagWidget, &TagWidget::historyExportRequested, exports, &ViewExports::exportTagHistory);
    fileMenu->addSeparator();
    QAction *quitAction = fileMenu->addAction(tr("Quit"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
}

bool MainWindow::replayFile(const QString &path, int speed)
{
    const auto refuse = [this] {
        statusBar()->showMessage(replay->errorString(), 6000);
        QMessageBox::warning(this, tr("Replay"), replay->errorString(), QMessageBox::Ok);
        return false;
    };
    if (session->linkInUse()) {
        // A file that cannot be replayed is no reason to end the link.
        if (!replay->open(path))
            return refuse();
        const auto answer = QMessageBox::question(
                this,
                tr("Disconnect and replay?"),
                tr("A replay and a live link would mix their lines in the views. Disconnect "
                   "%1 and replay %2?")
                        .arg(bar->linkName().isEmpty() ? tr("the link") : bar->linkName(),
                             QFileInfo(path).fileName()),
                QMessageBox::Ok | QMessageBox::Cancel,
                QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
        onDisconnectClicked();
    }
    return replayBar->play(path, speed) || refuse();
}

void MainWindow::openSessionLog()
{
    const QString path = FileDialogs::openFile(this,
                                               DialogFolder::Replay,
                                               tr("Open session log"),
                                               tr("Session logs (*.log *.txt);;All files (*)"));
    if (!path.isEmpty())
        replayFile(path, replayBar->speed());
}
