#pragma once

#include <QStatusBar>

class LinkSession;
struct LinkSettings;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The window's status bar: the link state and the replay controls on the left, what the link
// and the video panel report on the right, and between them the transient messages of
// showMessage() in a label of their own. Everything sits in one permanent widget, so no
// message ever covers or hides the link state or the replay controls. The link's labels follow
// a LinkSession.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    // Shows what the session reports: retries, the session log, the lines not shown.
    void follow(LinkSession *session);
    // Left, after the link state, before what the link reports besides it.
    void addReplayWidget(QWidget *widget);
    // Right, after the ones added before, before the link's name.
    void addInfoWidget(QWidget *widget);
    QLabel *messageLabel() const { return message; }
    // The open link as the bar names it ("host:port  (TCP)"); empty while none is open.
    QString linkName() const;

public slots:
    // The open link's state and name; a transient message from before goes.
    void showOpened(const LinkSettings &settings);
    void showClosed();
    void showReconnecting(int attempt);
    // The outcome of something the user or a tag asked for, for a few seconds; a failure longer.
    void showOutcome(bool success, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The message cut to the label's width, whole in its tooltip.
    void showMessageText();
    void showNotShown(qint64 total);
    QLabel *newLabel(const char *name, const char *style);

    QHBoxLayout *row = nullptr;
    QLabel *message = nullptr;
    QString messageText;
    QLabel *statusLabel = nullptr;
    QLabel *reconnectLabel = nullptr;
    // Beside reconnectLabel while retrying: the target and why the last attempt failed.
    QLabel *retryLabel = nullptr;
    // A session log that could not be opened or written, until the next connect request.
    QLabel *logLabel = nullptr;
    // Offered while a write error has interrupted the session log.
    QPushButton *logResumeButton = nullptr;
    // The running count of received lines the window skipped since the last connect request.
    QLabel *notShownLabel = nullptr;
    QLabel *infoLabel = nullptr;
};
