/*
 * Shows the store's series as a tree of tags with tickable fields and turns ticks into signals.
 * sync() takes in new store series, and placeKnown() lists them, counts them in a summary line
 * once the list is full, or leaves them out if the filter does not match. Ticked series are kept
 * apart from the tree, with colour and axis side, so a rebuild can restore them. Changes the code
 * makes to items raise the same signal as a user's click; updatingList mutes the handler
 * meanwhile, and code that touches items has to set it or be sure the handler ignores the change.
 */
#include "serieslist.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>

namespace {

const QColor placeholderColour(0x90, 0x90, 0x90);

const QColor seriesColours[] = {QColor(0x56, 0xb6, 0xc2),
                                QColor(0xe5, 0xc0, 0x7b),
                                QColor(0xe0, 0x6c, 0x75),
                                QColor(0x98, 0xc3, 0x79),
                                QColor(0xc6, 0x78, 0xdd),
                                QColor(0x61, 0xaf, 0xef),
                                QColor(0xd1, 0x9a, 0x66),
                                QColor(0xff, 0x79, 0xc6),
                                QColor(0xab, 0xb2, 0xbf),
                                QColor(0x4e, 0xc9, 0x4e)};

// Each field item carries its key as data, so the handler need not parse texts, and headings may
// be renamed freely.
constexpr int tagRole = Qt::UserRole;
constexpr int fieldRole = Qt::UserRole + 1;
constexpr int sourceRole = Qt::UserRole + 2;

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

SeriesList::SeriesList(const SeriesStore &series, QWidget *parent)
    : QWidget(parent)
    , store(series)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    filterEdit = new QLineEdit(this);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setPlaceholderText(tr("Filter"));
    filterEdit->setClearButtonEnabled(true);
    QPalette filterPalette = filterEdit->palette();
    filterPalette.setColor(QPalette::PlaceholderText, placeholderColour);
    filterEdit->setPalette(filterPalette);
    filterEdit->setToolTip(tr("Lists only the series whose tag or key contains this text"));
    seriesTree = new QTreeWidget(this);
    seriesTree->setObjectName(QStringLiteral("seriesTree"));
    seriesTree->setColumnCount(2);
    seriesTree->setHeaderLabels({tr("Tag / key"), tr("Right axis")});
    seriesTree->header()->setStretchLastSection(false);
    seriesTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    seriesTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    seriesTree->setToolTip(tr("Tick a key to plot it; the keys that carried numbers are listed"));
    // Fusion outlines check boxes in a darker shade of the window colour, which on the dark
    // palette is the colour of the pane: a lighter one makes empty boxes visible.
    QPalette treePalette = seriesTree->palette();
    treePalette.setColor(QPalette::Window, QColor(0x90, 0x90, 0x90));
    seriesTree->setPalette(treePalette);
    layout->addWidget(filterEdit);
    layout->addWidget(seriesTree, 1);

    connect(seriesTree, &QTreeWidget::itemChanged, this, &SeriesList::onItemChanged);
    connect(filterEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Trimmed, so a filter of blanks lists everything, as an empty one does.
        filter = text.trimmed();
        rebuildList();
    });
}

// A key may be known already, from choose() before its first number or from before a clear(); then
// just its store index is filled in, and its item and tick stay.
void SeriesList::sync()
{
    const int before = unlisted;
    for (; synced < store.count(); ++synced) {
        SeriesStore::Key key = store.key(synced);
        const auto found = knownAt.constFind(key);
        if (found == knownAt.constEnd()) {
            const int at = int(known.size());
            knownAt.insert(key, at);
            known.push_back(Known{std::move(key), synced, nullptr, 0});
            // Called after the entry is in the vector, since it looks the entry up by position.
            placeKnown(at);
        } else {
            known[size_t(*found)].index = synced;
        }
    }
    // Once after the loop, so a burst of new series rewrites the summary line a single time.
    if (unlisted != before)
        updateMoreItem();
}

// Keeps the series that have an item, ticked or not, and forgets the rest until they arrive again.
// Positions shift: with the second of three entries unlisted, the third moves from 2 to 1, so both
// the lookup and the list of positions are rebuilt.
void SeriesList::clear()
{
    synced = 0;
    std::vector<Known> kept;
    knownAt.clear();
    listedKnown.clear();
    for (Known &entry : known) {
        if (!entry.item)
            continue;
        // No store index until sync() meets the key again; updateNonFinite() counts such a series
        // as 0.
        entry.index = -1;
        knownAt.insert(entry.key, int(kept.size()));
        listedKnown.append(int(kept.size()));
        kept.push_back(std::move(entry));
    }
    known = std::move(kept);
    unlisted = 0;
    updateMoreItem();
    updateNonFinite();
}

void SeriesList::choose(const SeriesStore::Key &key, bool rightAxis)
{
    const bool isNew = !knownAt.contains(key);
    const int at = knownSeries(key);
    QTreeWidgetItem *item = known[size_t(at)].item;
    if (!item) {
        // Beyond the bound it was one of the series summed up; now it is listed.
        if (!isNew && matchesFilter(known[size_t(at)])) {
            --unlisted;
            updateMoreItem();
        }
        item = listKnown(at);
    }
    // Set before the plot tick: the handler ignores the axis of an unplotted series, then reads it
    // with the tick, so a single seriesChosen carries the right side. If the series is already
    // ticked, setting the same state raises nothing.
    if (rightAxis)
        item->setCheckState(1, Qt::Checked);
    item->setCheckState(0, Qt::Checked); // both reach onItemChanged
    seriesTree->scrollToItem(item);
}

// Adds an unknown key without listing it; the caller has to give it an item.
int SeriesList::knownSeries(const SeriesStore::Key &key)
{
    const auto found = knownAt.constFind(key);
    if (found != knownAt.constEnd())
        return *found;
    const int at = int(known.size());
    known.push_back(Known{key, store.indexOf(key.source, key.tag, key.field), nullptr, 0});
    knownAt.insert(key, at);
    return at;
}

bool SeriesList::matchesFilter(const Known &entry) const
{
    return filter.isEmpty() || store.seriesName(entry.key).contains(filter, Qt::CaseInsensitive);
}

void SeriesList::renameSources()
{
    // The filter looks at the full series name, which can include the source, so new source names
    // may change what matches. Without a filter, new headings are enough.
    if (!filter.isEmpty()) {
        rebuildList();
        return;
    }
    for (auto at = tagItems.cbegin(); at != tagItems.cend(); ++at) {
        const QString heading = store.tagHeading(at.key().first, at.key().second);
        if (at.value()->text(0) != heading)
            at.value()->setText(0, heading);
    }
}

void SeriesList::placeKnown(int at)
{
    if (!matchesFilter(known[size_t(at)]))
        return;
    if (listedKnown.size() < listLimit)
        listKnown(at);
    else
        ++unlisted;
}

// Lists without asking the filter or the limit; callers decide that. The flag is restored rather
// than cleared, because rebuildList() calls this with it already set.
QTreeWidgetItem *SeriesList::listKnown(int at)
{
    Known &entry = known[size_t(at)];
    const bool wasUpdating = updatingList;
    updatingList = true;
    const SeriesStore::Key &key = entry.key;
    QTreeWidgetItem *&tagItem = tagItems[{key.source, key.tag}];
    if (!tagItem) {
        tagItem = new QTreeWidgetItem({store.tagHeading(key.source, key.tag)});
        tagItem->setData(0, tagRole, key.tag);
        tagItem->setData(0, sourceRole, key.source);
        tagItem->setFlags(Qt::ItemIsEnabled);
        // The summary of the series left out stays last.
        seriesTree->insertTopLevelItem(seriesTree->topLevelItemCount() - (moreItem ? 1 : 0),
                                       tagItem);
        // Works only once the item is in the tree.
        tagItem->setExpanded(true);
    }
    auto *item = new QTreeWidgetItem(tagItem, {key.field});
    item->setData(0, tagRole, key.tag);
    item->setData(0, fieldRole, key.field);
    item->setData(0, sourceRole, key.source);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    // Tick, axis and colour come from the chosen entries, so items made anew after a filter change
    // look as before.
    const qsizetype plotted = chosenAt(key);
    item->setCheckState(0, plotted >= 0 ? Qt::Checked : Qt::Unchecked);
    item->setCheckState(1, plotted >= 0 && chosen[plotted].right ? Qt::Checked : Qt::Unchecked);
    if (plotted >= 0)
        item->setIcon(0, swatch(chosen[plotted].colour));
    entry.item = item;
    // A new item has no tooltip; starting from 0 makes updateNonFinite() set it again if there is
    // a count.
    entry.nonFinite = 0;
    listedKnown.append(at);
    updatingList = wasUpdating;
    return item;
}

// Clearing the tree deletes its items, so every stored pointer to one is reset before anything is
// listed. Plotted series go first and use up room under the limit; the others fill what is left.
void SeriesList::rebuildList()
{
    updatingList = true;
    seriesTree->clear();
    tagItems.clear();
    moreItem = nullptr;
    listedKnown.clear();
    unlisted = 0;
    for (Known &entry : known)
        entry.item = nullptr;
    // Plotted series stay listed whatever the filter says.
    for (int at = 0; at < int(known.size()); ++at) {
        if (chosenAt(known[size_t(at)].key) >= 0)
            listKnown(at);
    }
    for (int at = 0; at < int(known.size()); ++at) {
        if (!known[size_t(at)].item)
            placeKnown(at);
    }
    updatingList = false;
    updateMoreItem();
    updateNonFinite();
}

void SeriesList::updateMoreItem()
{
    const bool wasUpdating = updatingList;
    updatingList = true;
    if (unlisted == 0) {
        // Deleting an item also takes it out of the tree.
        delete moreItem;
        moreItem = nullptr;
    } else {
        if (!moreItem) {
            moreItem = new QTreeWidgetItem(seriesTree);
            moreItem->setFlags(Qt::ItemIsEnabled);
            moreItem->setToolTip(0, tr("Type part of a tag or key into the filter to list them"));
        }
        const QString text = tr("%1 more series").arg(unlisted);
        if (moreItem->text(0) != text)
            moreItem->setText(0, text);
    }
    updatingList = wasUpdating;
}

// Touches just the listed series whose count changed, which keeps a call in each drawn frame
// cheap.
void SeriesList::updateNonFinite()
{
    const bool wasUpdating = updatingList;
    updatingList = true;
    for (int at : std::as_const(listedKnown)) {
        Known &entry = known[size_t(at)];
        const quint64 count = entry.index < 0 ? 0 : store.nonFiniteCount(entry.index);
        if (count == entry.nonFinite)
            continue;
        entry.nonFinite = count;
        entry.item->setToolTip(
                0, count == 0 ? QString() : tr("NaN or infinite, not plotted: %1").arg(count));
    }
    updatingList = wasUpdating;
}

void SeriesList::onItemChanged(QTreeWidgetItem *item, int column)
{
    if (updatingList)
        return;
    const SeriesStore::Key key{item->data(0, sourceRole).toInt(),
                               item->data(0, tagRole).toString(),
                               item->data(0, fieldRole).toString()};
    // Tag headings and the summary line have no field, so their text changes end here.
    if (key.field.isEmpty())
        return;
    const bool plotted = item->checkState(0) == Qt::Checked;
    const bool right = item->checkState(1) == Qt::Checked;
    const qsizetype at = chosenAt(key);
    // Setting the icon would call this handler again. The flag is lifted before each emit, so that
    // ticks made by a receiver are still handled, and `chosen` is already up to date by then.
    updatingList = true;
    if (column == 0 && plotted && at < 0) {
        const Chosen entry{key, nextColour(), right};
        chosen.append(entry);
        item->setIcon(0, swatch(entry.colour));
        updatingList = false;
        emit seriesChosen(key.source, key.tag, key.field, entry.colour, right);
    } else if (column == 0 && !plotted && at >= 0) {
        chosen.removeAt(at);
        item->setIcon(0, QIcon());
        updatingList = false;
        // The copied key is used, as the entry is gone from `chosen`.
        emit seriesDropped(key.source, key.tag, key.field);
    } else if (column == 1 && at >= 0 && chosen[at].right != right) {
        chosen[at].right = right;
        updatingList = false;
        emit axisChanged(key.source, key.tag, key.field, right);
    }
    updatingList = false;
}

qsizetype SeriesList::chosenAt(const SeriesStore::Key &key) const
{
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        if (chosen[i].key == key)
            return i;
    }
    return -1;
}

// The first colour not in use, so one freed by an untick is given out again before later ones.
// Once all ten are taken they repeat by count: with 10 chosen the next gets colour 0, with 11
// colour 1.
QColor SeriesList::nextColour() const
{
    for (const QColor &colour : seriesColours) {
        bool used = false;
        for (const Chosen &entry : chosen)
            used = used || entry.colour == colour;
        if (!used)
            return colour;
    }
    return seriesColours[chosen.size() % std::size(seriesColours)];
}
