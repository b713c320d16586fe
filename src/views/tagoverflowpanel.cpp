/*
 * Shows a model's tags in a list of fixed height inside a titled box. Values, source names and
 * clearing pass straight through to the model, which holds the tags. The way back is its
 * countChanged signal, on which the title, the visibility and the list height are set afresh from
 * the model's rows.
 */
#include "tagoverflowpanel.h"

#include "tagoverflowmodel.h"

#include <QFont>
#include <QFontMetrics>
#include <QListView>
#include <QLocale>
#include <QVBoxLayout>

TagOverflowPanel::TagOverflowPanel(QWidget *parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("tagOverflowPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    tags = new TagOverflowModel(this);
    list = new QListView(this);
    list->setObjectName(QStringLiteral("overflowList"));
    // Rows of one height: the view lays out any number of them without measuring each.
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont mono(QStringLiteral("Monospace"), 9);
    mono.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    list->setFont(mono);
    list->setModel(tags);
    // No row exists yet to be measured, so the font gives a first height.
    fitListHeight(QFontMetrics(mono).height() + 2);
    layout->addWidget(list);
    connect(tags, &TagOverflowModel::countChanged, this, &TagOverflowPanel::onCountChanged);
    // Sets the first title and hides the still empty panel before any signal has come.
    onCountChanged();
}

bool TagOverflowPanel::contains(const QString &tag, int source) const
{
    return tags->contains(tag, source);
}

qsizetype TagOverflowPanel::tagCount() const
{
    return tags->tagCount();
}

void TagOverflowPanel::setValue(const QString &tag, const QString &value, int source)
{
    tags->setValue(tag, value, source);
}

void TagOverflowPanel::setSources(const SourceLabels &labels)
{
    tags->setSources(labels);
}

void TagOverflowPanel::clear()
{
    tags->clear();
}

void TagOverflowPanel::onCountChanged()
{
    // Counts rows, as tagCount() also includes tags not yet shown.
    const int shown = tags->rowCount();
    const QString count = QLocale(QLocale::English).toString(shown);
    setTitle(tags->isFull() ? tr("%1 more tags (list full, later names not listed)").arg(count)
                            : tr("%1 more tags").arg(count));
    setHidden(shown == 0);
    if (shown > 0)
        fitListHeight(list->sizeHintForRow(0));
}

void TagOverflowPanel::fitListHeight(int rowHeight)
{
    // Rows of 17 pixels and a frame of 1 give 17 * 6 + 2 * 1 = 104.
    const int height = rowHeight * visibleRows + 2 * list->frameWidth();
    if (list->minimumHeight() != height)
        list->setFixedHeight(height);
}
