#include "mainwindow.h"

#include "aboutdialog.h"
#include "appsettings.h"
#include "buttonfont.h"
#include "connectdialog.h"
#include "dialogfolder.h"
#include "filedialogs.h"
#include "formatreferencedialog.h"
#include "healthlabel.h"
#include "plotview.h"
#include "rawview.h"
#include "replaybar.h"
#include "sendbar.h"
#include "serialworker.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagfilterdialog.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "textexport.h"
#include "timestamp.h"
#include "videowidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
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
    connect(videoWidget,
            &VideoWidget::autoScreenshotResult,
            this,
            [this](bool success, const QString &message) {
                statusBar()->showMessage(message, success ? 4000 : 6000);
                rawView->appendLine(tr("[TRACEWELL] %1").arg(message), suppressedTags);
                tagWidget->handleTag(QStringLiteral("SCREENSHOT"), message);
            });
    connect(videoWidget,
            &VideoWidget::manualScreenshotResult,
            this,
            [this](bool success, const QString &message) {
                statusBar()->showMessage(message, success ? 4000 : 6000);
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

    buildActions();
    buildFileMenu();

    buildStatusBar();

    loadSettings();
    if (sendBar) {
        connect(sendBar, &SendBar::configChanged, this, &MainWindow::saveSettings);
        connect(sendBar, &SendBar::historyChanged, this, &MainWindow::saveSettings);
    }
    startWorker();
}

// The link state first, at a width that fits each of its texts so that the replay controls
// after it never move; transient messages go to a label of their own.
void MainWindow::buildStatusBar()
{
    bar = new StatusBar(this);
    setStatusBar(bar);
    statusLabel = new QLabel(tr("Disconnected"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    int widest = 0;
    for (const QString &text : {tr("Disconnected"), tr("○ Disconnected"), tr("● Connected")})
        widest = qMax(widest, statusLabel->fontMetrics().horizontalAdvance(text));
    statusLabel->setMinimumWidth(widest + 4);
    reconnectLabel = new QLabel(this);
    reconnectLabel->setObjectName(QStringLiteral("reconnectLabel"));
    reconnectLabel->setStyleSheet(QStringLiteral("color: #e5a50a;"));
    retryLabel = new QLabel(this);
    retryLabel->setObjectName(QStringLiteral("retryLabel"));
    retryLabel->setStyleSheet(QStringLiteral("color: #e5a50a;"));
    logLabel = new QLabel(this);
    logLabel->setObjectName(QStringLiteral("logLabel"));
    logLabel->setStyleSheet(QStringLiteral("color: #f66151;"));
    notShownLabel = new QLabel(this);
    notShownLabel->setObjectName(QStringLiteral("notShownLabel"));
    notShownLabel->setStyleSheet(QStringLiteral("color: #e5a50a;"));
    infoLabel = new QLabel(this);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    bar->addStateWidget(statusLabel);
    buildReplayBar();
    bar->addStateWidget(reconnectLabel);
    bar->addStateWidget(retryLabel);
    bar->addStateWidget(logLabel);
    // Offered while a write error has interrupted the session log.
    logResumeButton = new QPushButton(tr("Resume logging"), this);
    logResumeButton->setObjectName(QStringLiteral("logResumeButton"));
    logResumeButton->setToolTip(tr("Go on writing the session log, noting how many lines are "
                                   "missing from it"));
    logResumeButton->hide();
    connect(logResumeButton, &QPushButton::clicked, this, [this] {
        logLabel->clear(); // a failure to resume is reported afresh
        postToWorker([](SerialWorker *w) { w->resumeLog(); });
    });
    bar->addStateWidget(logResumeButton);
    bar->addStateWidget(notShownLabel);
    buildHealthLabel();
    bar->addInfoWidget(infoLabel);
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
    connect(autoReconnectAction, &QAction::toggled, this, &MainWindow::onAutoReconnectToggled);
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

void MainWindow::startWorker()
{
    workerThread = new QThread(this);
    worker = new SerialWorker;
    worker->moveToThread(workerThread);

    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    // Lines, tags, requests, clears and link markers arrive in batches, in stream order.
    connect(worker, &SerialWorker::batchReady, this, &MainWindow::showBatch);
    connect(rawView, &RawView::caughtUp, this, &MainWindow::reportBatchesShown);
    connect(worker, &SerialWorker::portOpened, this, &MainWindow::onPortOpened);
    connect(worker, &SerialWorker::portClosed, this, &MainWindow::onPortClosed);
    connect(worker, &SerialWorker::reconnecting, this, &MainWindow::onReconnecting);
    connect(worker, &SerialWorker::errorOccurred, this, &MainWindow::onError);
    connect(worker, &SerialWorker::retryStatus, this, &MainWindow::onRetryStatus);
    connect(worker, &SerialWorker::logFailed, this, &MainWindow::onLogFailed);
    connect(worker, &SerialWorker::logResumeAvailable, logResumeButton, &QWidget::setVisible);
    if (sendBar) {
        connect(sendBar, &SendBar::sendRequested, this, [this](const QByteArray &bytes) {
            if (showSentAction->isChecked())
                postToWorker([bytes](SerialWorker *w) { w->writeSent(bytes); });
            else
                postToWorker([bytes](SerialWorker *w) { w->writeData(bytes); });
        });
    }

    workerThread->start(QThread::InheritPriority);
}

void MainWindow::postToWorker(std::function<void(SerialWorker *)> call)
{
    if (!worker)
        return;
    SerialWorker *w = worker;
    QMetaObject::invokeMethod(
            w, [w, call = std::move(call)] { call(w); }, Qt::QueuedConnection);
}

void MainWindow::onConnectClicked()
{
    ConnectDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    connection = dialog.settings();

    if (!connection.isTcp() && connection.portName.isEmpty()) {
        QMessageBox::warning(
                this, tr("No port"), tr("Please select a valid serial port."), QMessageBox::Ok);
        return;
    }
    if (connection.isTcp() && connection.host.isEmpty()) {
        QMessageBox::warning(
                this, tr("No host"), tr("Please enter a host/IP to connect to."), QMessageBox::Ok);
        return;
    }
    openLink(connection);
}

void MainWindow::openLink(const LinkSettings &settings)
{
    connection = settings;
    // Live lines do not go into the views of a replay.
    if (replayBar->isVisible())
        replayBar->closeReplay();
    linkRequested = true;
    // The new request replaces whatever was retried; its session starts afresh, in the file it
    // names or in none. The flags go first: switching auto-reconnect off ends a retried link
    // and its log, which must not be the log this request starts.
    const bool reconnect = autoReconnectAction->isChecked();
    const int interval = reconnectInterval;
    postToWorker([reconnect, interval](SerialWorker *w) {
        w->setAutoReconnect(reconnect);
        w->setReconnectInterval(interval);
    });
    postToWorker([path = connection.logPath](SerialWorker *w) { w->setLogFile(path); });
    reconnectLabel->clear();
    retryLabel->clear();
    logLabel->clear();
    linesNotShown = 0;
    notShownLabel->clear();
    linkOpen = false;
    const LinkSettings c = connection;
    if (c.isTcp()) {
        postToWorker([c](SerialWorker *w) { w->openNetwork(c.host, c.port); });
    } else {
        postToWorker([c](SerialWorker *w) {
            w->openPort(c.portName, c.baudRate, c.dataBits, c.parity, c.stopBits, c.flowControl);
        });
    }
}

void MainWindow::onDisconnectClicked()
{
    linkRequested = false;
    postToWorker([](SerialWorker *w) { w->closePort(); });
}

void MainWindow::onPortOpened()
{
    linkOpen = true;
    connectAction->setEnabled(false);
    disconnectAction->setEnabled(true);
    statusLabel->setText(tr("● Connected"));
    statusLabel->setStyleSheet(QStringLiteral("color: #4ec94e;"));
    reconnectLabel->clear();
    retryLabel->clear();
    if (connection.isTcp())
        infoLabel->setText(tr("%1:%2  (TCP)").arg(connection.host).arg(connection.port));
    else
        infoLabel->setText(tr("%1  @  %2 baud").arg(connection.portName).arg(connection.baudRate));
    statusBar()->clearMessage();
    if (sendBar)
        sendBar->setConnected(true);
}

void MainWindow::onPortClosed()
{
    linkOpen = false;
    connectAction->setEnabled(true);
    disconnectAction->setEnabled(false);
    statusLabel->setText(tr("○ Disconnected"));
    statusLabel->setStyleSheet(QString());
    infoLabel->setText(QString());
    if (sendBar)
        sendBar->setConnected(false);
}

void MainWindow::onReconnecting(int attempt)
{
    // An attempt announced before auto-reconnect was switched off is no longer under way.
    if (!autoReconnectAction->isChecked())
        return;
    reconnectLabel->setText(tr("⟳ Reconnecting… (attempt %1)").arg(attempt));
}

void MainWindow::onClearScreen()
{
    rawView->clear();
    tableView->clear();
    tagWidget->clearAll();
    plotView->clear();
    if (videoWidget)
        videoWidget->clearFrame();
}

void MainWindow::onError(const QString &message)
{
    if (autoReconnectAction->isChecked())
        return;
    QMessageBox::critical(this, tr("Serial error"), message, QMessageBox::Ok);
    // The report of an earlier link can arrive after a new one has opened.
    if (!linkOpen) {
        onPortClosed();
        linkRequested = false;
    }
}

void MainWindow::startWithoutAutoReconnect()
{
    const bool stored = autoReconnectAction->isChecked();
    autoReconnectAction->setChecked(false);
    storedAutoReconnect = stored ? 1 : 0;
}

void MainWindow::onAutoReconnectToggled(bool checked)
{
    storedAutoReconnect = -1;
    postToWorker([checked](SerialWorker *w) { w->setAutoReconnect(checked); });
    if (!checked) {
        if (!linkOpen)
            linkRequested = false;
        // The worker stops retrying at once; the labels would no longer say what happens.
        reconnectLabel->clear();
        retryLabel->clear();
    }
}

void MainWindow::onLinkNotice(const QString &notice, int timeOfDay)
{
    showMarker(notice, timeOfDay);
}

// One look for every marker: a [TRACEWELL] tag line, hidden like one by the tag filter, with
// the local time of day it happened at (-1: now).
void MainWindow::showMarker(const QString &text, int timeOfDay)
{
    if (timeOfDay < 0)
        timeOfDay = TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch());
    rawView->appendParsedLine(
            tr("[TRACEWELL] %1").arg(text), QStringLiteral("TRACEWELL"), timeOfDay, suppressedTags);
}

void MainWindow::onRetryStatus(const QString &message)
{
    if (!autoReconnectAction->isChecked())
        return;
    retryLabel->setText(message);
}

// A session log failure is no link failure: always shown, and the link state stays as it is.
void MainWindow::onLogFailed(const QString &message)
{
    logLabel->setText(message);
    QMessageBox::warning(this, tr("Session log"), message, QMessageBox::Ok);
}

void MainWindow::onNewLine(const QString &line)
{
    rawView->appendLine(line, suppressedTags);
    tableView->appendLine(line);
}

// A line into every view with the stamp it was read with, as the link hands it on or as a
// session log replays it: the raw view, the tag history and the plot all show the one stamp the
// log has. The clear line is no table data. The line is shown before the screenshot it asks for
// is taken, so that the outcome's notice follows it; a replayed screenshot line saves no
// picture, as what is on screen now is not what it named.
void MainWindow::showLine(const QString &line,
                          const QString &tag,
                          const QString &value,
                          ReceivePipeline::Request request,
                          const Stamp &stamp,
                          bool replayed)
{
    const bool clearLine = request == ReceivePipeline::Request::TracewellClear;
    if (!tag.isEmpty()) {
        tagWidget->handleTagAt(tag,
                               value,
                               stamp.timeOfDay >= 0 ? TimeStamp::ofTimeOfDay(stamp.timeOfDay)
                                                    : QString());
        if (stamp.time >= 0)
            plotView->addTagValue(tag, value, double(stamp.time) / 1000.0);
        else
            plotView->addTagValue(tag, value);
        if (clearLine)
            onClearScreen();
    }
    rawView->appendParsedLine(line, tag, stamp.timeOfDay, suppressedTags);
    if (!clearLine)
        tableView->appendLine(line);
    if (!replayed && request == ReceivePipeline::Request::Screenshot)
        onScreenshotRequested(value);
}

void MainWindow::showBatch(const DisplayBatch &batch)
{
    if (shutdownDone)
        return;
    if (replayBar->isVisible()) {
        // What the closed link still had on its way does not go into the replay's views.
        ++batchesUnreported;
        reportBatchesShown();
        return;
    }
    // A clear empties every view, so what comes before a batch's last clear would be applied
    // only to be wiped within the same pass; of it only the screenshot requests and the count of
    // lines not shown still matter.
    qsizetype from = 0;
    for (qsizetype i = batch.size() - 1; i > 0; --i) {
        const ReceivedLine &item = batch.at(i);
        if (item.kind == ReceivedLine::ClearScreen
            || item.request == ReceivePipeline::Request::TracewellClear) {
            from = i;
            break;
        }
    }
    for (qsizetype i = 0; i < from; ++i) {
        const ReceivedLine &item = batch.at(i);
        if (item.request == ReceivePipeline::Request::Screenshot)
            onScreenshotRequested(item.value);
        else if (item.kind == ReceivedLine::Screenshot)
            onScreenshotRequested(item.text);
        else if (item.kind == ReceivedLine::NotShown)
            countNotShown(item.notShown);
    }
    for (qsizetype i = from; i < batch.size(); ++i) {
        const ReceivedLine &item = batch.at(i);
        switch (item.kind) {
        case ReceivedLine::Line:
            showLine(item.text,
                     item.tag,
                     item.value,
                     item.request,
                     Stamp{item.time, item.timeOfDay},
                     false);
            break;
        case ReceivedLine::ClearScreen:
            onClearScreen();
            break;
        case ReceivedLine::Notice:
            onLinkNotice(item.text, item.timeOfDay);
            break;
        case ReceivedLine::Screenshot:
            onScreenshotRequested(item.text);
            break;
        case ReceivedLine::NotShown:
            showNotShown(item.notShown);
            break;
        case ReceivedLine::Sent:
            if (showSentAction->isChecked())
                rawView->appendSentLine(item.text, item.timeOfDay);
            break;
        }
    }
    ++batchesUnreported;
    // Lines the raw view filtered out, tags and requests are done with now; lines in the raw
    // view's queue are shown when it catches up.
    if (rawView->waitingCount() == 0)
        reportBatchesShown();
}

void MainWindow::countNotShown(qint64 count)
{
    linesNotShown += count;
    notShownLabel->setText(
            tr("Lines not shown: %1").arg(QLocale(QLocale::English).toString(linesNotShown)));
}

void MainWindow::showNotShown(qint64 count)
{
    countNotShown(count);
    const QLocale numbers(QLocale::English);
    const bool logged = !connection.logPath.isEmpty() && logLabel->text().isEmpty();
    const QString marker = logged ? tr("… %1 lines not shown (the session log has them) …")
                                  : tr("… %1 lines not shown …");
    rawView->appendLine(marker.arg(numbers.toString(count)), suppressedTags);
}

void MainWindow::reportBatchesShown()
{
    if (batchesUnreported == 0)
        return;
    const int count = batchesUnreported;
    batchesUnreported = 0;
    postToWorker([count](SerialWorker *w) { w->batchesShown(count); });
}

void MainWindow::onTagDetected(const QString &tag, const QString &value)
{
    tagWidget->handleTag(tag, value);
    plotView->addTagValue(tag, value);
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
    auto *dialog = new TagFilterDialog(suppressedTags, this);
    if (dialog->exec() == QDialog::Accepted) {
        suppressedTags = dialog->tags();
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
    setAutoScreenshotDir(dir);
    saveSettings();
}

void MainWindow::configureReconnectInterval()
{
    bool ok = false;
    const int value = QInputDialog::getInt(this,
                                           tr("Reconnect-Intervall"),
                                           tr("Zeit zwischen Wiederverbindungsversuchen (ms):"),
                                           reconnectInterval,
                                           500,
                                           30000,
                                           500,
                                           &ok);
    if (!ok)
        return;
    reconnectInterval = value;
    postToWorker([value](SerialWorker *w) { w->setReconnectInterval(value); });
    saveSettings();
}

void MainWindow::showAbout()
{
    auto *dialog = new AboutDialog(this);
    dialog->exec();
    dialog->deleteLater();
}

// The video panel saves tag-triggered screenshots there; the menu entry's tooltip names it.
void MainWindow::setAutoScreenshotDir(const QString &dir)
{
    autoScreenshotDir = dir;
    if (videoWidget)
        videoWidget->setAutoScreenshotDir(dir);
    screenshotDirAction->setToolTip(
            dir.isEmpty() ? tr("No folder set yet - click to choose where [SCREENSHOT]-tag "
                               "captures are saved")
                          : tr("[SCREENSHOT] tag captures are saved to: %1").arg(dir));
}

void MainWindow::loadSettings()
{
    const AppSettings stored = AppSettings::load();
    // A byte array a restore rejects leaves the layout as the constructor made it.
    if (!stored.windowGeometry.isEmpty())
        restoreGeometry(stored.windowGeometry);
    if (!stored.windowState.isEmpty())
        restoreState(stored.windowState, 0);
    if (!stored.mainSplitter.isEmpty())
        mainSplitter->restoreState(stored.mainSplitter);
    if (!stored.rightSplitter.isEmpty())
        rightSplitter->restoreState(stored.rightSplitter);
    autoReconnectAction->setChecked(stored.autoReconnect);
    reconnectInterval = stored.reconnectInterval;
    suppressedTags = stored.suppressedTags;
    setAutoScreenshotDir(stored.autoScreenshotDir);
    if (sendBar)
        sendBar->setConfig(stored.sendBar);
    const QSignalBlocker quiet(showSentAction);
    showSentAction->setChecked(stored.showSentLines);
}

// Every remembered value is written, whichever of them changed.
void MainWindow::saveSettings()
{
    AppSettings current;
    current.windowGeometry = saveGeometry();
    current.windowState = saveState(0);
    current.mainSplitter = mainSplitter->saveState();
    current.rightSplitter = rightSplitter->saveState();
    current.autoReconnect
            = storedAutoReconnect < 0 ? autoReconnectAction->isChecked() : storedAutoReconnect == 1;
    current.reconnectInterval = reconnectInterval;
    current.suppressedTags = suppressedTags;
    current.autoScreenshotDir = autoScreenshotDir;
    if (sendBar)
        current.sendBar = sendBar->config();
    current.showSentLines = showSentAction->isChecked();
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
    if (videoWidget)
        videoWidget->shutdown();
    if (replay)
        replay->stop();
    if (workerThread && workerThread->isRunning())
        shutdownWorker();
}

// Like the capture worker's: the stop is queued behind whatever the worker still has to do and
// ends its thread; the window waits for that with a deadline and never blocks without one.
void MainWindow::shutdownWorker()
{
    postToWorker([](SerialWorker *w) {
        w->closePort();
        QThread::currentThread()->quit();
    });
    if (!workerThread->wait(QDeadlineTimer(5000))) {
        workerThread->terminate();
        workerThread->wait(QDeadlineTimer(5000));
    }
    // Deleted on its thread when the thread finished.
    worker = nullptr;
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

void MainWindow::buildReplayBar()
{
    replayBar = new ReplayBar(this);
    replay = replayBar->replay();
    bar->addStateWidget(replayBar);
    connect(replay, &SessionReplay::itemsReady, this, &MainWindow::showReplayItems);
    connect(replay, &SessionReplay::restarted, this, &MainWindow::onReplayRestarted);
    connect(rawView, &RawView::caughtUp, this, &MainWindow::reportReplayShown);
}

bool MainWindow::linkInUse() const
{
    return linkRequested || linkOpen;
}

bool MainWindow::replayFile(const QString &path, int speed)
{
    const auto refuse = [this] {
        statusBar()->showMessage(replay->errorString(), 6000);
        QMessageBox::warning(this, tr("Replay"), replay->errorString(), QMessageBox::Ok);
        return false;
    };
    if (linkInUse()) {
        // A file that cannot be replayed is no reason to end the link.
        if (!replay->open(path))
            return refuse();
        const auto answer = QMessageBox::question(
                this,
                tr("Disconnect and replay?"),
                tr("A replay and a live link would mix their lines in the views. Disconnect "
                   "%1 and replay %2?")
                        .arg(infoLabel->text().isEmpty() ? tr("the link") : infoLabel->text(),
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
    const QString path = FileDialogs::openFile(this,
                                               DialogFolder::Replay,
                                               tr("Open session log"),
                                               tr("Session logs (*.log *.txt);;All files (*)"));
    if (!path.isEmpty())
        replayFile(path, replayBar->speed());
}

// The replay plays from the start of its file: into cleared views, after a marker naming it.
void MainWindow::onReplayRestarted()
{
    onClearScreen();
    showMarker(tr("Replay: %1").arg(QFileInfo(replay->fileName()).fileName()), -1);
}

void MainWindow::reportReplayShown()
{
    if (replayBatchesUnreported == 0)
        return;
    const int count = replayBatchesUnreported;
    replayBatchesUnreported = 0;
    replay->batchesShown(count);
}

// A replayed line takes the road of a received one, with its logged stamp.
void MainWindow::showReplayItems(const QList<SessionReplay::Item> &items)
{
    for (const SessionReplay::Item &item : items) {
        const ReceivePipeline::Event &event = item.event;
        if (!item.notice.isEmpty()) {
            showMarker(item.notice, item.stamp.isEmpty() ? -1 : TimeStamp::timeOfDay(item.stamp));
            continue;
        }
        if (event.kind == ReceivePipeline::Event::ClearScreen) {
            onClearScreen();
            continue;
        }
        const Stamp stamp{item.time, item.stamp.isEmpty() ? -1 : TimeStamp::timeOfDay(item.stamp)};
        // A sent line goes to the raw view alone: no tag, table or plot takes it.
        if (item.sent) {
            if (showSentAction->isChecked())
                rawView->appendSentLine(event.line, stamp.timeOfDay);
            continue;
        }
        showLine(event.line, event.tag, event.value, event.request, stamp, true);
    }
    ++replayBatchesUnreported;
    // Lines the tag filter kept out, tags and tables are done with; the raw view reports the
    // rest when it has shown them.
    if (rawView->waitingCount() == 0)
        reportReplayShown();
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
    const QString path = TextExport::save(this, title, fileName, filter, text);
    if (!path.isEmpty())
        statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(path)), 4000);
}

// What the link and the video panel report, for the health line.
void MainWindow::buildHealthLabel()
{
    healthLabel = new HealthLabel(
            [this] {
                HealthLabel::Figures now;
                now.linkOpen = linkOpen;
                if (const SerialWorker *link = linkWorker()) {
                    now.linesReceived = link->linesReceived();
                    now.bytesReceived = link->bytesReceived();
                }
                now.hiddenLines = rawView->hiddenCount();
                if (videoWidget) {
                    now.capturing = videoWidget->isCapturing();
                    now.shownFrames = videoWidget->shownFrames();
                    now.droppedFrames = videoWidget->droppedFrames();
                }
                return now;
            },
            this);
    bar->addInfoWidget(healthLabel);
    healthLabel->hide();
}
