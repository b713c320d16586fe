#include "tagwidget.h"

#include "tagpanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

TagWidget::TagWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(tr("<b>Tag Monitor</b>"), this);
    title->setTextFormat(Qt::RichText);
    header->addWidget(title);
    header->addStretch();
    auto *clearButton = new QPushButton(tr("Clear all"), this);
    clearButton->setMaximumWidth(80);
    connect(clearButton, &QPushButton::clicked, this, &TagWidget::clearAll);
    header->addWidget(clearButton);
    layout->addLayout(header, 0);

    auto *scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget;
    panelLayout = new QVBoxLayout(content);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(6);
    panelLayout->addStretch();
    scrollArea->setWidget(content);
    layout->addWidget(scrollArea, 1);
}

QList<TagPanel *> TagWidget::panelsInOrder() const
{
    QList<TagPanel *> ordered;
    for (int i = 0; i < panelLayout->count(); ++i) {
        if (auto *panel = qobject_cast<TagPanel *>(panelLayout->itemAt(i)->widget()))
            ordered.append(panel);
    }
    return ordered;
}

void TagWidget::handleTag(const QString &tag, const QString &value)
{
    panelFor(tag)->update(value);
}

void TagWidget::handleTagAt(const QString &tag, const QString &value, const QString &stamp)
{
    panelFor(tag)->updateAt(value, stamp);
}

TagPanel *TagWidget::panelFor(const QString &tag)
{
    TagPanel *panel = panels.value(tag);
    if (!panel) {
        panel = new TagPanel(tag, this);
        connect(panel, &TagPanel::plotRequested, this, &TagWidget::plotRequested);
        panels.insert(tag, panel);
        panelLayout->insertWidget(panelLayout->count() - 1, panel);
        connect(panel, &TagPanel::exportRequested, this, [this, tag] {
            emit historyExportRequested(tag);
        });
    }
    return panel;
}

void TagWidget::clearAll()
{
    for (TagPanel *panel : std::as_const(panels))
        panel->deleteLater();
    panels.clear();
}

void TagWidget::removeTag(const QString &tag)
{
    TagPanel *panel = panels.take(tag);
    if (!panel)
        return;
    panelLayout->removeWidget(panel);
    panel->deleteLater();
}
