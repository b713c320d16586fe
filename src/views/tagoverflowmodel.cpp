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

QString TagOverflowModel::valueOf(const QString &tag) const
{
    const auto row = rowOf.constFind(tag);
    return row == rowOf.constEnd() ? QString() : values.at(*row);
}

void TagOverflowModel::setValue(const QString &tag, const QString &value)
{
    const QString kept = value.size() > maxValueChars ? value.left(maxValueChars) + u'…' : value;
    const auto row = rowOf.constFind(tag);
    if (row != rowOf.constEnd()) {
        values[*row] = kept;
        if (*row < shownRows) {
            changedFirst = changedFirst < 0 ? *row : std::min(changedFirst, *row);
            changedLast = std::max(changedLast, *row);
        }
    } else if (tags.size() < maxTags) {
        rowOf.insert(tag, tags.size());
        tags.append(tag);
        values.append(kept);
    } else if (!full) {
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

int TagOverflowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shownRows);
}

QVariant TagOverflowModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shownRows)
        return {};
    return QStringLiteral("[%1]  %2").arg(tags.at(index.row()), values.at(index.row()));
}
