/*
 * Lays out the status bar as one row in a single content widget and shows the link state in one of
 * two ways: labels for the link in slot 0, or an indicator for each named link. setLinkLabels()
 * decides between them through the flag several, and showIndicators() applies it. The labels are
 * updated even while hidden, so they are right when they come back. Transient messages go their
 * own way: QStatusBar's messageChanged is stored whole in messageText and shortened to the width
 * the message label has.
 */
#include "statusbar.h"

#include "linkindicator.h"
#include "linksession.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSizePolicy>

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("statusContent"));
    row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);

    // While several links are named, their indicators stand in for the link's labels.
    indicatorBox = new QWidget(content);
    indicatorBox->setObjectName(QStringLiteral("linkIndicators"));
    auto *indicatorRow = new QHBoxLayout(indicatorBox);
    indicatorRow->setContentsMargins(0, 0, 0, 0);
    indicatorRow->setSpacing(8);
    indicatorBox->hide();
    row->addWidget(indicatorBox);

    // The link state first, at a width that fits each of its texts so that the replay controls
    // after it never move.
    statusLabel = newLabel("statusLabel", nullptr);
    statusLabel->setText(tr("Disconnected"));
    int widest = 0;
    for (const QString &text : {tr("Disconnected"), tr("○ Disconnected"), tr("● Connected")})
        widest = qMax(widest, statusLabel->fontMetrics().horizontalAdvance(text));
    statusLabel->setMinimumWidth(widest + 4);
    row->addWidget(statusLabel);
    reconnectLabel = newLabel("reconnectLabel", "color: #e5a50a;");
    row->addWidget(reconnectLabel);
    retryLabel = newLabel("retryLabel", "color: #e5a50a;");
    row->addWidget(retryLabel);
    logLabel = newLabel("logLabel", "color: #f66151;");
    row->addWidget(logLabel);
    logResumeButton = new QPushButton(tr("Resume logging"), content);
    logResumeButton->setObjectName(QStringLiteral("logResumeButton"));
    logResumeButton->setToolTip(tr("Go on writing the session log, noting how many lines are "
                                   "missing from it"));
    logResumeButton->hide();
    row->addWidget(logResumeButton);
    notShownLabel = newLabel("notShownLabel", "color: #e5a50a;");
    row->addWidget(notShownLabel);

    // Transient messages go to a label of their own.
    message = new QLabel(content);
    message->setObjectName(QStringLiteral("messageLabel"));
    // However long a message is, it neither widens the window nor pushes the others.
    message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message->setMinimumWidth(0);
    row->addWidget(message, 1);
    infoLabel = newLabel("infoLabel", nullptr);
    row->addWidget(infoLabel);
    // Permanent, because QStatusBar hides its ordinary widgets while a temporary message shows.
    addPermanentWidget(content, 1);
    // How much of a message fits depends on the label's width, so its resizes are watched.
    message->installEventFilter(this);
    // Also comes with an empty text when a message times out or is cleared, which empties the
    // label.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &text) {
        messageText = text;
        showMessageText();
    });
}

// Needs row to be set already, as the label's parent is the widget that row lays out. The caller
// adds the label to the row; a null style leaves the default look.
QLabel *StatusBar::newLabel(const char *name, const char *style)
{
    auto *label = new QLabel(row->parentWidget());
    label->setObjectName(QLatin1String(name));
    if (style)
        label->setStyleSheet(QLatin1String(style));
    return label;
}

void StatusBar::follow(LinkSession *session)
{
    // Followed once: a second resume connection would resume twice per click.
    LinkIndicator *first = indicatorFor(0);
    if (first->session() == session)
        return;
    first->follow(session);
    connect(session, &LinkSession::retryStatus, retryLabel, &QLabel::setText);
    connect(session, &LinkSession::retryCleared, this, [this] {
        reconnectLabel->clear();
        retryLabel->clear();
    });
    connect(session, &LinkSession::logFailed, logLabel, &QLabel::setText);
    connect(session, &LinkSession::logCleared, logLabel, &QLabel::clear);
    connect(session, &LinkSession::logResumeAvailable, this, [this](bool available) {
        // Remembered even while the button must stay hidden, so that showIndicators() can bring it
        // back when the window returns to one link.
        resumeAvailable = available;
        logResumeButton->setVisible(available && !several);
    });
    connect(logResumeButton, &QPushButton::clicked, session, &LinkSession::resumeLog);
    connect(session, &LinkSession::notShownChanged, this, &StatusBar::showNotShown);
}

// Slot 0 drives both the labels and its indicator, the others only an indicator. A slot outside
// the range is ignored.
void StatusBar::followLink(int slot, LinkSession *session)
{
    if (slot == 0)
        follow(session);
    else if (slot > 0 && slot < maxLinks)
        indicatorFor(slot)->follow(session);
}

void StatusBar::setLinkLabels(const SourceLabels &names)
{
    labels = names;
    several = namesSources(labels);
    for (int slot = 0; slot < maxLinks && slot < labels.size(); ++slot) {
        // A link without a name gets no indicator here, and one made earlier keeps its old label;
        // showIndicators() hides it.
        if (!labels.at(slot).name.isEmpty())
            indicatorFor(slot)->setLabel(labels.at(slot));
    }
    showIndicators();
}

// Only looks: null for a slot out of range or one whose indicator has not been made yet, where
// indicatorFor() would make it.
LinkIndicator *StatusBar::indicator(int slot) const
{
    return slot >= 0 && slot < maxLinks ? indicators.at(slot) : nullptr;
}

// Returns the slot's indicator, making it on first use. The slot must lie between 0 and maxLinks -
// 1.
LinkIndicator *StatusBar::indicatorFor(int slot)
{
    if (LinkIndicator *made = indicators.at(slot))
        return made;
    auto *made = new LinkIndicator(indicatorBox);
    made->hide();
    // Indicators stand in slot order whatever the order they are made in. With those of slots 0
    // and 3 present, slot 2 finds one before it and goes in at position 1, between them.
    int at = 0;
    for (int before = 0; before < slot; ++before)
        at += indicators.at(before) ? 1 : 0;
    static_cast<QHBoxLayout *>(indicatorBox->layout())->insertWidget(at, made);
    indicators.at(slot) = made;
    // The indicator's requests do not carry a slot, so each connection adds the one it was made
    // for.
    connect(made, &LinkIndicator::renameRequested, this, [this, slot](const QString &name) {
        emit linkRenamed(slot, name);
    });
    connect(made, &LinkIndicator::recolourRequested, this, [this, slot](quint32 colour) {
        emit linkRecoloured(slot, colour);
    });
    connect(made, &LinkIndicator::closeRequested, this, [this, slot] {
        emit linkCloseRequested(slot);
    });
    return made;
}

// One link's labels, or the named links' indicators: never both.
void StatusBar::showIndicators()
{
    // Changes visibility only, the texts stay. The message label is not among these: it shows in
    // both ways.
    for (QLabel *label :
         {statusLabel, reconnectLabel, retryLabel, logLabel, notShownLabel, infoLabel})
        label->setVisible(!several);
    logResumeButton->setVisible(!several && resumeAvailable);
    for (int slot = 0; slot < maxLinks; ++slot) {
        if (LinkIndicator *shown = indicators.at(slot)) {
            // A link that has lost its name keeps its indicator, hidden, ready for the next name.
            shown->setVisible(several && slot < labels.size() && !labels.at(slot).name.isEmpty());
        }
    }
    indicatorBox->setVisible(several);
}

bool StatusBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == message && event->type() == QEvent::Resize)
        showMessageText();
    // The event is only watched, not taken: the label still handles its resize.
    return QStatusBar::eventFilter(watched, event);
}

void StatusBar::showMessageText()
{
    const QString shown
            = message->fontMetrics().elidedText(messageText, Qt::ElideRight, message->width());
    message->setText(shown);
    // A shortened message can be read in full in the tooltip; one that fits needs none.
    // messageText stays whole, so a wider label shows more of it again.
    message->setToolTip(shown == messageText ? QString() : messageText);
}

// Goes directly after the link state, so a widget added later stands before those added earlier.
void StatusBar::addReplayWidget(QWidget *widget)
{
    widget->setParent(row->parentWidget());
    row->insertWidget(row->indexOf(statusLabel) + 1, widget);
}

// Goes directly before the link's name, so widgets stand in the order they were added.
void StatusBar::addInfoWidget(QWidget *widget)
{
    widget->setParent(row->parentWidget());
    row->insertWidget(row->indexOf(infoLabel), widget);
}

// The label is the only place the name is kept: it is empty until showOpened() and again after
// showClosed().
QString StatusBar::linkName() const
{
    return infoLabel->text();
}

void StatusBar::showOpened(const LinkSettings &settings)
{
    statusLabel->setText(tr("● Connected"));
    statusLabel->setStyleSheet(QStringLiteral("color: #4ec94e;"));
    reconnectLabel->clear();
    retryLabel->clear();
    infoLabel->setText(nameOf(settings));
    clearMessage();
}

// A serial port reads like "ttyUSB0  @  115200 baud", a network link like "board:5000  (TCP)".
QString StatusBar::nameOf(const LinkSettings &settings)
{
    if (settings.isTcp())
        return tr("%1:%2  (TCP)").arg(settings.host).arg(settings.port);
    return tr("%1  @  %2 baud").arg(settings.portName).arg(settings.baudRate);
}

// Leaves the two reconnect labels alone, as a closed link may be in the middle of its retries;
// retryCleared or showOpened() empties them.
void StatusBar::showClosed()
{
    statusLabel->setText(tr("○ Disconnected"));
    statusLabel->setStyleSheet(QString());
    infoLabel->setText(QString());
}

void StatusBar::showReconnecting(int attempt)
{
    reconnectLabel->setText(tr("⟳ Reconnecting… (attempt %1)").arg(attempt));
}

// Zero empties the label instead of showing a count; 1234 reads "1,234".
void StatusBar::showNotShown(qint64 total)
{
    if (total == 0)
        notShownLabel->clear();
    else
        notShownLabel->setText(
                tr("Lines not shown: %1").arg(QLocale(QLocale::English).toString(total)));
}

// The times are milliseconds: a failure stays for six seconds, a success for four. The text
// reaches the message label through messageChanged.
void StatusBar::showOutcome(bool success, const QString &text)
{
    showMessage(text, success ? 4000 : 6000);
}
