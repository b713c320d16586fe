#pragma once

#include "linesource.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

// The scrollback of the raw view: every line appended is kept, in order, until clear(). Texts
// are packed as UTF-8 into large chunks; each line costs one 8-byte index entry besides its
// text (offset in its chunk, stamp, kind, source, tag). A full chunk never changes again.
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
    void clear();

    qint64 lineCount() const override { return lines; }
    StoredLine line(qint64 index) const override;
    const std::vector<LongLine> &longLines() const override { return longList; }
    void scan(qint64 from,
              qint64 to,
              bool backward,
              const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit)
            const override;

    int timeOfDay(qint64 index) const;
    LineKind kind(qint64 index) const;
    // Bytes held by the index entries and by the texts in memory.
    qint64 indexBytes() const;
    qint64 textBytes() const;

    // Size of a chunk of text; a longer line gets a chunk of its own.
    static constexpr qsizetype chunkSize = 1024 * 1024;
    static constexpr int maxSources = 4;

private:
    struct Chunk
    {
        qint64 firstLine = 0;
        QByteArray text;
        // One entry per line of the chunk, see entry().
        std::vector<quint64> entries;
    };

    static quint64 entry(qsizetype offset, int timeOfDay, LineKind kind, int source, int tag);
    const Chunk &chunkOf(qint64 index) const;
    int tagIndex(QStringView tag);
    QByteArrayView textOf(const Chunk &chunk, qsizetype at) const;

    std::vector<std::unique_ptr<Chunk>> chunks;
    qint64 lines = 0;
    std::vector<LongLine> longList;
    // Tag names by their index (index 0: no tag); the last index stands for every tag beyond
    // the table, found again in the text when read.
    QStringList tagNames;
    QHash<QString, int> tagIndices;
};
