/*
 * Keeps the latest value of each pair of source and tag, and tells views about changes once per
 * pass of the event loop. setValue writes to the store at once and notes what changed; publish,
 * run by the timer, announces it. Until then shownRows, the row count views know of, may lag
 * behind the store, while valueOf already answers from the store.
 */
#include "tagoverflowmodel.h"

#include <QTimer>

#include <algorithm>

TagOverflowModel::TagOverflowModel(QObject *parent)
    : QAbstractListModel(parent)
{
    passTimer = new QTimer(this);
    passTimer->setSingleShot(true);
    passTimer->setInterval(0);
    connect(passTimer, &QTimer::timeout, this, &TagOverflowModel::publish);
}

QString TagOverflowModel::valueOf(const QString &tag, int source) const
{
    const auto row = rowOf.constFind({source, tag});
    return row == rowOf.constEnd() ? QString() : values.at(*row);
}

void TagOverflowModel::setValue(const QString &tag, const QString &value, int source)
{
    const QString kept = value.size() > maxValueChars ? value.left(maxValueChars) + u'…' : value;
    const Key key{source, tag};
    const auto row = rowOf.constFind(key);
    if (row != rowOf.constEnd()) {
        values[*row] = kept;
        // Rows not yet announced need no note, as publish inserts them with their current value.
        // Changes to rows 3 and 7 merge into one range, 3 to 7.
        if (*row < shownRows) {
            changedFirst = changedFirst < 0 ? *row : std::min(changedFirst, *row);
            changedLast = std::max(changedLast, *row);
        }
    } else if (tags.size() < maxTags) {
        rowOf.insert(key, tags.size());
        tags.append(key);
        values.append(kept);
    } else if (!full) {
        // The first pair refused still schedules a pass, so countChanged goes out; later ones
        // return without one.
        full = true;
    } else {
        return;
    }
    if (!passTimer->isActive())
        passTimer->start();
}

void TagOverflowModel::publish()
{
    if (changedFirst >= 0) {
        emit dataChanged(index(int(changedFirst)), index(int(changedLast)), {Qt::DisplayRole});
        changedFirst = changedLast = -1;
    }
    const bool grew = shownRows < tags.size();
    if (grew) {
        // shownRows may grow only between the begin and end calls, since rowCount answers with it.
        // With 5 rows shown and 8 stored, rows 5 to 7 are inserted.
        beginInsertRows(QModelIndex(), int(shownRows), int(tags.size() - 1));
        shownRows = tags.size();
        endInsertRows();
    }
    emit countChanged();
}

void TagOverflowModel::clear()
{
    passTimer->stop();
    beginResetModel();
    tags.clear();
    values.clear();
    rowOf.clear();
    shownRows = 0;
    changedFirst = changedLast = -1;
    full = false;
    endResetModel();
    emit countChanged();
}

void TagOverflowModel::setSources(const SourceLabels &labels)
{
    const bool wasNamed = namesSources(sources);
    sources = labels;
    // Row texts change when names appear as well as when they vanish, so either state calls for a
    // redraw.
    if ((wasNamed || namesSources(sources)) && shownRows > 0)
        emit dataChanged(index(0), index(int(shownRows - 1)), {Qt::DisplayRole});
}

int TagOverflowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shownRows);
}

QVariant TagOverflowModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shownRows)
        return {};
    const Key &key = tags.at(index.row());
    const QString &value = values.at(index.row());
    if (namesSources(sources) && key.first >= 0 && key.first < sources.size()
        && !sources.at(key.first).name.isEmpty())
        return QStringLiteral("[%1] · %2  %3").arg(key.second, sources.at(key.first).name, value);
    return QStringLiteral("[%1]  %2").arg(key.second, value);
}
