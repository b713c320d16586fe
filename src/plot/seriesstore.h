#pragma once

#include "pointseries.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// Every number the tags have carried: one bounded PointSeries per tag and field (a key, or
// "key[i]" for a piece of a list), numbered in order of first appearance. Pieces that are no
// number are skipped, never stored as zero; NaN and infinities are counted, not stored.
class SeriesStore
{
public:
    static constexpr qsizetype defaultLimit = 1'000'000;

    explicit SeriesStore(qsizetype pointLimit = defaultLimit);
    ~SeriesStore();

    // Reads the numbers of one tag value that arrived at the time (seconds since the epoch).
    void addTagValue(const QString &tag, const QString &value, double time);
    void clear();

    int count() const { return int(entries.size()); }
    // The number of the series, or -1 when that tag has carried no number under that field.
    int indexOf(const QString &tag, const QString &field) const;
    const QString &tag(int index) const { return entries[size_t(index)]->tag; }
    const QString &field(int index) const { return entries[size_t(index)]->field; }
    const PointSeries &series(int index) const { return entries[size_t(index)]->points; }
    // Pieces of the series that were NaN or infinite.
    quint64 nonFiniteCount(int index) const { return entries[size_t(index)]->nonFinite; }
    // Grows with every point stored and every clear.
    quint64 revision() const { return changes; }

    // "[TAG] field": the name of a series in the list, the legend, the axis titles and the readout.
    static QString seriesName(const QString &tag, const QString &field);

private:
    struct Entry
    {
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
                   const QString &tag,
                   QStringView key,
                   qsizetype piece,
                   qsizetype pieceCount);

    qsizetype pointLimit;
    QHash<QString, TagFields> tags;
    std::vector<std::unique_ptr<Entry>> entries;
    quint64 changes = 0;
};
