#pragma once

#include "sourcelabel.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include "linksession.h"
class QLabel;

// One link's place in the status bar while several are shown: a dot in the link's colour, its
// name (cut to a few characters), a short state and marks for a failed session log or lines not
// shown, with the details in its tooltip. It follows the link's session; its context menu
// renames, recolours or disconnects the link and resumes an interrupted session log.
class LinkIndicator : public QWidget
{
    Q_OBJECT

public:
    enum class State { Closed, Connecting, Connected, Reconnecting };

    explicit LinkIndicator(QWidget *parent = nullptr);

    // Takes the session's state as it stands, then follows its signals. A session followed
    // before is left.
    void follow(LinkSession *session);
    LinkSession *session() const { return followed; }
    void setLabel(const SourceLabel &label);
    SourceLabel label() const { return shownLabel; }

    State state() const { return linkState; }
    // The reconnect attempt under way; 0 while not reconnecting.
    int attempt() const { return retryAttempt; }
    // "connected", "connecting", "reconnecting 2", "closed".
    QString stateText() const;
    // The name as drawn: cut with an ellipsis beyond nameWidth().
    QString shownName() const;
    bool logFailed() const { return !logFailure.isEmpty(); }
    qint64 linesNotShown() const { return notShown; }
    bool logResumeAvailable() const { return resumeAvailable; }
    // The widest a name is drawn.
    int nameWidth() const;

signals:
    // The user's choices from the context menu.
    void renameRequested(const QString &name);
    void recolourRequested(quint32 colour);
    void closeRequested();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setState(State state, int attempt = 0);
    void onRetryCleared();
    void showLabel();
    void showMarks();
    void updateToolTip();
    void disconnectLink();
    void askName();
    void askColour();

    QPointer<LinkSession> followed;
    SourceLabel shownLabel;
    State linkState = State::Closed;
    int retryAttempt = 0;
    QString retryText;
    QString logFailure;
    bool resumeAvailable = false;
    qint64 notShown = 0;

    QLabel *dot = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *stateLabel = nullptr;
    QLabel *logMark = nullptr;
    QLabel *notShownMark = nullptr;
};
