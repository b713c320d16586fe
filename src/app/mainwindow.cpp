/*
 * Builds the window and joins its parts: what the links or a replay deliver goes through the line
 * router into the views, and what the send bar asks for goes out through the link set. The
 * constructor makes objects before those that take their pointers, then restores the settings.
 * Slot 0's session is kept as a member: the status bar, the reconnect interval and the target menu
 * go by it, while further links are followed as they are created. Live links and a replay exclude
 * each other, so opening one ends the other first. Closing or destroying the window saves the
 * settings and stops video, replay and links once.
 */
#include "mainwindow.h"

#include "aboutdialog.h"
#include "appsettings.h"
#include "connectdialog.h"
#include "decodedpanel.h"
#include "filedialogs.h"
#include "firmwareelf.h"
#include "formatreferencedialog.h"
#include "healthlabel.h"
#include "linerouter.h"
#include "linksession.h"
#include "linkviews.h"
#include "logpane.h"
#include "plotview.h"
#include "rawview.h"
#include "replaybar.h"
#include "sendbar.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagfilterdialog.h"
#include "tagwidget.h"
#include "targetcontrol.h"
#include "timestamp.h"
#include "videowidget.h"
#include "viewexports.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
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

// The order of the steps matters. The router takes pointers to the views, LinkViews takes the
// actions from buildActions, and loadSettings writes into nearly all of them, so it comes late.
// Two of the lambdas read members that are made further down: the index options read
// showSentAction, the health label reads linkViews. They look them up when called, so neither may
// run before that member exists.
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
    decodedPanel = new DecodedPanel(tabs);
    tabs->addTab(decodedPanel, tr("Decoded"));
    rightSplitter = new QSplitter(Qt::Vertical, mainSplitter);
    rightSplitter->setHandleWidth(5);
    rightSplitter->setMinimumWidth(240);
    rightSplitter->setMaximumWidth(480);
    tagWidget = new TagWidget(rightSplitter);
    rightSplitter->addWidget(tagWidget);
    // The signal carries tag, field, source, while plotSeries takes the source first. The tab is
    // switched as well, since the request comes from the right column while another tab may be in
    // front.
    connect(tagWidget,
            &TagWidget::plotRequested,
            this,
            [this, tabs](const QString &tag, const QString &field, int source) {
                plotView->plotSeries(source, tag, field);
                tabs->setCurrentWidget(plotView);
            });
    videoWidget = new VideoWidget(rightSplitter);
    videoWidget->setMinimumHeight(160);
    rightSplitter->addWidget(videoWidget);
    router = new LineRouter(rawView, tableView, tagWidget, plotView, this);
    // The firmware's ELF: code addresses of received lines decoded under them and listed.
    firmwareElf = new FirmwareElf(this);
    router->setDecoding(firmwareElf->decoder(), decodedPanel);
    rawView->setDecoder(firmwareElf->decoder());
    connect(firmwareElf, &FirmwareElf::problemChanged, decodedPanel, &DecodedPanel::setStatus);
    connect(firmwareElf, &FirmwareElf::rememberedChanged, this, &MainWindow::saveSettings);
    // A tag-triggered screenshot makes a round trip: the router asks, onScreenshotRequested has
    // the video panel save the picture, and the panel's autoScreenshotResult goes back to the
    // router and, connected further down, to the status bar.
    connect(router, &LineRouter::screenshotRequested, this, &MainWindow::onScreenshotRequested);
    connect(router, &LineRouter::cleared, videoWidget, &VideoWidget::clearFrame);
    connect(videoWidget,
            &VideoWidget::autoScreenshotResult,
            router,
            &LineRouter::showScreenshotOutcome);
    // Indexes in a splitter follow the order of adding: 0 is the tag panel, 1 the video panel.
    // Equal factors and equal sizes start them at half the column each.
    rightSplitter->setStretchFactor(0, 1);
    rightSplitter->setStretchFactor(1, 1);
    rightSplitter->setSizes({330, 330});
    // The tabs become index 0 and the right column index 1, which the stretch factors and sizes
    // below rely on. Extra width favours the tabs three to one, and the column stays between its
    // limits of 240 and 480; the starting sizes 840 and 360 add up to the window's 1200.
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

    linkSet = new LinkSet(this);
    // Slot 0's worker waits on its thread for a link to open; nothing comes from it before.
    linkSet->start();
    // This pointer is used for the whole life of the window, also to tell slot 0's signals from
    // those of other links in onPortOpened and onPortClosed.
    session = linkSet->session(0);
    // The link state, the replay controls and the health, with what drives them.
    bar = new StatusBar(this);
    setStatusBar(bar);
    bar->follow(session);
    replayBar = new ReplayBar(this);
    replay = replayBar->replay();
    bar->addReplayWidget(replayBar);
    router->follow(replay);
    connect(replayBar, &ReplayBar::activeChanged, router, &LineRouter::setReplaying);
    // Played at once, the raw view shows the file from its index, filtered as it would be fed.
    replayBar->setIndexOptions([this](const QString &path) {
        // Built anew for each request, so the tag filter, the choice about sent lines and the
        // heading's time are those of the moment the file is indexed, not of the window's start.
        SessionLogIndex::Options options;
        options.suppressedTags = suppressedTags;
        options.sentShown = showSentAction->isChecked();
        options.heading.text = LineRouter::markerText(LineRouter::replayMarker(path));
        options.heading.tag = QStringLiteral("TRACEWELL");
        options.heading.timeOfDay = TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch());
        options.noticeForm = LineRouter::markerText(QStringLiteral("%1"));
        return options;
    });
    connect(replayBar, &ReplayBar::rawSourceChanged, this, [this](const LineSource *source) {
        // With a source the raw view reads its lines from there, so the router stops feeding it;
        // otherwise the same lines would arrive twice. A null source means the view's own lines
        // again, and feeding resumes.
        router->setRawViewFed(!source);
        rawView->showSource(source);
    });
    connect(replayBar, &ReplayBar::rawSourceGrew, rawView, &RawView::sourceGrew);
    // The raw view's Clear leaves the index; the replay goes on into the view's own lines.
    connect(rawView, &RawView::caughtUp, replayBar, [this] {
        // Nothing is released while the pane still shows the index: being caught up is then no
        // sign that the view has left it.
        if (replayBar->showsIndex() && rawView->pane()->source() != replayBar->index())
            replayBar->releaseIndex();
    });
    connect(videoWidget, &VideoWidget::manualScreenshotResult, bar, &StatusBar::showOutcome);
    connect(videoWidget, &VideoWidget::autoScreenshotResult, bar, &StatusBar::showOutcome);
    connect(firmwareElf, &FirmwareElf::problemChanged, bar, [this](const QString &reason) {
        if (!reason.isEmpty())
            bar->showOutcome(false, reason);
    });
    healthLabel = new HealthLabel(
            [this] {
                return HealthLabel::figuresOf(linkViews->sessionsShown(), rawView, videoWidget);
            },
            this);
    bar->addInfoWidget(healthLabel);
    healthLabel->hide();
    // A spill file that cannot be written leaves the scrollback in memory: said once.
    rawView->store().setSpillFailedHandler([this](const QString &reason) {
        const QString text = tr("Scrollback kept in memory: %1").arg(reason);
        // Queued with the bar as context, the message is shown from the event loop of the bar's
        // thread, not inside the store's call, whichever thread reports the failure. Qt drops a
        // call still waiting when the bar is destroyed.
        QMetaObject::invokeMethod(
                bar, [this, text] { bar->showOutcome(false, text); }, Qt::QueuedConnection);
    });

    buildActions();
    buildFileMenu();
    // The target's lines and the port's release, in a menu of their own after File.
    targetControl = new TargetControl(session, bar, this);
    // The menu bar holds File, Einstellungen and Hilfe by now, so value(1) is Einstellungen and
    // the new menu lands between it and File. This needs buildFileMenu to have run: without File,
    // value(1) would be Hilfe.
    menuBar()->insertMenu(menuBar()->actions().value(1), targetControl->menu());
    connect(targetControl, &TargetControl::configChanged, this, &MainWindow::saveSettings);
    // With several links: names and colours in the views, the send bar's target, an indicator
    // per link; and the states of the link actions.
    linkViews = new LinkViews(linkSet,
                              {rawView,
                               tableView,
                               tagWidget,
                               plotView,
                               sendBar,
                               bar,
                               targetControl,
                               connectAction,
                               disconnectAction,
                               addLinkAction},
                              this);
    connect(linkViews, &LinkViews::openLastRequested, this, &MainWindow::openLastLinks);
    // Placed before the save connections of the link views and the send bar: a change signal from
    // either while it is being filled would otherwise write half-restored settings over the stored
    // ones.
    loadSettings();
    connect(linkViews, &LinkViews::rememberedChanged, this, &MainWindow::saveSettings);
    // loadSettings puts the tags into a member and sets showSentAction with its signals blocked,
    // so neither value has reached the router yet.
    router->setSuppressedTags(suppressedTags);
    router->setSentShown(showSentAction->isChecked());
    connect(sendBar, &SendBar::configChanged, this, &MainWindow::saveSettings);
    connect(sendBar, &SendBar::historyChanged, this, &MainWindow::saveSettings);

    // The link: its state into the controls, its errors into boxes of their own.
    router->follow(linkSet);
    // Reconnect attempts and the auto-reconnect state are taken from slot 0's session alone;
    // followSession does not connect them for the other links.
    connect(session, &LinkSession::reconnecting, this, &MainWindow::onReconnecting);
    connect(session, &LinkSession::autoReconnectChanged, this, [this](bool enabled) {
        // The session reports a state it already has. Without the blocker the check box would emit
        // toggled and push that state to every link through LinkSet::setAutoReconnect.
        const QSignalBlocker quiet(autoReconnectAction);
        autoReconnectAction->setChecked(enabled);
    });
    // Slot 0's session was fetched before sessionCreated is connected, so it is followed by hand;
    // sessions created from here on come through the signal.
    followSession(0, session);
    connect(linkSet, &LinkSet::sessionCreated, this, &MainWindow::followSession);
    connect(router, &LineRouter::cleared, linkViews, &LinkViews::viewsCleared);
    connect(sendBar, &SendBar::sendRequested, this, [this](const QByteArray &bytes) {
        // Target and echo choice are read at the moment of sending, so a change of either holds
        // from the next line sent.
        linkSet->write(linkViews->target(), bytes, showSentAction->isChecked());
    });
}

// What every link's session tells the window: its state into the actions, its errors into boxes.
void MainWindow::followSession(int slot, LinkSession *linkSession)
{
    connect(linkSession, &LinkSession::opened, this, &MainWindow::onPortOpened);
    connect(linkSession, &LinkSession::closed, this, &MainWindow::onPortClosed);
    // The slot is captured because onError names the link in its box and reports back to its
    // session. The opened and closed handlers tell sessions apart by sender() instead.
    connect(linkSession, &LinkSession::errorOccurred, this, [this, slot](const QString &message) {
        onError(slot, message);
    });
    connect(linkSession, &LinkSession::logFailed, this, &MainWindow::onLogFailed);
}

// Null when the slot has no session, so callers must check the result.
const SerialWorker *MainWindow::linkWorker(int slot) const
{
    const LinkSession *linkSession = linkSet->session(slot);
    return linkSession ? linkSession->worker() : nullptr;
}

// Covers a window destroyed without having been closed. It runs in the destructor's body, while
// the child objects it saves from and stops still exist; after a close it does nothing.
MainWindow::~MainWindow()
{
    shutdown();
}

// Makes the toolbar and the settings and help menus. The link set and the router must exist, since
// toggles are connected to them here, and buildFileMenu must come later, as it reuses the connect
// and disconnect actions.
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
    // Starts disabled since no link is open yet; later states come from LinkViews::updateActions,
    // which the window calls when a port opens or closes.
    disconnectAction->setEnabled(false);
    connect(disconnectAction, &QAction::triggered, this, &MainWindow::onDisconnectClicked);
    // Beside a link in use: another one on the same timeline (also at the top of the Link menu).
    addLinkAction = toolBar->addAction(tr("Add link…"));
    addLinkAction->setObjectName(QStringLiteral("addLinkAction"));
    addLinkAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    addLinkAction->setToolTip(tr("Open another link beside those in use; their lines share one "
                                 "timeline (up to four links)"));
    addLinkAction->setEnabled(false);
    connect(addLinkAction, &QAction::triggered, this, &MainWindow::onAddLinkClicked);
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
    // Checked before toggled is connected, so this default is not sent to the links. A stored
    // "off" does reach them: loadSettings unchecks the action, and that emits the signal.
    autoReconnectAction->setChecked(true);
    autoReconnectAction->setToolTip(tr("Automatically reconnect when the port drops"));
    connect(autoReconnectAction, &QAction::toggled, linkSet, &LinkSet::setAutoReconnect);
    QAction *intervalAction = settingsMenu->addAction(tr("Reconnect-Intervall…"));
    connect(intervalAction, &QAction::triggered, this, &MainWindow::configureReconnectInterval);
    settingsMenu->addSeparator();
    QAction *tagFilterAction = settingsMenu->addAction(tr("Tag-Filter…"));
    tagFilterAction->setToolTip(tr("Choose which tags are hidden from the Raw view"));
    connect(tagFilterAction, &QAction::triggered, this, &MainWindow::configureTagFilter);
    showSentAction = settingsMenu->addAction(tr("Gesendete Zeilen anzeigen"));
    showSentAction->setObjectName(QStringLiteral("showSentAction"));
    showSentAction->setCheckable(true);
    // Set before the connections below. A toggled signal at this point would run saveSettings
    // while the target control and the link views it reads do not exist yet.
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

// A cancelled dialog changes nothing. An accepted one goes to openLink, which puts the link into
// slot 0.
void MainWindow::onConnectClicked()
{
    ConnectDialog dialog(this);
    dialog.setSharePort(sharePort);
    dialog.setRememberedElfFiles(firmwareElf->rememberedFiles());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const LinkSettings chosen = dialog.settings();
    // A TCP link has no port to share, so its settings leave the remembered choice alone. For a
    // serial link the choice is saved only when it differs, and before the link is opened, so it
    // is kept even if opening fails.
    if (!chosen.isTcp() && chosen.sharePort != sharePort) {
        sharePort = chosen.sharePort;
        saveSettings();
    }
    openLink(chosen);
}

// Like onConnectClicked, but the dialog is also told the addresses already in use and the
// remembered labels, and the result goes to addLink, which keeps the open links. The name is
// passed apart from the settings because it belongs to the label, not to the connection.
void MainWindow::onAddLinkClicked()
{
    ConnectDialog dialog(this);
    dialog.setSharePort(sharePort);
    dialog.setRememberedElfFiles(firmwareElf->rememberedFiles());
    QStringList inUse;
    for (int slot : linkSet->slotsInUse())
        inUse.append(linkSet->session(slot)->settings().address());
    dialog.setAddingLink(inUse);
    dialog.setRememberedLabels(linkViews->rememberedLabels());
    if (dialog.exec() != QDialog::Accepted)
        return;
    addLink(dialog.settings(), dialog.name());
}

void MainWindow::useFirmwareElf(const QString &path)
{
    firmwareElf->useFile(path);
}

// Opens the link in slot 0 under the name and colour remembered for its address. The replay is
// left first and the views go back to naming links before the new one opens, so its lines do not
// appear under a file's name.
void MainWindow::openLink(const LinkSettings &settings)
{
    // Live lines do not go into the views of a replay; the raw view takes them into its own lines.
    if (!replayBar->isHidden())
        replayBar->closeReplay();
    firmwareElf->useForLink(settings);
    replayBar->releaseIndex();
    linkViews->showReplaySources({});
    const SourceLabel remembered = linkViews->rememberedFor(settings);
    linkSet->openLink(settings, remembered.name);
    // Colour 0 stands for "none remembered"; the link then keeps the colour it has from the link
    // set.
    if (remembered.colour != 0)
        linkSet->setColour(0, remembered.colour);
}

// Returns false when the link set gives no slot, which it reports as a negative number. With no
// link in use this is a plain openLink into slot 0 and returns true; a name given here then
// replaces the remembered one that openLink has just set.
bool MainWindow::addLink(const LinkSettings &settings, const QString &name)
{
    if (!linkSet->anyInUse()) {
        openLink(settings);
        if (!name.isEmpty())
            linkSet->setName(0, name);
        return true;
    }
    if (!replayBar->isHidden())
        replayBar->closeReplay();
    // Without a path the ELF already in use stays, as the links beside this one may depend on it.
    if (!settings.elfPath.isEmpty())
        firmwareElf->useFile(settings.elfPath);
    linkViews->showReplaySources({});
    const SourceLabel remembered = linkViews->rememberedFor(settings);
    // A name given by the caller wins over the remembered one: with "pump" remembered, an empty
    // name gives "pump" and "valve" gives "valve". The colour has no such choice and comes from
    // the remembered label.
    const int slot = linkSet->addLink(settings, name.isEmpty() ? remembered.name : name);
    if (slot >= 0 && remembered.colour != 0)
        linkSet->setColour(slot, remembered.colour);
    return slot >= 0;
}

void MainWindow::openLastLinks()
{
    // A copy of its own: opening links can make LinkViews remember a new last set, and the loop
    // must go on through the old one.
    const QList<AppSettings::RememberedLink> last = linkViews->lastLinks();
    for (qsizetype i = 0; i < last.size(); ++i) {
        const AppSettings::RememberedLink &link = last.at(i);
        if (i == 0) {
            // The first entry goes through openLink and so starts over in slot 0; the rest are
            // added beside it. Name and colour come from the remembered set and replace what
            // openLink took from the label for that address.
            openLink(link.settings);
            linkSet->setName(0, link.name);
            linkSet->setColour(0, link.colour);
        } else if (addLink(link.settings, link.name)) {
            // addLink reports only success, so the slot is asked for afterwards. An entry that
            // gets no slot is skipped and the loop goes on with the next.
            linkSet->setColour(linkSet->newestSlot(), link.colour);
        }
    }
}

// Ends every link, not just slot 0's. replayFiles calls it too, once the user has agreed.
void MainWindow::onDisconnectClicked()
{
    linkSet->closeAll();
}

// The status bar text follows slot 0's session only, while the actions depend on all links.
// sender() names the session only when this runs as a slot, so a direct call would skip the status
// text.
void MainWindow::onPortOpened()
{
    if (sender() == session)
        bar->showOpened(session->settings());
    linkViews->updateActions();
}

void MainWindow::onPortClosed()
{
    // As in onPortOpened, another link closing leaves the text about slot 0 as it is.
    if (sender() == session)
        bar->showClosed();
    linkViews->updateActions();
}

void MainWindow::onReconnecting(int attempt)
{
    bar->showReconnecting(attempt);
}

void MainWindow::onClearScreen()
{
    // An indexed file cannot lose its lines: the raw view empties by leaving it.
    replayBar->releaseIndex();
    router->clear();
}

// Shown only while auto-reconnect is off.
void MainWindow::onError(int slot, const QString &message)
{
    // With several links the box names the one it is about.
    const QString text = namesSources(linkSet->labels())
                                 ? QStringLiteral("%1: %2").arg(linkSet->name(slot), message)
                                 : message;
    // The box runs an event loop of its own until it is dismissed, and links can change meanwhile.
    // The session is therefore looked up afterwards, checked for null, and told only then that the
    // user has seen the error.
    QMessageBox::critical(this, tr("Serial error"), text, QMessageBox::Ok);
    if (LinkSession *linkSession = linkSet->session(slot))
        linkSession->errorShown();
}

void MainWindow::startWithoutAutoReconnect()
{
    linkSet->startWithoutAutoReconnect();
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
        // The member is set first: saveSettings reads it, and so do the options for the next
        // indexed replay.
        suppressedTags = dialog->tags();
        router->setSuppressedTags(suppressedTags);
        saveSettings();
    }
    // The dialog is a child of the window, so without this each use would leave one more behind
    // until the window is destroyed.
    dialog->deleteLater();
}

void MainWindow::configureScreenshotDir()
{
    const QString dir = QFileDialog::getExistingDirectory(
            this,
            tr("Auto-screenshot folder for [SCREENSHOT] tag"),
            DialogFolder::folder(DialogFolder::AutoScreenshot, autoScreenshotDir),
            QFileDialog::ShowDirsOnly);
    // Cancelling gives an empty path; the folder chosen earlier stays in force.
    if (dir.isEmpty())
        return;
    setAutoScreenshotDir(dir);
    saveSettings();
}

void MainWindow::configureReconnectInterval()
{
    bool ok = false;
    // The box starts from slot 0's interval, but the answer is set for all links. It accepts 500
    // to 30000 ms; 500 is also the step of the arrows, not a grid, so a typed 750 is taken as it
    // is.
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
    linkSet->setReconnectInterval(value);
    saveSettings();
}

void MainWindow::showAbout()
{
    AboutDialog(this).exec();
}

// The video panel saves tag-triggered screenshots there; the menu entry's tooltip names it.
void MainWindow::setAutoScreenshotDir(const QString &dir)
{
    // Does not save by itself: loadSettings uses it too, and configureScreenshotDir saves after
    // calling it. The menu action must exist, so buildActions has to run first.
    autoScreenshotDir = dir;
    videoWidget->setAutoScreenshotDir(dir);
    screenshotDirAction->setToolTip(
            dir.isEmpty() ? tr("No folder set yet - click to choose where [SCREENSHOT]-tag "
                               "captures are saved")
                          : tr("[SCREENSHOT] tag captures are saved to: %1").arg(dir));
}

// Spreads the stored values over the objects that own them; the window keeps only the tags, the
// screenshot folder and the port sharing choice. Called once, from the constructor, after all of
// these objects are made.
void MainWindow::loadSettings()
{
    const AppSettings stored = AppSettings::load();
    stored.restoreLayout(this, mainSplitter, rightSplitter);
    autoReconnectAction->setChecked(stored.autoReconnect);
    linkSet->setReconnectInterval(stored.reconnectInterval);
    suppressedTags = stored.suppressedTags;
    setAutoScreenshotDir(stored.autoScreenshotDir);
    sendBar->setConfig(stored.sendBar);
    targetControl->setConfig(stored.targetControl);
    linkViews->setRemembered(stored.lastLinks, stored.linkLabels);
    sharePort = stored.sharePort;
    firmwareElf->setRememberedFiles(stored.firmwareElfFiles);
    // Holds to the end of the function. Unblocked, a stored "off" would trigger saveSettings here
    // and write the scrollback budget before the last line has restored it.
    const QSignalBlocker quiet(showSentAction);
    showSentAction->setChecked(stored.showSentLines);
    // At least one megabyte: a stored 0 becomes 1048576 bytes, 64 becomes 67108864. The cast comes
    // before the multiplication because 2048 megabytes would already overflow a 32-bit int.
    rawView->store().setResidentBudget(qint64(qMax(1, stored.residentMegabytes)) * 1024 * 1024);
}

// Every remembered value is written, whichever of them changed.
void MainWindow::saveSettings()
{
    AppSettings current;
    current.takeLayout(this, mainSplitter, rightSplitter);
    // Taken from the session, not from the check box: the box follows the state in force, which
    // can differ from the one to be remembered, for example after startWithoutAutoReconnect.
    current.autoReconnect = session->rememberedAutoReconnect();
    current.reconnectInterval = session->reconnectInterval();
    current.suppressedTags = suppressedTags;
    current.autoScreenshotDir = autoScreenshotDir;
    current.sendBar = sendBar->config();
    current.showSentLines = showSentAction->isChecked();
    current.targetControl = targetControl->config();
    current.sharePort = sharePort;
    current.firmwareElfFiles = firmwareElf->rememberedFiles();
    // The reverse of loadSettings: 67108864 bytes are written as 64. The division drops any part
    // of a megabyte.
    current.residentMegabytes = int(rawView->store().residentBudget() / (1024 * 1024));
    current.lastLinks = linkViews->lastLinks();
    current.linkLabels = linkViews->rememberedLabels();
    current.save();
}

// Shuts down before the close is accepted, so the layout is saved while the window still has it.
// The close is not refused, even with links open.
void MainWindow::closeEvent(QCloseEvent *event)
{
    shutdown();
    event->accept();
}

void MainWindow::shutdown()
{
    if (shutdownDone)
        return;
    // Set before the work starts, so a second call, from the destructor after a close or from
    // within one of these steps, returns at once. The settings are saved first, while the links,
    // the video panel and the replay are still as the user left them.
    shutdownDone = true;
    saveSettings();
    videoWidget->shutdown();
    replay->stop();
    linkSet->shutdown();
}

// Must run after buildActions: it shares the toolbar's actions and places its menu in front of the
// first one already there. The status bar must exist as well, as it shows the outcome of each
// export.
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
    fileMenu->addAction(firmwareElf->chooseAction());
    fileMenu->addSeparator();
    QAction *tableAction = fileMenu->addAction(tr("Export table as CSV…"));
    tableAction->setObjectName(QStringLiteral("exportTableAction"));
    connect(tableAction, &QAction::triggered, exports, &ViewExports::exportTable);
    QAction *rawAction = fileMenu->addAction(tr("Export raw output…"));
    rawAction->setObjectName(QStringLiteral("exportRawAction"));
    rawAction->setToolTip(tr("Save the raw output, or its selection, as text with time stamps"));
    connect(rawAction, &QAction::triggered, exports, &ViewExports::exportRawOutput);
    // This export has no entry in the menu; the tag panel asks for it.
    connect(tagWidget, &TagWidget::historyExportRequested, exports, &ViewExports::exportTagHistory);
    fileMenu->addSeparator();
    QAction *quitAction = fileMenu->addAction(tr("Quit"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    // Goes through closeEvent, so quitting from the menu saves and shuts down just as closing the
    // window does.
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
}

bool MainWindow::replayFile(const QString &path, int speed)
{
    return replayFiles({path}, speed);
}

// Returns true once the replay plays, false when the files are refused or the user keeps the
// links. With links in use the files are opened first, which checks them and gives the question
// their display name; play then gets the paths. Two files give the views a label each, while one
// file passes an empty set, so the views look as they do with a single source.
bool MainWindow::replayFiles(const QStringList &paths, int speed)
{
    // Shows the replay's error in the status bar for six seconds and in a box, and returns false
    // so that callers can return its result directly.
    const auto refuse = [this] {
        statusBar()->showMessage(replay->errorString(), 6000);
        QMessageBox::warning(this, tr("Replay"), replay->errorString(), QMessageBox::Ok);
        return false;
    };
    if (linkSet->anyInUse()) {
        // A file that cannot be replayed is no reason to end the link.
        if (!replay->open(paths))
            return refuse();
        // Cancel is the default button, so pressing Enter or closing the box keeps the links.
        const auto answer = QMessageBox::question(
                this,
                tr("Disconnect and replay?"),
                tr("A replay and a live link would mix their lines in the views. Disconnect "
                   "%1 and replay %2?")
                        .arg(linkViews->linksInUseName(), replay->displayName()),
                QMessageBox::Ok | QMessageBox::Cancel,
                QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
        // The links are told to close before play starts, so live lines and replayed ones do not
        // share the views.
        onDisconnectClicked();
    }
    if (!replayBar->play(paths, speed))
        return refuse();
    // Several files: each is a source of its own in the views.
    linkViews->showReplaySources(paths.size() > 1 ? replay->labels() : SourceLabels());
    return true;
}

void MainWindow::openSessionLog()
{
    // The list is empty after a cancel, and nothing happens then. Several chosen files become one
    // merged replay, at the speed set in the replay bar.
    const QStringList paths
            = FileDialogs::openFiles(this,
                                     DialogFolder::Replay,
                                     tr("Open session log"),
                                     tr("Session logs (*.log *.txt);;All files (*)"));
    if (!paths.isEmpty())
        replayFiles(paths, replayBar->speed());
}
