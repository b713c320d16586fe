#pragma once

#include "pointseries.h"
#include "sourcelabel.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// Every number the tags have carried: one bounded PointSeries per source, tag and field (a key,
// or "key[i]" for a piece of a list), numbered in order of first appearance. Pieces that are no
// number are skipped, never stored as zero; NaN and infinities are counted, not stored. Also the
// names of the sources, which the series' names show while more than one is named.
class SeriesStore
{
public:
    static constexpr qsizetype defaultLimit = 1'000'000;

    // What tells one series from another, whatever the sources are called.
    struct Key
    {
        int source = 0;
        QString tag;
        QString field;
        friend bool operator==(const Key &, const Key &) = default;
    };

    explicit SeriesStore(qsizetype pointLimit = defaultLimit);
    ~SeriesStore();

    // Reads the numbers of one tag value that arrived at the time (seconds since the epoch).
    void addTagValue(const QString &tag, const QString &value, double time)
    {
        addTagValue(0, tag, value, time);
    }
    // The same for a value of the source (a link's slot, a replayed log's place).
    void addTagValue(int source, const QString &tag, const QString &value, double time);
    void clear();

    int count() const { return int(entries.size()); }
    // The number of the series, or -1 when that tag has carried no number under that field.
    int indexOf(const QString &tag, const QString &field) const { return indexOf(0, tag, field); }
    int indexOf(int source, const QString &tag, const QString &field) const;
    int source(int index) const { return entries[size_t(index)]->source; }
    const QString &tag(int index) const { return entries[size_t(index)]->tag; }
    const QString &field(int index) const { return entries[size_t(index)]->field; }
    const PointSeries &series(int index) const { return entries[size_t(index)]->points; }
    // Pieces of the series that were NaN or infinite.
    quint64 nonFiniteCount(int index) const { return entries[size_t(index)]->nonFinite; }
    // Grows with every point stored and every clear.
    quint64 revision() const { return changes; }

    Key key(int index) const
    {
        const Entry &entry = *entries[size_t(index)];
        return {entry.source, entry.tag, entry.field};
    }

    // "[TAG] field": the name of a series in the list, the legend, the axis titles and the readout.
    static QString seriesName(const QString &tag, const QString &field);
    // The same, "[TAG] field · source" while the sources are named.
    QString seriesName(const Key &key) const;
    // "[TAG]", or "[TAG] · source" while the sources are named: a tag's heading in the list.
    QString tagHeading(int source, const QString &tag) const;
    // The names of the sources; clear() keeps them.
    void setSources(const SourceLabels &labels);
    bool sourcesAreNamed() const { return sourcesNamed; }

private:
    struct Entry
    {
        int source = 0;
        QString tag;
        QString field;
        PointSeries points;
        quint64 nonFinite = 0;
    };
    struct Field
    {
        QString key;
        qsizetype piece; // -1 for a value that is no list
        int index;
    };

    // A tag's fields in the order they came. A tag with many keys (a line of thousands of
    // pairs) also finds them by key, so that each value costs the same however many came before.
    struct TagFields
    {
        QList<Field> list;
        QMultiHash<QString, qsizetype> byKey; // positions in list; filled beyond scanLimit
    };
    static constexpr qsizetype scanLimit = 32;

    int fieldIndex(TagFields &fields,
                   int source,
                   const QString &tag,
                   QStringView key,
                   qsizetype piece,
                   qsizetype pieceCount);

    // The name a series of the source shows: empty while the sources are not named.
    QString shownSourceName(int source) const;

    qsizetype pointLimit;
    // Indexed by source.
    std::vector<QHash<QString, TagFields>> tags;
    SourceLabels sources;
    bool sourcesNamed = false;
    std::vector<std::unique_ptr<Entry>> entries;
    quint64 changes = 0;
};

inline size_t qHash(const SeriesStore::Key &key, size_t seed = 0)
{
    return qHashMulti(seed, key.source, key.tag, key.field);
}
