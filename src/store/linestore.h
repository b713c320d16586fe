#pragma once

#include "linesource.h"

#include <QHash>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QStringView>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;
class QueuedWork;

// The scrollback of the raw view: every line appended is kept, in order, until clear(). Texts
// are packed as UTF-8 into large chunks; each line costs one 8-byte index entry besides its
// text (end of its text in its chunk, stamp, kind, source, tag), held in pages. A full chunk
// never changes again; beyond the resident budget the oldest full chunks move to a spill file
// and come back on demand; a thread of the store's own writes them, so that a slow disk never
// holds up the owner. scan() may run on one other thread while the owner appends and clears:
// what it reads is held for it (shared ownership), and nothing it reads moves.
class LineStore : public LineSource
{
public:
    LineStore();
    ~LineStore() override;
    LineStore(const LineStore &) = delete;
    LineStore &operator=(const LineStore &) = delete;

    // Appends one line; returns its index. tag: upper case, empty for none.
    qint64 append(QStringView text,
                  int timeOfDay,
                  LineKind kind = LineKind::Received,
                  QStringView tag = {},
                  int source = 0);
    // Drops every line and removes the spill file; a scan that runs ends on what it held.
    void clear();

    qint64 lineCount() const override { return lines; }
    // How many times the store was cleared (its construction counts once).
    quint64 clears() const { return clearCount; }
    // A line whose spilled text cannot be read back has the text "(line not readable: reason)".
    StoredLine line(qint64 index) const override;
    const std::vector<LongLine> &longLines() const override { return longList; }
    void scan(qint64 from,
              qint64 to,
              bool backward,
              const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit)
            const override;

    // A line's stamp, kind and source and its text, as scanEntries() hands them on.
    using EntryVisit = std::function<bool(
            qint64 index, int timeOfDay, LineKind kind, int source, QByteArrayView text)>;
    // As scan(), with each line's kind and source.
    void scanEntries(qint64 from, qint64 to, bool backward, const EntryVisit &visit) const;

    int timeOfDay(qint64 index) const;
    LineKind kind(qint64 index) const;
    int source(qint64 index) const;
    // Bytes allocated for the index (entry pages, chunk table) and for the texts in memory
    // (chunks not spilled, with those read back).
    qint64 indexBytes() const;
    qint64 textBytes() const;
    // Bytes of text in the spill file.
    qint64 spilledBytes() const;
    // Waits until the chunks handed to the spill writer are written (or their write failed, which
    // is then reported).
    void finishSpilling();

    // Text kept in memory before the oldest full chunks are spilled; at least the chunk being
    // filled stays.
    void setResidentBudget(qint64 bytes);
    qint64 residentBudget() const { return budget; }
    // Where spill files go; SpillFile::defaultFolder() (the user's cache) unless set.
    void setSpillFolder(const QString &folder);
    QString spillFolder() const;
    // The spill file in use; empty while none is.
    QString spillFilePath() const;
    // Called once, on the owner's thread, when the spill file cannot be made or written; from
    // then on every text stays in memory.
    void setSpillFailedHandler(std::function<void(const QString &reason)> handler);
    bool spillFailed() const { return failed; }
    // Removes spill files left in folder (empty: the default folder) by runs that have ended;
    // returns how many. The first spill of a store does it too.
    static int removeStaleSpillFiles(const QString &folder);

    static constexpr qint64 defaultResidentBudget = 64 * 1024 * 1024;
    // Size of a chunk of text; a longer line gets a chunk of its own.
    static constexpr qsizetype chunkSize = 1024 * 1024;
    static constexpr int maxSources = 4;

private:
    struct Chunk;
    struct Data;
    // Chunks read back from the spill file for line(), the most recent first.
    struct CachedChunk
    {
        qint64 chunk = -1;
        std::shared_ptr<char[]> text;
    };
    static constexpr int cachedChunks = 4;

    int tagIndex(QStringView tag);
    void openChunk(qint64 capacity, bool single);
    void closeChunk();
    // Hands the oldest full chunks beyond the budget to the spill writer.
    void queueSpills();
    // The spill writer's thread: writes the chunks handed to it and drops their texts.
    void writeSpills();
    // Reports a failed write of the spill writer.
    void checkSpillWriter();
    void reportSpillFailure(const QString &reason);
    // The text of a chunk in memory or read back (through the cache), or the reason it is not.
    std::shared_ptr<char[]> textOf(qint64 chunk, QString *reason) const;
    qint64 chunkOf(qint64 index) const;
    template<typename Visit>
    void scanWith(qint64 from, qint64 to, bool backward, const Visit &visit) const;

    // The lines, shared with a scan on another thread (through std::atomic_load and
    // std::atomic_store); the owner's own pointer to them.
    std::shared_ptr<Data> shared;
    Data *data = nullptr;
    qint64 lines = 0;
    quint64 clearCount = 0;
    // The chunk being filled: its bytes and how many of them are used.
    char *openText = nullptr;
    qint64 openSize = 0;
    qint64 openCapacity = 0;
    QStringEncoder encoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};

    std::vector<LongLine> longList;
    // Tag names by their index (index 0: no tag); the last index stands for every tag beyond
    // the table, found again in the text when read.
    QStringList tagNames;
    QHash<QString, int> tagIndices;
    int lastTag = 0;

    qint64 budget = defaultResidentBudget;
    QString folder;
    std::function<void(const QString &)> spillFailedHandler;
    bool failed = false;
    mutable std::array<CachedChunk, cachedChunks> cache;
    QThread *writerThread = nullptr;
    QueuedWork *writer = nullptr;
    // Runs checkSpillWriter() on the owner's thread when the writer has failed.
    std::unique_ptr<QueuedWork> failureCheck;
};
