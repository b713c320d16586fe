/*
 * Keeps a growing list of lines in memory and moves the oldest text to a spill file once a budget
 * is exceeded. append() writes UTF-8 into the open chunk and one 64-bit entry per line; a full
 * chunk is closed, and queueSpills() hands the earliest ones to a writer thread running
 * writeSpills(). line() reads on the owner's thread with a small cache, while scanWith() serves
 * another thread from the Data it holds. Lines become visible there only through published, stored
 * last. clear() swaps in a new Data instead of emptying the old one.
 */
#include "linestore.h"

#include "pagedarray.h"
#include "queuedwork.h"
#include "spillfile.h"
#include "textprotocol.h"
#include "threadstop.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// An index entry: end of the text in its chunk (24 bits), the time of day plus one (27 bits,
// 0 for none), kind (3 bits), source (2 bits), tag index (8 bits).
constexpr int offsetBits = 24;
// A day has 86,400,000 milliseconds and 27 bits hold up to 134,217,727, so the time plus one fits.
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
// Index 255 stands for a tag that got no index of its own; 0 is no tag, and 1 to 254 are places in
// tagNames.
constexpr int otherTag = int(mask(tagBits));
static_assert(LineStore::chunkSize <= qsizetype(mask(offsetBits)));

// A line's start is not stored, being the end of the line before it in the same chunk. A stamp of
// 1000 ms is kept as 1001 from bit 24 on, and -1 as 0.
quint64 entry(qint64 end, int timeOfDay, LineKind kind, int source, int tag)
{
    const quint64 time = timeOfDay < 0 ? 0 : quint64(timeOfDay) + 1;
    return (quint64(end) & mask(offsetBits)) | (time & mask(timeBits)) << timeShift
           | (quint64(kind) & mask(kindBits)) << kindShift
           | (quint64(source) & mask(sourceBits)) << sourceShift
           | (quint64(tag) & mask(tagBits)) << tagShift;
}

qint64 endOf(quint64 bits)
{
    return qint64(bits & mask(offsetBits));
}

int timeOf(quint64 bits)
{
    return int((bits >> timeShift) & mask(timeBits)) - 1;
}

QString unreadable(const QString &reason)
{
    return QStringLiteral("(line not readable: %1)").arg(reason);
}

} // namespace

// A run of lines whose texts lie one after another. Its firstLine, capacity and single are set
// before any of its lines is published; size once it is full.
struct LineStore::Chunk
{
    qint64 firstLine = 0;
    qint64 capacity = 0;
    // Holds one line longer than a chunk, whose end is the chunk's size.
    bool single = false;
    qint64 size = 0;
    // Where the text went in the spill file, set by the writer before the text is dropped.
    qint64 spillOffset = -1;
    // Empty once spilled; whoever loaded it keeps it alive. Read and written only through
    // std::atomic_load and std::atomic_store.
    std::shared_ptr<char[]> text;
};

// The lines of the store until it is cleared. The owner appends; a scan on another thread holds
// the whole and reads lines below published, whose entries, chunks and texts do not move.
struct LineStore::Data
{
    PagedArray<quint64, 12> entries;
    PagedArray<std::unique_ptr<Chunk>, 8> chunks;
    std::atomic<qint64> published{0};
    std::atomic<qint64> chunkCount{0};
    // The owner's: capacity of the chunks made and of those handed to the writer.
    qint64 allocated = 0;
    qint64 handedOver = 0;
    // The chunks [0, toSpill) are the writer's to spill; it has done [0, spillDone). Both only
    // grow; the owner opens the file before it hands over the first chunk.
    std::atomic<qint64> toSpill{0};
    std::atomic<qint64> spillDone{0};
    // The writer's: capacity freed, text written.
    std::atomic<qint64> freed{0};
    std::atomic<qint64> spilled{0};
    // The reason of a failed write, set before writeFailed.
    QString writeFailure;
    std::atomic_bool writeFailed{false};
    // Cleared away: the writer leaves the rest.
    std::atomic_bool dropped{false};
    SpillFile spill;
};

LineStore::LineStore()
    : failureCheck(std::make_unique<QueuedWork>([this] { checkSpillWriter(); }))
{
    // Makes the first Data, so that data is not null from here on.
    clear();
}

LineStore::~LineStore()
{
    data->dropped = true;
    if (writerThread) {
        QThread *thread = writerThread;
        // The thread has no parent and is deleted here, but only on a true result: Qt aborts the
        // program when a QThread is destroyed while it runs.
        if (ThreadStop::stop(
                    thread, writer, [] { QThread::currentThread()->quit(); }, "scrollback spill"))
            delete thread;
    }
}

// Returns 0 for no tag, a tag's place in tagNames, or otherTag once 254 names are taken. lastTag
// spares the lookup when the same tag repeats.
int LineStore::tagIndex(QStringView tag)
{
    if (tag.isEmpty())
        return 0;
    if (lastTag > 0 && tagNames.at(lastTag) == tag)
        return lastTag;
    const auto found = tagIndices.constFind(tag.toString());
    if (found != tagIndices.cend())
        return lastTag = found.value();
    if (tagNames.size() >= otherTag)
        return otherTag;
    const int index = int(tagNames.size());
    tagNames.append(tag.toString());
    tagIndices.insert(tag.toString(), index);
    return lastTag = index;
}

// Starts a chunk at the next line. The chunk before must be closed first, since closeChunk()
// writes openSize to the newest one.
void LineStore::openChunk(qint64 capacity, bool single)
{
    auto chunk = std::make_unique<Chunk>();
    chunk->firstLine = lines;
    chunk->capacity = capacity;
    chunk->single = single;
    // Not value-initialised: the pages are touched as the text fills them.
    std::shared_ptr<char[]> text(new char[size_t(std::max<qint64>(capacity, 1))]);
    openText = text.get();
    std::atomic_store(&chunk->text, std::move(text));
    openSize = 0;
    openCapacity = capacity;
    const qint64 index = data->chunkCount.load(std::memory_order_relaxed);
    data->chunks.reserve(index);
    data->chunks[index] = std::move(chunk);
    // Stored after the chunk is in place, so that a scan that loads the count also finds the
    // chunk.
    data->chunkCount.store(index + 1, std::memory_order_release);
    data->allocated += capacity;
}

void LineStore::closeChunk()
{
    if (!openText)
        return;
    // Set before queueSpills(), as the writer takes the number of bytes to write from it.
    data->chunks[data->chunkCount.load(std::memory_order_relaxed) - 1]->size = openSize;
    openText = nullptr;
    openSize = 0;
    openCapacity = 0;
    queueSpills();
}

// Returns the new line's index, or -1 with nothing changed when the index cannot grow.
qint64
LineStore::append(QStringView text, int timeOfDay, LineKind kind, QStringView tag, int source)
{
    const qint64 index = lines;
    if (!data->entries.reserve(index))
        return -1;
    qint64 end = 0;
    bool single = false;
    if (openText && openSize + text.size() * 3 <= openCapacity) {
        // Room for the longest UTF-8 the text can have.
        end = encoder.appendToBuffer(openText + openSize, text) - openText;
    } else {
        // A line that failed the rough test may still fit: 100 ASCII characters ask for 300 bytes
        // there but take 100 here.
        const QByteArray utf8 = text.toUtf8();
        if (!openText || openSize + utf8.size() > openCapacity) {
            closeChunk();
            // A text above chunkSize gets a chunk of exactly its size, closed again below so that
            // no line follows it.
            single = utf8.size() > chunkSize;
            openChunk(single ? utf8.size() : chunkSize, single);
        }
        std::memcpy(openText + openSize, utf8.constData(), size_t(utf8.size()));
        end = openSize + utf8.size();
    }
    openSize = end;
    // The end of a single line may exceed 24 bits, so 0 goes in and readers take the chunk's size.
    data->entries[index] = entry(single ? 0 : end, timeOfDay, kind, source, tagIndex(tag));
    if (text.size() > longLineThreshold)
        longList.push_back({index, text.size()});
    lines = index + 1;
    // Closed before the line is published, so that a scan finds size set.
    if (single)
        closeChunk();
    // Last of all: a scan that loads the new count with acquire sees the entry, chunk and text
    // written before it.
    data->published.store(lines, std::memory_order_release);
    return index;
}

void LineStore::clear()
{
    auto fresh = std::make_shared<Data>();
    // The old file's name goes now; a scan still holding the old lines reads the open file on.
    if (data) {
        data->dropped = true;
        data->spill.removeName();
    }
    // data is the owner's plain pointer to what shared keeps alive; the writer and scans load
    // shared, so both are replaced together.
    data = fresh.get();
    std::atomic_store(&shared, std::move(fresh));
    lines = 0;
    ++clearCount;
    openText = nullptr;
    openSize = 0;
    openCapacity = 0;
    longList.clear();
    tagNames = QStringList{QString()};
    tagIndices.clear();
    lastTag = 0;
    // Cached chunks are known by index, which means other chunks from now on.
    cache = {};
}

// Hands the oldest full chunks to the writer until what stays is within the budget; the open chunk
// counts but never goes. With five chunks of capacity 16, the last one open, and a budget of 40,
// the rest falls from 80 to 64, 48 and 32: three chunks go.
void LineStore::queueSpills()
{
    checkSpillWriter();
    Data &d = *data;
    const qint64 full = d.chunkCount.load(std::memory_order_relaxed) - (openText ? 1 : 0);
    qint64 next = d.toSpill.load(std::memory_order_relaxed);
    const qint64 first = next;
    while (!failed && d.allocated - d.handedOver > budget && next < full)
        d.handedOver += d.chunks[next++]->capacity;
    if (next == first)
        return;
    // File and thread are made at the first spill, so a store that stays within its budget has
    // neither.
    if (!d.spill.isOpen()) {
        QString reason;
        if (!d.spill.open(spillFolder(), &reason)) {
            reportSpillFailure(reason);
            return;
        }
    }
    if (!writerThread) {
        writerThread = new QThread;
        writerThread->setObjectName(QStringLiteral("scrollback spill"));
        writer = new QueuedWork([this] { writeSpills(); });
        writer->moveToThread(writerThread);
        QObject::connect(writerThread, &QThread::finished, writer, &QObject::deleteLater);
        writerThread->start();
    }
    // Release makes the chunks' sizes and the opened file visible to the writer together with the
    // new bound.
    d.toSpill.store(next, std::memory_order_release);
    writer->post();
}

// Runs on the writer's thread. The Data is held for the whole run, so a clear() cannot free it;
// toSpill is read anew each turn, so chunks handed over meanwhile are written too.
void LineStore::writeSpills()
{
    const std::shared_ptr<Data> held = std::atomic_load(&shared);
    Data &d = *held;
    for (qint64 c = d.spillDone.load(std::memory_order_relaxed);
         c < d.toSpill.load(std::memory_order_acquire) && !d.dropped.load();
         ++c) {
        Chunk *chunk = d.chunks[c].get();
        // After a failure the remaining chunks keep their text but still count as done, or
        // finishSpilling() would wait forever.
        if (!d.writeFailed.load(std::memory_order_relaxed)) {
            const std::shared_ptr<char[]> text = std::atomic_load(&chunk->text);
            QString reason;
            const qint64 at = d.spill.append(text.get(), chunk->size, &reason);
            if (at >= 0) {
                // The offset goes in before the text is dropped, because a reader that finds no
                // text uses it at once.
                chunk->spillOffset = at;
                std::atomic_store(&chunk->text, std::shared_ptr<char[]>());
                d.spilled += chunk->size;
                d.freed += chunk->capacity;
            } else {
                d.writeFailure = reason;
                d.writeFailed.store(true, std::memory_order_release);
                // Posted rather than called, since failed and the handler are the owner's.
                failureCheck->post();
            }
        }
        d.spillDone.store(c + 1, std::memory_order_release);
        d.spillDone.notify_all();
    }
}

// Several callers may notice the same failure; failed lets it be reported once.
void LineStore::checkSpillWriter()
{
    if (!failed && data->writeFailed.load(std::memory_order_acquire))
        reportSpillFailure(data->writeFailure);
}

// Blocks until the writer has dealt with every chunk handed over so far. A wait ends when
// spillDone has moved on from done, perhaps by one chunk only, hence the loop.
void LineStore::finishSpilling()
{
    const qint64 target = data->toSpill.load(std::memory_order_relaxed);
    for (qint64 done = data->spillDone.load(); done < target; done = data->spillDone.load())
        data->spillDone.wait(done);
    checkSpillWriter();
}

void LineStore::reportSpillFailure(const QString &reason)
{
    // Keeps queueSpills() from handing over more, and is set before the handler in case that calls
    // back into the store.
    failed = true;
    if (spillFailedHandler) {
        spillFailedHandler(QStringLiteral("Scrollback spill file %1: %2; the rest stays in memory")
                                   .arg(data->spill.path(), reason));
    }
}

// A negative budget counts as 0, which spills every full chunk. Raising it does not bring back
// text already written.
void LineStore::setResidentBudget(qint64 bytes)
{
    budget = std::max<qint64>(0, bytes);
    queueSpills();
}

// Used when a file is next opened; one already open stays where it is.
void LineStore::setSpillFolder(const QString &path)
{
    folder = path;
}

QString LineStore::spillFolder() const
{
    return folder.isEmpty() ? SpillFile::defaultFolder() : folder;
}

QString LineStore::spillFilePath() const
{
    return data->spill.path();
}

void LineStore::setSpillFailedHandler(std::function<void(const QString &)> handler)
{
    spillFailedHandler = std::move(handler);
}

int LineStore::removeStaleSpillFiles(const QString &path)
{
    return SpillFile::removeStale(path.isEmpty() ? SpillFile::defaultFolder() : path);
}

qint64 LineStore::chunkOf(qint64 index) const
{
    qint64 low = 0;
    qint64 high = data->chunkCount.load(std::memory_order_relaxed);
    while (high - low > 1) {
        const qint64 middle = (low + high) / 2;
        if (data->chunks[middle]->firstLine <= index)
            low = middle;
        else
            high = middle;
    }
    return low;
}

// Gives a chunk's text from memory, the cache or the spill file, or null with the reason when
// reading fails. The returned pointer keeps the text alive even if the writer drops the chunk's
// own. The cache is ordered by last use, and a newly read chunk replaces the one at the back.
std::shared_ptr<char[]> LineStore::textOf(qint64 chunkIndex, QString *reason) const
{
    Chunk *chunk = data->chunks[chunkIndex].get();
    if (std::shared_ptr<char[]> text = std::atomic_load(&chunk->text))
        return text;
    const auto hit = std::find_if(cache.begin(), cache.end(), [chunkIndex](const CachedChunk &c) {
        return c.chunk == chunkIndex;
    });
    if (hit != cache.end()) {
        std::rotate(cache.begin(), hit, hit + 1);
        return cache.front().text;
    }
    std::shared_ptr<char[]> text(new char[size_t(std::max<qint64>(chunk->size, 1))]);
    if (!data->spill.read(chunk->spillOffset, chunk->size, text.get(), reason))
        return nullptr;
    std::rotate(cache.begin(), cache.end() - 1, cache.end());
    cache.front() = {chunkIndex, text};
    return text;
}

StoredLine LineStore::line(qint64 index) const
{
    StoredLine result;
    if (index < 0 || index >= lines)
        return result;
    const qint64 chunkIndex = chunkOf(index);
    const Chunk *chunk = data->chunks[chunkIndex].get();
    const quint64 bits = data->entries[index];
    // With "ab" and "cde" first in a chunk the ends are 2 and 5, so the second line takes bytes 2
    // to 4.
    const qint64 start = index > chunk->firstLine ? endOf(data->entries[index - 1]) : 0;
    const qint64 end = chunk->single ? chunk->size : endOf(bits);
    QString reason;
    if (const std::shared_ptr<char[]> text = textOf(chunkIndex, &reason))
        result.text = QString::fromUtf8(text.get() + start, end - start);
    else
        result.text = unreadable(reason);
    result.timeOfDay = timeOf(bits);
    result.kind = LineKind((bits >> kindShift) & mask(kindBits));
    result.source = int((bits >> sourceShift) & mask(sourceBits));
    const int tag = int((bits >> tagShift) & mask(tagBits));
    if (tag == otherTag) {
        // Index 255 does not name the tag, so it is read from the text again.
        const QRegularExpressionMatch match = TextProtocol::tagPattern().match(result.text);
        result.tag = match.hasMatch() ? match.captured(1).toUpper() : QString();
    } else if (tag > 0) {
        result.tag = tagNames.at(tag);
    }
    return result;
}

// Answered from the entry alone, as in kind() and source(), so that no spilled text has to be read
// back.
int LineStore::timeOfDay(qint64 index) const
{
    return index >= 0 && index < lines ? timeOf(data->entries[index]) : -1;
}

LineKind LineStore::kind(qint64 index) const
{
    if (index < 0 || index >= lines)
        return LineKind::Received;
    return LineKind((data->entries[index] >> kindShift) & mask(kindBits));
}

int LineStore::source(qint64 index) const
{
    if (index < 0 || index >= lines)
        return 0;
    return int((data->entries[index] >> sourceShift) & mask(sourceBits));
}

void LineStore::scan(
        qint64 from,
        qint64 to,
        bool backward,
        const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit) const
{
    scanWith(from, to, backward, [&visit](qint64 index, quint64 bits, QByteArrayView text) {
        return visit(index, timeOf(bits), text);
    });
}

void LineStore::scanEntries(qint64 from, qint64 to, bool backward, const EntryVisit &visit) const
{
    scanWith(from, to, backward, [&visit](qint64 index, quint64 bits, QByteArrayView text) {
        return visit(index,
                     timeOf(bits),
                     LineKind((bits >> kindShift) & mask(kindBits)),
                     int((bits >> sourceShift) & mask(sourceBits)),
                     text);
    });
}

// Hands each line's index, entry and text to visit.
template<typename Visit>
void LineStore::scanWith(qint64 from, qint64 to, bool backward, const Visit &visit) const
{
    // Held to the end: a clear() meanwhile leaves these lines to this scan.
    const std::shared_ptr<const Data> held = std::atomic_load(&shared);
    const Data &d = *held;
    to = std::min(to, d.published.load(std::memory_order_acquire));
    from = std::max<qint64>(from, 0);
    if (from >= to)
        return;
    // Loaded after published, so it covers at least the chunks of those lines; a newer chunk does
    // no harm, as to bounds the range.
    const qint64 chunkCount = d.chunkCount.load(std::memory_order_acquire);
    // The search of chunkOf(), but on the held Data, since the owner may replace data meanwhile.
    const auto chunkOfLine = [&](qint64 index) {
        qint64 low = 0;
        qint64 high = chunkCount;
        while (high - low > 1) {
            const qint64 middle = (low + high) / 2;
            (d.chunks[middle]->firstLine <= index ? low : high) = middle;
        }
        return low;
    };
    // A spilled chunk is read back into a buffer of this scan's own.
    std::unique_ptr<char[]> readBack;
    qint64 readBackSize = 0;
    QByteArray placeholder;
    // Visits the lines [first, last) of chunk c in the direction asked; false when told to stop.
    const auto visitChunk = [&](qint64 c, qint64 first, qint64 last) {
        const Chunk *chunk = d.chunks[c].get();
        // Loaded once and held, because the writer may drop the chunk's own pointer while its
        // lines are visited.
        std::shared_ptr<char[]> text = std::atomic_load(&chunk->text);
        const char *bytes = text.get();
        bool readable = true;
        if (!bytes) {
            // The buffer only grows and serves one chunk after another; the cache belongs to the
            // owner and is not used here.
            if (chunk->size > readBackSize) {
                readBack.reset(new char[size_t(chunk->size)]);
                readBackSize = chunk->size;
            }
            QString reason;
            readable = d.spill.read(chunk->spillOffset, chunk->size, readBack.get(), &reason);
            bytes = readBack.get();
            // Each line visited in this chunk then has the notice as its text.
            if (!readable)
                placeholder = unreadable(reason).toUtf8();
        }
        const auto span = [&](qint64 index) {
            if (!readable)
                return QByteArrayView(placeholder);
            const qint64 start = index > chunk->firstLine ? endOf(d.entries[index - 1]) : 0;
            // The size is taken only for a single line's chunk; that of a chunk still open is not
            // set yet.
            const qint64 end = chunk->single ? chunk->size : endOf(d.entries[index]);
            return QByteArrayView(bytes + start, end - start);
        };
        if (!backward) {
            for (qint64 index = first; index < last; ++index) {
                if (!visit(index, d.entries[index], span(index)))
                    return false;
            }
        } else {
            for (qint64 index = last - 1; index >= first; --index) {
                if (!visit(index, d.entries[index], span(index)))
                    return false;
            }
        }
        return true;
    };
    const auto chunkEnd = [&](qint64 c) {
        return c + 1 < chunkCount ? std::min(to, d.chunks[c + 1]->firstLine) : to;
    };
    if (!backward) {
        // With chunks starting at 0, 100 and 250, the range 120 to 300 is visited as 120 to 249 in
        // chunk 1 and 250 to 299 in chunk 2.
        for (qint64 c = chunkOfLine(from), index = from; index < to; ++c) {
            const qint64 last = chunkEnd(c);
            if (!visitChunk(c, index, last))
                return;
            index = last;
        }
        return;
    }
    // Here index is the end of what is left: the same range goes from 299 down to 250, then from
    // 249 to 120.
    for (qint64 c = chunkOfLine(to - 1), index = to; index > from; --c) {
        const qint64 first = std::max(from, d.chunks[c]->firstLine);
        if (!visitChunk(c, first, index))
            return;
        index = first;
    }
}

qint64 LineStore::indexBytes() const
{
    return data->entries.allocatedBytes() + data->chunks.allocatedBytes()
           + data->chunkCount.load(std::memory_order_relaxed) * qint64(sizeof(Chunk));
}

qint64 LineStore::textBytes() const
{
    // Whole capacities are counted, so the unused rest of a chunk is included; the owner's cached
    // copies come on top.
    qint64 bytes = data->allocated - data->freed.load();
    for (const CachedChunk &cached : cache)
        bytes += cached.text ? data->chunks[cached.chunk]->size : 0;
    return bytes;
}

// Counts for the current Data only, so it starts from 0 again after clear().
qint64 LineStore::spilledBytes() const
{
    return data->spilled.load();
}
