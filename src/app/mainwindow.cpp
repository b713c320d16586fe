#include "mainwindow.h"

#include "aboutdialog.h"
#include "connectdialog.h"
#include "dialogfolder.h"
#include "formatreferencedialog.h"
#include "linerouter.h"
#include "plotview.h"
#include "rawview.h"
#include "replaybar.h"
#include "sendbar.h"
#include "serialworker.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "videowidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QSettings newSettingsStore()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseSensitive) < 0;
    });
    return list;
}

} // namespace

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
    const auto showResult = [this](bool success, const QString &message) {
        statusBar()->showMessage(message, success ? 4000 : 6000);
    };
    connect(videoWidget, &VideoWidget::manualScreenshotResult, this, showResult);
    connect(videoWidget,
            &VideoWidget::autoScreenshotResult,
            this,
            [this, showResult](bool ok, const QString &m) {
                showResult(ok, m);
                router->showScreenshotOutcome(m);
            });
    connect(videoWidget, &VideoWidget::lastScreenshotDirChanged, this, [this](const QString &dir) {
        lastScreenshotDir = dir;
        saveSettings();
    });
    connect(videoWidget, &VideoWidget::lastVideoDirChanged, this, [this](const QString &dir) {
        lastVideoDir = dir;
        saveSettings();
    });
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
    buildActions();
    buildFileMenu();

    buildStatusBar();

    loadSettings();
    router->setSuppressedTags(suppressedTags);
    router->setSentShown(showSentAction->isChecked());
    if (sendBar) {
        connect(sendBar, &SendBar::configChanged, this, &MainWindow::saveSettings);
        connect(sendBar, &SendBar::historyChanged, this, &MainWindow::saveSettings);
    }
    startWorker();
}

void MainWindow::buildStatusBar()
{
    bar = new StatusBar(this);
    setStatusBar(bar);
    bar->follow(session);
    replayBar = new ReplayBar(this);
    replay = replayBar->replay();
    bar->addReplayWidget(replayBar);
    router->follow(replay);
    connect(replay, &SessionReplay::restarted, this, &MainWindow::onReplayRestarted);
    connect(replayBar, &ReplayBar::activeChanged, router, &LineRouter::setReplaying);
    buildHealthLabel();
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
    updateScreenshotDirTooltip();

    QMenu *helpMenu = menuBar()->addMenu(tr("Hilfe"));
    helpMenu->setToolTipsVisible(true);
    QAction *referenceAction = helpMenu->addAction(tr("Format-Referenz"));
    referenceAction->setToolTip(tr("Show Tracewell output format guide (copy for AI)"));
    connect(referenceAction, &QAction::triggered, this, &MainWindow::showFormatReference);
    helpMenu->addSeparator();
    QAction *aboutAction = helpMenu->addAction(tr("Über Tracewell"));
    connect(aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
}

void MainWindow::startWorker()
{
    router->follow(session);
    connect(session, &LinkSession::opened, this, &MainWindow::onPortOpened);
    connect(session, &LinkSession::closed, this, &MainWindow::onPortClosed);
    connect(session, &LinkSession::reconnecting, this, &MainWindow::onReconnecting);
    connect(session, &LinkSession::autoReconnectChanged, this, [this](bool enabled) {
        const QSignalBlocker quiet(autoReconnectAction);
        autoReconnectAction->setChecked(enabled);
    });
    // What the user is told in a box of its own.
    connect(session, &LinkSession::errorOccurred, this, &MainWindow::onError);
    connect(session, &LinkSession::logFailed, this, &MainWindow::onLogFailed);
    if (sendBar) {
        connect(sendBar, &SendBar::sendRequested, this, [this](const QByteArray &bytes) {
            session->write(bytes, showSentAction->isChecked());
        });
    }
    session->start();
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
    statusBar()->clearMessage();
    if (sendBar)
        sendBar->setConnected(true);
}

void MainWindow::onPortClosed()
{
    connectAction->setEnabled(true);
    disconnectAction->setEnabled(false);
    bar->showClosed();
    if (sendBar)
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
    if (videoWidget)
        videoWidget->saveAutoScreenshot(filename);
}

void MainWindow::showFormatReference()
{
    auto *dialog = new FormatReferenceDialog(this);
    dialog->exec();
    dialog->deleteLater();
}

void MainWindow::configureTagFilter()
{
    auto *dialog = new QDialog(this);
    dialog->setWindowTitle(tr("Tag filter – Raw view"));
    dialog->setMinimumWidth(340);
    auto *layout = new QVBoxLayout(dialog);
    auto *hint = new QLabel(tr("Tags listed here are <b>hidden from the Raw view</b> and only "
                               "appear in the Tag Monitor panel.<br>Enter one tag name per line, "
                               "without brackets (e.g. <tt>WDG</tt>)."),
                            dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *editor = new QPlainTextEdit(dialog);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::Monospace);
    editor->setFont(font);
    editor->setPlainText(sortedList(suppressedTags).join(u'\n'));
    layout->addWidget(editor, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    if (dialog->exec() == QDialog::Accepted) {
        suppressedTags.clear();
        const QStringList parts = editor->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QString name = part.trimmed().toUpper();
            if (!name.isEmpty())
                suppressedTags.insert(name);
        }
        router->setSuppressedTags(suppressedTags);
        saveSettings();
    }
    dialog->deleteLater();
}

void MainWindow::configureScreenshotDir()
{
    const QString dir = QFileDialog::getExistingDirectory(
            this,
            tr("Auto-screenshot folder for "
               "[SCREENSHOT] tag"),
            DialogFolder::folder(DialogFolder::AutoScreenshot, autoScreenshotDir),
            QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    autoScreenshotDir = dir;
    if (videoWidget)
        videoWidget->setAutoScreenshotDir(autoScreenshotDir);
    updateScreenshotDirTooltip();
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
    auto *dialog = new AboutDialog(this);
    dialog->exec();
    dialog->deleteLater();
}

void MainWindow::updateScreenshotDirTooltip()
{
    if (!autoScreenshotDir.isEmpty())
        screenshotDirAction->setToolTip(
                tr("[SCREENSHOT] tag captures are saved to: %1").arg(autoScreenshotDir));
    else
        screenshotDirAction->setToolTip(tr(
                "No folder set yet - click to choose where [SCREENSHOT]-tag captures are saved"));
}

void MainWindow::loadSettings()
{
    QSettings store = newSettingsStore();
    if (store.contains(QStringLiteral("window/geometry")))
        restoreGeometry(store.value(QStringLiteral("window/geometry")).toByteArray());
    if (store.contains(QStringLiteral("window/state")))
        restoreState(store.value(QStringLiteral("window/state")).toByteArray(), 0);
    if (mainSplitter && store.contains(QStringLiteral("splitter/main")))
        mainSplitter->restoreState(store.value(QStringLiteral("splitter/main")).toByteArray());
    if (rightSplitter && store.contains(QStringLiteral("splitter/right")))
        rightSplitter->restoreState(store.value(QStringLiteral("splitter/right")).toByteArray());
    if (store.contains(QStringLiteral("reconnect/enabled")))
        autoReconnectAction->setChecked(store.value(QStringLiteral("reconnect/enabled")).toBool());
    if (store.contains(QStringLiteral("reconnect/interval")))
        session->setReconnectInterval(store.value(QStringLiteral("reconnect/interval")).toInt());

    suppressedTags.clear();
    const QStringList suppressed
            = store.value(QStringLiteral("tagfilter/suppressed")).toStringList();
    for (const QString &name : suppressed) {
        if (!name.isEmpty())
            suppressedTags.insert(name);
    }

    autoScreenshotDir
            = store.value(DialogFolder::settingsKey(DialogFolder::AutoScreenshot)).toString();
    if (videoWidget)
        videoWidget->setAutoScreenshotDir(autoScreenshotDir);
    updateScreenshotDirTooltip();
    lastScreenshotDir
            = store.value(DialogFolder::settingsKey(DialogFolder::ManualScreenshot)).toString();
    lastVideoDir = store.value(DialogFolder::settingsKey(DialogFolder::Recording)).toString();
    if (videoWidget) {
        videoWidget->setLastScreenshotDir(lastScreenshotDir);
        videoWidget->setLastVideoDir(lastVideoDir);
    }

    if (sendBar) {
        if (store.contains(QStringLiteral("sendbar/buttonLabel"))) {
            const QString label = store.value(QStringLiteral("sendbar/buttonLabel")).toString();
            sendBar->buttonLabel = label.isEmpty() ? SendBar::tr("Pause") : label;
            sendBar->updateButton();
        }
        if (store.contains(QStringLiteral("sendbar/buttonCode"))) {
            sendBar->buttonCode = store.value(QStringLiteral("sendbar/buttonCode")).toString();
            sendBar->updateButton();
        }
        if (store.contains(QStringLiteral("sendbar/lineEnding"))) {
            const int index = store.value(QStringLiteral("sendbar/lineEnding")).toInt();
            QComboBox *combo = sendBar->lineEndingCombo;
            if (combo && index >= 0 && index < combo->count())
                combo->setCurrentIndex(index);
        }
        sendBar->setHistory(store.value(QStringLiteral("sendbar/history")).toStringList());
    }
    if (store.contains(QStringLiteral("sendbar/showSentLines"))) {
        const QSignalBlocker quiet(showSentAction);
        showSentAction->setChecked(store.value(QStringLiteral("sendbar/showSentLines")).toBool());
    }
}

void MainWindow::saveSettings()
{
    QSettings store = newSettingsStore();
    store.setValue(QStringLiteral("window/geometry"), saveGeometry());
    store.setValue(QStringLiteral("window/state"), saveState(0));
    if (mainSplitter)
        store.setValue(QStringLiteral("splitter/main"), mainSplitter->saveState());
    if (rightSplitter)
        store.setValue(QStringLiteral("splitter/right"), rightSplitter->saveState());
    store.setValue(QStringLiteral("reconnect/enabled"), session->rememberedAutoReconnect());
    store.setValue(QStringLiteral("reconnect/interval"), session->reconnectInterval());
    store.setValue(QStringLiteral("tagfilter/suppressed"), sortedList(suppressedTags));
    store.setValue(DialogFolder::settingsKey(DialogFolder::AutoScreenshot), autoScreenshotDir);
    store.setValue(DialogFolder::settingsKey(DialogFolder::ManualScreenshot), lastScreenshotDir);
    store.setValue(DialogFolder::settingsKey(DialogFolder::Recording), lastVideoDir);
    if (sendBar) {
        store.setValue(QStringLiteral("sendbar/buttonLabel"), sendBar->buttonLabel);
        store.setValue(QStringLiteral("sendbar/buttonCode"), sendBar->buttonCode);
        store.setValue(QStringLiteral("sendbar/lineEnding"),
                       sendBar->lineEndingCombo ? sendBar->lineEndingCombo->currentIndex() : 1);
        store.setValue(QStringLiteral("sendbar/history"), sendBar->history());
    }
    store.setValue(QStringLiteral("sendbar/showSentLines"), showSentAction->isChecked());
    store.sync();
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
    if (videoWidget)
        videoWidget->shutdown();
    if (replay)
        replay->stop();
    shutdownWorker();
}

void MainWindow::shutdownWorker()
{
    session->shutdown();
}

void MainWindow::buildFileMenu()
{
    // A menu of its own in front of the others, which stay as they are.
    auto *fileMenu = new QMenu(tr("File"), this);
    menuBar()->insertMenu(menuBar()->actions().value(0), fileMenu);
    fileMenu->setToolTipsVisible(true);
    // The toolbar's own actions: enabled and disabled together with the toolbar's buttons.
    fileMenu->addAction(connectAction);
    fileMenu->addAction(disconnectAction);
    fileMenu->addSeparator();
    QAction *openAction = fileMenu->addAction(tr("Open session log…"));
    openAction->setObjectName(QStringLiteral("openSessionLogAction"));
    openAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    openAction->setToolTip(tr("Play a session log into the views, at once or at its own pace"));
    connect(openAction, &QAction::triggered, this, &MainWindow::openSessionLog);
    fileMenu->addSeparator();
    QAction *tableAction = fileMenu->addAction(tr("Export table as CSV…"));
    tableAction->setObjectName(QStringLiteral("exportTableAction"));
    connect(tableAction, &QAction::triggered, this, &MainWindow::exportTable);
    QAction *rawAction = fileMenu->addAction(tr("Export raw output…"));
    rawAction->setObjectName(QStringLiteral("exportRawAction"));
    rawAction->setToolTip(tr("Save the raw output, or its selection, as text with time stamps"));
    connect(rawAction, &QAction::triggered, this, &MainWindow::exportRawOutput);
    connect(tagWidget, &TagWidget::historyExportRequested, this, &MainWindow::exportTagHistory);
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
    if (!replayBar->play(path, speed))
        return refuse();
    return true;
}

void MainWindow::openSessionLog()
{
    const QString path
            = QFileDialog::getOpenFileName(this,
                                           tr("Open session log"),
                                           DialogFolder::folder(DialogFolder::Replay),
                                           tr("Session logs (*.log *.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    DialogFolder::remember(DialogFolder::Replay, path);
    replayFile(path, replayBar->speed());
}

// The replay plays from the start of its file: into cleared views, after a marker naming it.
void MainWindow::onReplayRestarted()
{
    router->clear();
    router->showMarker(tr("Replay: %1").arg(QFileInfo(replay->fileName()).fileName()));
}

void MainWindow::exportTable()
{
    saveExport(tr("Export table as CSV"),
               QStringLiteral("table.csv"),
               tr("CSV files (*.csv);;All files (*)"),
               tableView->toCsv());
}

void MainWindow::exportRawOutput()
{
    saveExport(tr("Export raw output"),
               QStringLiteral("raw-output.txt"),
               tr("Text files (*.txt *.log);;All files (*)"),
               rawView->exportText());
}

void MainWindow::exportTagHistory(const QString &tag)
{
    TagPanel *panel = tagWidget->panel(tag);
    if (!panel)
        return;
    saveExport(tr("Export history of [%1] as CSV").arg(tag),
               QStringLiteral("%1-history.csv").arg(tag.toLower()),
               tr("CSV files (*.csv);;All files (*)"),
               panel->historyCsv());
}

void MainWindow::saveExport(const QString &title,
                            const QString &fileName,
                            const QString &filter,
                            const QString &text)
{
    const QString path = QFileDialog::getSaveFileName(
            this, title, DialogFolder::proposal(DialogFolder::Export, fileName), filter);
    if (path.isEmpty())
        return;
    DialogFolder::remember(DialogFolder::Export, path);
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        QMessageBox::warning(this,
                             tr("Export"),
                             tr("Cannot write %1: %2").arg(path, file.errorString()),
                             QMessageBox::Ok);
        return;
    }
    statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(path)), 4000);
}

namespace {

QString byteRate(double perSecond)
{
    if (perSecond < 1000)
        return MainWindow::tr("%1 B/s").arg(qRound(perSecond));
    if (perSecond < 1000 * 1000)
        return MainWindow::tr("%1 kB/s").arg(perSecond / 1000, 0, 'f', 1);
    return MainWindow::tr("%1 MB/s").arg(perSecond / 1e6, 0, 'f', 1);
}

} // namespace

void MainWindow::buildHealthLabel()
{
    healthLabel = new QLabel(this);
    healthLabel->setObjectName(QStringLiteral("healthLabel"));
    healthLabel->setStyleSheet(QStringLiteral("color: #9a9a9a;"));
    // A label of fixed size does not ask the status bar to be laid out again for each new
    // figure: a relayout repaints the whole bar, every second. It grows when a text needs more
    // room, fits its text again whenever it is shown anew, and keeps its text at its right end,
    // next to the link's name. Opaque, it repaints nothing behind it.
    healthLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    healthLabel->setAutoFillBackground(true);
    healthLabel->setText(tr("%1 lines/s  %2").arg(0).arg(byteRate(0)));
    healthLabel->setFixedSize(healthLabel->sizeHint());
    healthLabel->clear();
    bar->addInfoWidget(healthLabel);
    healthLabel->hide();
    auto *timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &MainWindow::updateHealth);
    timer->start();
    healthClock.start();
}

// Once a second: what arrived over the link and what the video panel showed in that second.
void MainWindow::updateHealth()
{
    const double seconds = qMax<qint64>(1, healthClock.restart()) / 1000.0;
    const SerialWorker *worker = session->worker();
    const quint64 bytes = worker ? worker->bytesReceived() : 0;
    const quint64 lines = worker ? worker->linesReceived() : 0;
    const quint64 frames = videoWidget ? videoWidget->shownFrames() : 0;
    const quint64 dropped = videoWidget ? videoWidget->droppedFrames() : 0;
    const bool capturing = videoWidget && videoWidget->isCapturing();
    if (capturing && !wasCapturing)
        droppedAtStart = healthDropped;
    wasCapturing = capturing;

    QStringList parts;
    if (session->linkOpen()) {
        parts << tr("%1 lines/s  %2")
                         .arg(qRound((lines - healthLines) / seconds))
                         .arg(byteRate((bytes - healthBytes) / seconds));
        // Lines skipped on the way to the window have a label of their own ("Lines not shown");
        // here only what the tag filter keeps out of the raw view.
        const qsizetype hidden = rawView->hiddenCount();
        if (hidden > 0) {
            parts << (hidden == 1 ? tr("1 line hidden by the tag filter")
                                  : tr("%1 lines hidden by the tag filter").arg(hidden));
        }
    }
    if (capturing) {
        parts << tr("%1 fps, %2 dropped")
                         .arg(qRound((frames - healthFrames) / seconds))
                         .arg(dropped - droppedAtStart);
    }
    healthLines = lines;
    healthBytes = bytes;
    healthFrames = frames;
    healthDropped = dropped;
    const QString text = parts.join(QStringLiteral("  ·  "));
    const bool shownAnew = !parts.isEmpty() && healthLabel->isHidden();
    if (text != healthLabel->text() || shownAnew) {
        healthLabel->setText(text);
        const int needed = healthLabel->sizeHint().width();
        if (needed > healthLabel->width() || shownAnew)
            healthLabel->setFixedWidth(needed);
    }
    healthLabel->setVisible(!parts.isEmpty());
}
