#pragma once

#include "sourcelabel.h"

#include <QStatusBar>

#include <array>

class LinkIndicator;
class LinkSession;
struct LinkSettings;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The window's status bar: the link state and the replay controls on the left, what the link
// and the video panel report on the right, and between them the transient messages of
// showMessage() in a label of their own. Everything sits in one permanent widget, so no
// message ever covers or hides the link state or the replay controls. The link's labels follow
// a LinkSession; while several links are named, one LinkIndicator per named link takes their
// place.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    static constexpr int maxLinks = 4;

    // Shows what the session of slot 0, the window's first link, reports: retries, the session
    // log, the lines not shown.
    void follow(LinkSession *session);
    // The session of a slot 0..3 (slot 0 as follow()); its indicator follows it.
    void followLink(int slot, LinkSession *session);
    // The links' names and colours, indexed by slot. While more than one is named
    // (namesSources), each named slot has an indicator and the single link's labels and its
    // name on the right are hidden; otherwise the bar is as with one link.
    void setLinkLabels(const SourceLabels &labels);
    bool showsIndicators() const { return several; }
    // A slot's indicator; nullptr for a slot that has neither a session nor a name.
    LinkIndicator *indicator(int slot) const;
    // Left, after the link state, before what the link reports besides it.
    void addReplayWidget(QWidget *widget);
    // Right, after the ones added before, before the link's name.
    void addInfoWidget(QWidget *widget);
    QLabel *messageLabel() const { return message; }
    // The open link as the bar names it ("host:port  (TCP)"); empty while none is open.
    QString linkName() const;
    // A link as the bar names it: "host:port  (TCP)" or "port  @  baud baud".
    static QString nameOf(const LinkSettings &settings);

public slots:
    // The open link's state and name; a transient message from before goes.
    void showOpened(const LinkSettings &settings);
    void showClosed();
    void showReconnecting(int attempt);
    // The outcome of something the user or a tag asked for, for a few seconds; a failure longer.
    void showOutcome(bool success, const QString &text);

signals:
    // The user's choices from a link indicator's context menu.
    void linkRenamed(int slot, const QString &name);
    void linkRecoloured(int slot, quint32 colour);
    void linkCloseRequested(int slot);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The message cut to the label's width, whole in its tooltip.
    void showMessageText();
    void showNotShown(qint64 total);
    QLabel *newLabel(const char *name, const char *style);
    LinkIndicator *indicatorFor(int slot);
    void showIndicators();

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
    // Slot 0's session offers to resume its log (the button shows it with one link).
    bool resumeAvailable = false;
    // Before statusLabel: the indicators of the named links, while there are several.
    QWidget *indicatorBox = nullptr;
    std::array<LinkIndicator *, maxLinks> indicators{};
    SourceLabels labels;
    bool several = false;
};
