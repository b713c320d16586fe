#pragma once

#include "resetpulse.h"

#include <QObject>

class LinkSession;
class QAction;
class QMenu;
class QStatusBar;
class QWidget;

// The Link menu's control of the target: DTR and RTS as they stand, "Reset target", "Send BREAK"
// and "Release port" (which becomes "Resume"), each enabled while the link session allows it and
// otherwise saying why in its tooltip; and the settings of the reset pulse and the break, which
// the window keeps with its other settings.
class TargetControl : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        ResetPulse reset;
        int breakMs = 250;

        bool operator==(const Config &) const = default;
    };

    TargetControl(LinkSession *session, QStatusBar *statusBar, QWidget *window);

    QMenu *menu() const { return linkMenu; }
    // The link the menu acts on from now on (with several links, the one the send bar sends to).
    void setSession(LinkSession *session);
    const Config &config() const { return current; }
    // Lengths outside 1 ms to 10 s are taken as the nearest of these.
    void setConfig(const Config &config);

signals:
    // The user chose other settings for the pulse or the break.
    void configChanged();

private:
    void followSession();
    void update();
    void configure();
    void onReleasedChanged(bool released);
    QString resetDescription() const;

    LinkSession *session = nullptr;
    QStatusBar *bar = nullptr;
    QWidget *window = nullptr;
    QMenu *linkMenu = nullptr;
    QAction *dtrAction = nullptr;
    QAction *rtsAction = nullptr;
    QAction *resetAction = nullptr;
    QAction *breakAction = nullptr;
    QAction *releaseAction = nullptr;
    Config current;
    QString releasedMessage;
};
