#pragma once

#include "linesource.h"
#include "recorddecoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <vector>

// What the index keeps of every line the raw view shows of a replayed file, and where its lines
// start again after a clear: one 8-byte entry per shown line, the offset of its record in the
// file and which of the record's shown lines it is.
struct IndexBlock
{
    static constexpr int offsetBits = 40;
    static quint64 entry(qint64 offset, qint64 piece)
    {
        return quint64(offset) | quint64(piece) << offsetBits;
    }
    static qint64 offsetOf(quint64 entry)
    {
        return qint64(entry & ((quint64(1) << offsetBits) - 1));
    }
    static qint64 pieceOf(quint64 entry) { return qint64(entry >> offsetBits); }

    std::vector<quint64> entries;
    // Where in entries the lines after the block's last clear begin; -1 when it has none.
    qint64 clearedAt = -1;
    // Lines longer than a row, counted within the block's entries.
    std::vector<LongLine> longLines;
    // Bytes of the file read through, and whether that is all of it.
    qint64 bytesDone = 0;
    bool atEnd = false;
    bool sessionLog = false;
};

// Goes through a replayed file once, in blocks, and finds which lines the raw view shows at the
// end of a replay at once: the start and end markers and empty lines left out, the lines of
// suppressed tags and (if so chosen) the sent lines left out, each clear noted. Reads with
// pread() from the descriptor it is given; no thread of its own, no Qt event loop.
class SessionLogIndexer
{
public:
    struct Rules
    {
        // Upper case: lines with these tags are not shown (link notices carry TRACEWELL).
        QList<QByteArray> suppressedTags;
        bool sentShown = true;
        // Characters a link notice gains on its way into the raw view ("[TRACEWELL] ").
        qsizetype noticeFrame = 0;
    };

    // The first block comes after this many bytes, so that a first screen shows soon; later ones
    // after blockBytes or blockMs, whichever is first.
    static constexpr qint64 firstReadBytes = 64 * 1024;
    static constexpr qint64 readBytes = 1024 * 1024;
    static constexpr qint64 blockBytes = 16 * 1024 * 1024;
    static constexpr int blockMs = 40;

    SessionLogIndexer(int descriptor, const Rules &rules);

    // Reads the file to its end (as far as it goes when reached) unless stopped is true at a
    // read; hands every block to deliver, the last one with atEnd. False when a read failed.
    bool run(const std::function<bool()> &stopped,
             const std::function<void(IndexBlock &&)> &deliver);
    QByteArray errorString() const { return error; }

    // Whether a line with this tag (any case) is left out.
    static bool suppressed(const QList<QByteArray> &tags, QByteArrayView tag);
    // pread() until it reads something, reaches the end or fails for a reason other than a
    // signal.
    static qint64 readAt(int descriptor, char *data, qint64 size, qint64 at);

private:
    void record(QByteArrayView bytes, qint64 at);
    void take(qint64 at);
    void clearHere();

    int fd;
    Rules rules;
    IndexBlock block;
    RecordDecoder decoder;
    bool decided = false;
    bool sessionLog = false;
    bool clearedSinceLine = false;
    // The record whose shown lines are being numbered, and the number of its next one.
    qint64 pieceRecord = -1;
    qint64 nextPiece = 0;
    QByteArray error;
};
