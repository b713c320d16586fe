#include "statusbar.h"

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
    addPermanentWidget(content, 1);
    message->installEventFilter(this);
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &text) {
        messageText = text;
        showMessageText();
    });
}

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
    connect(session, &LinkSession::retryStatus, retryLabel, &QLabel::setText);
    connect(session, &LinkSession::retryCleared, this, [this] {
        reconnectLabel->clear();
        retryLabel->clear();
    });
    connect(session, &LinkSession::logFailed, logLabel, &QLabel::setText);
    connect(session, &LinkSession::logCleared, logLabel, &QLabel::clear);
    connect(session, &LinkSession::logResumeAvailable, logResumeButton, &QWidget::setVisible);
    connect(logResumeButton, &QPushButton::clicked, session, &LinkSession::resumeLog);
    connect(session, &LinkSession::notShownChanged, this, &StatusBar::showNotShown);
}

bool StatusBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == message && event->type() == QEvent::Resize)
        showMessageText();
    return QStatusBar::eventFilter(watched, event);
}

void StatusBar::showMessageText()
{
    const QString shown
            = message->fontMetrics().elidedText(messageText, Qt::ElideRight, message->width());
    message->setText(shown);
    message->setToolTip(shown == messageText ? QString() : messageText);
}

void StatusBar::addReplayWidget(QWidget *widget)
{
    widget->setParent(row->parentWidget());
    row->insertWidget(row->indexOf(statusLabel) + 1, widget);
}

void StatusBar::addInfoWidget(QWidget *widget)
{
    widget->setParent(row->parentWidget());
    row->insertWidget(row->indexOf(infoLabel), widget);
}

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
    if (settings.isTcp())
        infoLabel->setText(tr("%1:%2  (TCP)").arg(settings.host).arg(settings.port));
    else
        infoLabel->setText(tr("%1  @  %2 baud").arg(settings.portName).arg(settings.baudRate));
    clearMessage();
}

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

void StatusBar::showNotShown(qint64 total)
{
    if (total == 0)
        notShownLabel->clear();
    else
        notShownLabel->setText(
                tr("Lines not shown: %1").arg(QLocale(QLocale::English).toString(total)));
}

void StatusBar::showOutcome(bool success, const QString &text)
{
    showMessage(text, success ? 4000 : 6000);
}
