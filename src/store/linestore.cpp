#include "linestore.h"

#include "textprotocol.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// An index entry: offset of the text in its chunk (24 bits), the time of day plus one (27 bits,
// 0 for none), kind (3 bits), source (2 bits), tag index (8 bits).
constexpr int offsetBits = 24;
constexpr int timeBits = 27;
constexpr int kindBits = 3;
constexpr int sourceBits = 2;
constexpr int tagBits = 8;
static_assert(offsetBits + timeBits + kindBits + sourceBits + tagBits == 64);
constexpr int timeShift = offsetBits;
constexpr int kindShift = timeShift + timeBits;
constexpr int sourceShift = kindShift + kindBits;
constexpr int tagShift = sourceShift + sourceBits;
constexpr quint64 mask(int bits)
{
    return (quint64(1) << bits) - 1;
}
constexpr int otherTag = int(mask(tagBits));

} // namespace

LineStore::LineStore()
{
    clear();
}

LineStore::~LineStore() = default;

quint64 LineStore::entry(qsizetype offset, int timeOfDay, LineKind kind, int source, int tag)
{
    const quint64 time = timeOfDay < 0 ? 0 : quint64(timeOfDay) + 1;
    return quint64(offset) | (time & mask(timeBits)) << timeShift
           | (quint64(kind) & mask(kindBits)) << kindShift
           | (quint64(source) & mask(sourceBits)) << sourceShift
           | (quint64(tag) & mask(tagBits)) << tagShift;
}

int LineStore::tagIndex(QStringView tag)
{
    if (tag.isEmpty())
        return 0;
    const auto found = tagIndices.constFind(tag.toString());
    if (found != tagIndices.cend())
        return found.value();
    if (tagNames.size() >= otherTag)
        return otherTag;
    const int index = int(tagNames.size());
    tagNames.append(tag.toString());
    tagIndices.insert(tag.toString(), index);
    return index;
}

qint64
LineStore::append(QStringView text, int timeOfDay, LineKind kind, QStringView tag, int source)
{
    const QByteArray utf8 = text.toUtf8();
    Chunk *chunk = chunks.empty() ? nullptr : chunks.back().get();
    if (!chunk || (chunk->text.size() + utf8.size() > chunkSize && !chunk->entries.empty())) {
        auto fresh = std::make_unique<Chunk>();
        fresh->firstLine = lines;
        fresh->text.reserve(std::max(chunkSize, utf8.size()));
        chunks.push_back(std::move(fresh));
        chunk = chunks.back().get();
    }
    chunk->entries.push_back(entry(chunk->text.size(), timeOfDay, kind, source, tagIndex(tag)));
    chunk->text.append(utf8);
    if (text.size() > longLineThreshold)
        longList.push_back({lines, text.size()});
    return lines++;
}

void LineStore::clear()
{
    chunks.clear();
    lines = 0;
    longList.clear();
    tagNames = QStringList{QString()};
    tagIndices.clear();
}

const LineStore::Chunk &LineStore::chunkOf(qint64 index) const
{
    const auto after = std::upper_bound(
            chunks.cbegin(), chunks.cend(), index, [](qint64 value, const auto &chunk) {
                return value < chunk->firstLine;
            });
    return **(after - 1);
}

QByteArrayView LineStore::textOf(const Chunk &chunk, qsizetype at) const
{
    const qsizetype start = qsizetype(chunk.entries[at] & mask(offsetBits));
    const qsizetype end = at + 1 < qsizetype(chunk.entries.size())
                                  ? qsizetype(chunk.entries[at + 1] & mask(offsetBits))
                                  : chunk.text.size();
    return QByteArrayView(chunk.text).sliced(start, end - start);
}

StoredLine LineStore::line(qint64 index) const
{
    const Chunk &chunk = chunkOf(index);
    const qsizetype at = qsizetype(index - chunk.firstLine);
    const quint64 bits = chunk.entries[at];
    StoredLine result;
    result.text = QString::fromUtf8(textOf(chunk, at));
    const qint64 time = qint64((bits >> timeShift) & mask(timeBits));
    result.timeOfDay = int(time) - 1;
    result.kind = LineKind((bits >> kindShift) & mask(kindBits));
    result.source = int((bits >> sourceShift) & mask(sourceBits));
    const int tag = int((bits >> tagShift) & mask(tagBits));
    if (tag == otherTag) {
        const QRegularExpressionMatch match = TextProtocol::tagPattern().match(result.text);
        result.tag = match.hasMatch() ? match.captured(1).toUpper() : QString();
    } else if (tag > 0) {
        result.tag = tagNames.at(tag);
    }
    return result;
}

int LineStore::timeOfDay(qint64 index) const
{
    const Chunk &chunk = chunkOf(index);
    return int((chunk.entries[qsizetype(index - chunk.firstLine)] >> timeShift) & mask(timeBits))
           - 1;
}

LineKind LineStore::kind(qint64 index) const
{
    const Chunk &chunk = chunkOf(index);
    return LineKind((chunk.entries[qsizetype(index - chunk.firstLine)] >> kindShift)
                    & mask(kindBits));
}

void LineStore::scan(
        qint64 from,
        qint64 to,
        bool backward,
        const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit) const
{
    if (from >= to)
        return;
    if (!backward) {
        for (qint64 index = from; index < to;) {
            const Chunk &chunk = chunkOf(index);
            const qsizetype end = qsizetype(
                    std::min<qint64>(to - chunk.firstLine, qint64(chunk.entries.size())));
            for (qsizetype at = qsizetype(index - chunk.firstLine); at < end; ++at, ++index) {
                if (!visit(index,
                           int((chunk.entries[at] >> timeShift) & mask(timeBits)) - 1,
                           textOf(chunk, at)))
                    return;
            }
        }
        return;
    }
    for (qint64 index = to - 1; index >= from;) {
        const Chunk &chunk = chunkOf(index);
        for (qsizetype at = qsizetype(index - chunk.firstLine); at >= 0 && index >= from;
             --at, --index) {
            if (!visit(index,
                       int((chunk.entries[at] >> timeShift) & mask(timeBits)) - 1,
                       textOf(chunk, at)))
                return;
        }
    }
}

qint64 LineStore::indexBytes() const
{
    qint64 bytes = 0;
    for (const auto &chunk : chunks)
        bytes += qint64(chunk->entries.capacity() * sizeof(quint64));
    return bytes;
}

qint64 LineStore::textBytes() const
{
    qint64 bytes = 0;
    for (const auto &chunk : chunks)
        bytes += chunk->text.capacity();
    return bytes;
}
