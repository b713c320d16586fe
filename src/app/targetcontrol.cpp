/*
 * Drives a link session from a menu and mirrors the session's state back into it. A click calls
 * the session directly, while the entries' enabled state, checks, texts and tooltips are all set
 * in update(), which runs on the session's signals and after a change of session or settings. The
 * session and the pulse settings are members read at each click, so replacing either one needs no
 * new action connections. Releasing the port also puts a lasting message into the status bar,
 * which is taken back on resume.
 */
#include "targetcontrol.h"

#include "linecontrol.h"
#include "linksession.h"
#include "resetpulsedialog.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QWidget>

#include <functional>

// The session must not be null, since update() reads it before the constructor returns. The menu
// is a child of the parent widget, which therefore owns it.
TargetControl::TargetControl(LinkSession *linkSession, QStatusBar *statusBar, QWidget *parent)
    : QObject(parent)
    , session(linkSession)
    , bar(statusBar)
    , window(parent)
    , linkMenu(new QMenu(tr("Link"), parent))
{
    linkMenu->setObjectName(QStringLiteral("linkMenu"));
    // A disabled entry says why in its tooltip.
    linkMenu->setToolTipsVisible(true);

    // The check shows the line as the port reports it: a click asks for the change, and the
    // check follows once the link thread has made it.
    const auto lineAction = [this](const QString &text,
                                   const char *name,
                                   const char *keys,
                                   const std::function<void(bool)> &set) {
        QAction *action = linkMenu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        action->setShortcut(QKeySequence(QLatin1String(keys)));
        connect(action, &QAction::triggered, this, [action, set](bool wanted) {
            // Qt has already flipped the check when triggered() arrives, so it is put back here: a
            // click that asks for DTR on leaves the entry unchecked until the session reports the
            // line and update() sets it.
            const QSignalBlocker quiet(action);
            action->setChecked(!wanted);
            set(wanted);
        });
        return action;
    };
    dtrAction = lineAction(tr("DTR"), "dtrAction", "Ctrl+Shift+D", [this](bool on) {
        session->setDataTerminalReady(on);
    });
    rtsAction = lineAction(tr("RTS"), "rtsAction", "Ctrl+Shift+S", [this](bool on) {
        session->setRequestToSend(on);
    });
    linkMenu->addSeparator();
    resetAction = linkMenu->addAction(tr("Reset target"));
    resetAction->setObjectName(QStringLiteral("resetTargetAction"));
    resetAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    connect(resetAction, &QAction::triggered, this, [this] {
        session->resetTarget(current.reset);
    });
    breakAction = linkMenu->addAction(tr("Send BREAK"));
    breakAction->setObjectName(QStringLiteral("sendBreakAction"));
    breakAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    connect(breakAction, &QAction::triggered, this, [this] {
        session->sendBreak(current.breakMs);
    });
    QAction *configureAction = linkMenu->addAction(tr("Reset and BREAK…"));
    configureAction->setObjectName(QStringLiteral("configureResetAction"));
    connect(configureAction, &QAction::triggered, this, &TargetControl::configure);
    linkMenu->addSeparator();
    releaseAction = linkMenu->addAction(tr("Release port"));
    releaseAction->setObjectName(QStringLiteral("releasePortAction"));
    releaseAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    connect(releaseAction, &QAction::triggered, this, [this] {
        // The session's own state decides, not the entry's text.
        if (session->portReleased())
            session->resumePort();
        else
            session->releasePort();
    });

    // This comes last because update() writes to all the actions created above.
    followSession();
    update();
}

void TargetControl::setSession(LinkSession *linkSession)
{
    // Following the same session twice would double its connections and run each slot twice per
    // signal.
    if (!linkSession || linkSession == session)
        return;
    // Without this the former link would go on triggering update() and the released message. The
    // former session must still exist at this point.
    disconnect(session, nullptr, this, nullptr);
    session = linkSession;
    followSession();
    update();
}

void TargetControl::followSession()
{
    connect(session, &LinkSession::modemLinesChanged, this, &TargetControl::update);
    connect(session, &LinkSession::releasedChanged, this, &TargetControl::onReleasedChanged);
    connect(session, &LinkSession::opened, this, &TargetControl::update);
    connect(session, &LinkSession::closed, this, &TargetControl::update);
    connect(session, &LinkSession::connectRequested, this, &TargetControl::update);
}

void TargetControl::setConfig(const Config &config)
{
    current = config;
    // A length of 0 becomes 1, and one above LineControl::longestMs becomes that limit.
    // configChanged() is not emitted here, so a caller that restores stored settings gets no echo.
    current.reset.lengthMs = qBound(1, current.reset.lengthMs, LineControl::longestMs);
    current.breakMs = qBound(1, current.breakMs, LineControl::longestMs);
    update();
}

// Brings the menu in line with the session. The lines, the reset and the break need an available
// port that is not released. The settings entry is left out, so it stays enabled with no port
// open.
void TargetControl::update()
{
    const ModemLines &lines = session->modemLines();
    const bool released = session->portReleased();
    const bool usable = lines.available && !released;
    QString why;
    // The order ranks the reasons: a released port comes first because the user can undo it in
    // this menu, then the session's own reason, then the general text.
    if (released)
        why = tr("The port is released: Resume takes it back");
    else if (!lines.reason.isEmpty())
        why = lines.reason;
    else
        why = tr("No serial port is open");

    const auto show = [usable, &why](QAction *action, const QString &tip) {
        action->setEnabled(usable);
        action->setToolTip(usable ? tip : why);
    };
    show(dtrAction, tr("Data Terminal Ready: checked while asserted"));
    show(rtsAction, tr("Request To Send: checked while asserted"));
    show(resetAction, resetDescription());
    show(breakAction, tr("Hold the line in BREAK for %1 ms").arg(current.breakMs));
    {
        const QSignalBlocker quietDtr(dtrAction);
        const QSignalBlocker quietRts(rtsAction);
        // While the port is unusable both checks are cleared, whatever levels the lines still
        // hold. setChecked() does not emit triggered(), so this refresh sends no request back to
        // the session.
        dtrAction->setChecked(usable && lines.dataTerminalReady);
        rtsAction->setChecked(usable && lines.requestToSend);
    }

    releaseAction->setText(released ? tr("Resume") : tr("Release port"));
    // A released port keeps the entry enabled whatever linkInUse() says, or there would be no way
    // to resume from the menu.
    releaseAction->setEnabled(released || session->linkInUse());
    if (released)
        releaseAction->setToolTip(tr("Open the port again; the session goes on"));
    else if (session->linkInUse())
        releaseAction->setToolTip(tr("Close the port for another program, such as a flasher; "
                                     "the session and its log go on until Resume"));
    else
        releaseAction->setToolTip(tr("No link is open"));
}

// Auto-reset wiring fixes the roles of both lines, so the pulse's line and asserted fields count
// only for the other wiring. There, Dtr with asserted set and 100 ms reads "Assert DTR for 100 ms,
// then release it".
QString TargetControl::resetDescription() const
{
    const ResetPulse &pulse = current.reset;
    if (pulse.wiring == ResetPulse::AutoReset)
        return tr("Auto-reset wiring: EN low through RTS for %1 ms while IO0 stays high (DTR "
                  "off), then both released")
                .arg(pulse.lengthMs);
    const QString line
            = pulse.line == ResetPulse::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    return pulse.asserted
                   ? tr("Assert %1 for %2 ms, then release it").arg(line).arg(pulse.lengthMs)
                   : tr("Release %1 for %2 ms, then assert it").arg(line).arg(pulse.lengthMs);
}

void TargetControl::configure()
{
    ResetPulseDialog dialog(current, window);
    // Accepting the dialog without a change counts as a cancel, so configChanged() stands for a
    // real difference.
    if (dialog.exec() != QDialog::Accepted || dialog.config() == current)
        return;
    // Set before the signal, so that a slot reading config() gets the new, bounded lengths.
    setConfig(dialog.config());
    emit configChanged();
}

void TargetControl::onReleasedChanged(bool released)
{
    if (released) {
        // The text is kept because resuming compares it with what the bar shows then: a message
        // that has replaced it in the meantime stays.
        releasedMessage
                = tr("Port released: another program may use it until Resume (%1)")
                          .arg(releaseAction->shortcut().toString(QKeySequence::NativeText));
        bar->showMessage(releasedMessage);
    } else if (bar->currentMessage() == releasedMessage) {
        bar->clearMessage();
    }
    update();
}
