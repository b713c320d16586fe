#include "seriesstore.h"

#include "tagnumber.h"
#include "tagpairs.h"

SeriesStore::SeriesStore(qsizetype limit)
    : pointLimit(limit)
{}

SeriesStore::~SeriesStore() = default;

void SeriesStore::addTagValue(const QString &tag, const QString &value, double time)
{
    auto known = tags.find(tag);
    if (known == tags.end())
        known = tags.insert(tag, {});
    TagPairReader pairs(value);
    while (pairs.hasNext()) {
        const TagPair pair = pairs.next();
        const qsizetype pieceCount = pair.pieces.size();
        for (qsizetype i = 0; i < pieceCount; ++i) {
            const QStringView piece = pair.pieces.at(i);
            const std::optional<double> number = parseTagNumber(piece);
            if (!number && !isNonFiniteTagNumber(piece))
                continue;
            const int index
                    = fieldIndex(*known, tag, pair.key, pieceCount == 1 ? -1 : i, pieceCount);
            Entry &entry = *entries[size_t(index)];
            if (number)
                entry.points.append(time, *number);
            else
                ++entry.nonFinite;
            ++changes;
        }
    }
}

int SeriesStore::fieldIndex(QList<Field> &fields,
                            const QString &tag,
                            QStringView key,
                            qsizetype piece,
                            qsizetype pieceCount)
{
    for (const Field &field : fields) {
        if (field.piece == piece && field.key == key)
            return field.index;
    }
    const int index = count();
    entries.push_back(std::make_unique<Entry>(Entry{
            tag, TagPairReader::fieldName(key, piece, pieceCount), PointSeries(pointLimit), 0}));
    fields.append({key.toString(), piece, index});
    return index;
}

int SeriesStore::indexOf(const QString &tag, const QString &field) const
{
    for (const Field &known : tags.value(tag)) {
        if (entries[size_t(known.index)]->field == field)
            return known.index;
    }
    return -1;
}

void SeriesStore::clear()
{
    tags.clear();
    entries.clear();
    ++changes;
}
