/*
 * Splits each tag value into pairs and pieces, parses the pieces, and files the numbers under
 * entries found through a table of fields per source and tag. A series' number is its position in
 * entries, and the tables hold those positions, so both just grow until clear() empties them
 * together. Source names are looked up when a name is built, so renaming a source touches no
 * stored series.
 */
#include "seriesstore.h"

#include "tagnumber.h"
#include "tagpairs.h"

SeriesStore::SeriesStore(qsizetype limit)
    : pointLimit(limit)
{}

SeriesStore::~SeriesStore() = default;

void SeriesStore::addTagValue(int source, const QString &tag, const QString &value, double time)
{
    if (source < 0)
        source = 0;
    // Source 3 arriving first makes four tables, of which 0 to 2 stay empty.
    if (size_t(source) >= tags.size())
        tags.resize(size_t(source) + 1);
    QHash<QString, TagFields> &ofSource = tags[size_t(source)];
    auto known = ofSource.find(tag);
    if (known == ofSource.end())
        known = ofSource.insert(tag, {});
    TagPairReader pairs(value);
    while (pairs.hasNext()) {
        const TagPair pair = pairs.next();
        const qsizetype pieceCount = pair.pieces.size();
        for (qsizetype i = 0; i < pieceCount; ++i) {
            const QStringView piece = pair.pieces.at(i);
            const std::optional<double> number = parseTagNumber(piece);
            // Text such as "n/a" leaves before fieldIndex() and creates no series; "nan" goes on
            // and creates one that may hold no points.
            if (!number && !isNonFiniteTagNumber(piece))
                continue;
            // A key that carries one piece and later two ends up with three series: pieces -1, 0
            // and 1.
            const int index = fieldIndex(
                    *known, source, tag, pair.key, pieceCount == 1 ? -1 : i, pieceCount);
            Entry &entry = *entries[size_t(index)];
            if (number)
                entry.points.append(time, *number);
            else
                ++entry.nonFinite;
            ++changes;
        }
    }
}

int SeriesStore::fieldIndex(TagFields &fields,
                            int source,
                            const QString &tag,
                            QStringView key,
                            qsizetype piece,
                            qsizetype pieceCount)
{
    if (fields.list.size() <= scanLimit) {
        for (const Field &field : std::as_const(fields.list)) {
            if (field.piece == piece && field.key == key)
                return field.index;
        }
    } else {
        // Filled on the first lookup that finds more than 32 fields; the end of this method then
        // keeps it in step.
        if (fields.byKey.isEmpty()) {
            for (qsizetype at = 0; at < fields.list.size(); ++at)
                fields.byKey.insert(fields.list.at(at).key, at);
        }
        const QString name = key.toString();
        // The pieces of one list share a key, so equal keys are walked until the piece matches.
        for (auto at = fields.byKey.constFind(name); at != fields.byKey.cend() && at.key() == name;
             ++at) {
            const Field &field = fields.list.at(at.value());
            if (field.piece == piece)
                return field.index;
        }
    }
    const int index = count();
    entries.push_back(
            std::make_unique<Entry>(Entry{source,
                                          tag,
                                          TagPairReader::fieldName(key, piece, pieceCount),
                                          PointSeries(pointLimit),
                                          0}));
    fields.list.append({key.toString(), piece, index});
    // An empty hash means it is not built yet. Inserting here regardless would make it look built,
    // and the older fields would be missed and get second series.
    if (!fields.byKey.isEmpty())
        fields.byKey.insert(fields.list.last().key, fields.list.size() - 1);
    return index;
}

int SeriesStore::indexOf(int source, const QString &tag, const QString &field) const
{
    if (source < 0 || size_t(source) >= tags.size())
        return -1;
    // An unknown tag yields an empty list and so -1. The comparison is with the full shown name,
    // not the bare key.
    for (const Field &known : tags[size_t(source)].value(tag).list) {
        if (entries[size_t(known.index)]->field == field)
            return known.index;
    }
    return -1;
}

QString SeriesStore::seriesName(const QString &tag, const QString &field)
{
    return QStringLiteral("[%1] %2").arg(tag, field);
}

QString SeriesStore::shownSourceName(int source) const
{
    if (!sourcesNamed || source < 0 || source >= sources.size())
        return QString();
    return sources.at(source).name;
}

QString SeriesStore::seriesName(const Key &key) const
{
    const QString name = shownSourceName(key.source);
    if (name.isEmpty())
        return seriesName(key.tag, key.field);
    return QStringLiteral("[%1] %2 · %3").arg(key.tag, key.field, name);
}

QString SeriesStore::tagHeading(int source, const QString &tag) const
{
    const QString name = shownSourceName(source);
    if (name.isEmpty())
        return QStringLiteral("[%1]").arg(tag);
    return QStringLiteral("[%1] · %2").arg(tag, name);
}

void SeriesStore::setSources(const SourceLabels &labels)
{
    sources = labels;
    sourcesNamed = namesSources(labels);
}

void SeriesStore::clear()
{
    tags.clear();
    entries.clear();
    // Counts on instead of returning to 0, so a refilled store cannot repeat an earlier revision.
    ++changes;
}
