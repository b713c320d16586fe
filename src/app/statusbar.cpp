#include "statusbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSizePolicy>

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("statusContent"));
    row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    message = new QLabel(content);
    message->setObjectName(QStringLiteral("messageLabel"));
    // However long a message is, it neither widens the window nor pushes the others.
    message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message->setMinimumWidth(0);
    row->addWidget(message, 1);
    addPermanentWidget(content, 1);
    message->installEventFilter(this);
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &text) {
        messageText = text;
        showMessageText();
    });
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

void StatusBar::addStateWidget(QWidget *widget)
{
    widget->setParent(row->parentWidget());
    row->insertWidget(stateCount++, widget);
}

void StatusBar::addInfoWidget(QWidget *widget)
{
    widget->setParent(row->parentWidget());
    row->addWidget(widget);
}
