#pragma once

#include "sourcelabel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <utility>

class QTimer;

// The tags the tag monitor has no panel for, one row each ("[TAG]  last value", or
// "[TAG] · source  last value" while the sources are named) in order of first arrival, for a list
// view. A tag of each source is a row of its own. Values handed in reach the view once per pass of
// the event loop: a burst of new names costs one row insertion, not one per name. Holds at most
// maxTags tags; later names are not kept.
class TagOverflowModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr qsizetype maxTags = 10000;
    // Of a value the first this many characters are kept.
    static constexpr qsizetype maxValueChars = 200;

    explicit TagOverflowModel(QObject *parent = nullptr);

    bool contains(const QString &tag, int source = 0) const
    {
        return rowOf.contains({source, tag});
    }
    // Tags kept, shown or about to be.
    qsizetype tagCount() const { return tags.size(); }
    // Whether a name was left out because maxTags were kept already.
    bool isFull() const { return full; }
    QString valueOf(const QString &tag, int source = 0) const;

    // Keeps the value as the tag's last one; a tag not yet kept is added if there is room.
    void setValue(const QString &tag, const QString &value, int source = 0);
    void clear();
    // The names the rows show beside their tags while more than one source is named.
    void setSources(const SourceLabels &labels);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

signals:
    // The rows shown changed in number or fullness.
    void countChanged();

private:
    using Key = std::pair<int, QString>; // source, tag

    void publish();

    QList<Key> tags;
    QList<QString> values;
    QHash<Key, qsizetype> rowOf;
    SourceLabels sources;
    // Rows the view knows of; tags from there on wait for the next pass.
    qsizetype shownRows = 0;
    // Rows below shownRows whose value changed since the last pass, as one range.
    qsizetype changedFirst = -1;
    qsizetype changedLast = -1;
    bool full = false;
    QTimer *passTimer = nullptr;
};
