/*
 * Reads a replayed log file once from start to end and packs a small index entry for each line the
 * rules do not leave out. run() fills a buffer, looks at the first non-empty line to set up the
 * decoder, then cuts the bytes at line feeds. Whole records go through record(), overlong ones
 * reach the decoder in pieces, and take() turns the decoded items into entries and clears in the
 * member block. That block is moved out to the caller from time to time and started afresh, so
 * positions in it count from its own first entry.
 */
#include "sessionlogindexer.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <unistd.h>

SessionLogIndexer::SessionLogIndexer(int descriptor, const Rules &indexRules)
    : fd(descriptor)
    , rules(indexRules)
{}

bool SessionLogIndexer::suppressed(const QList<QByteArray> &tags, QByteArrayView tag)
{
    if (tag.isEmpty())
        return false;
    for (const QByteArray &each : tags) {
        if (each.size() == tag.size() && qstrnicmp(each.constData(), tag.data(), tag.size()) == 0)
            return true;
    }
    return false;
}

qint64 SessionLogIndexer::readAt(int descriptor, char *data, qint64 size, qint64 at)
{
    for (;;) {
        const ssize_t n = ::pread(descriptor, data, size_t(size), off_t(at));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool SessionLogIndexer::run(const std::function<bool()> &stopped,
                            const std::function<void(IndexBlock &&)> &deliver)
{
    // The buffer holds what is read ahead of the records found, and one whole record at most.
    QByteArray buffer(readBytes + RecordDecoder::maxWholeRecord + 1, Qt::Uninitialized);
    char *const data = buffer.data();
    qint64 filled = 0;   // bytes in the buffer
    qint64 bufferAt = 0; // file offset of data[0]
    qint64 fileAt = 0;   // next offset to read
    bool inLong = false; // a record too long to hold goes on from the buffer's start
    qint64 longAt = 0;
    bool ok = true;
    bool eof = false;
    qint64 sinceBlock = 0;
    bool handed = false;
    QElapsedTimer clock;
    clock.start();
    const auto hand = [&](bool last) {
        // An interim block counts only up to the start of the unfinished record, which is why it
        // is handed over after bufferAt has moved on; the last one counts all that was read.
        block.bytesDone = last ? fileAt : bufferAt;
        block.atEnd = last;
        block.sessionLog = sessionLog;
        deliver(std::move(block));
        block = IndexBlock();
        sinceBlock = 0;
        handed = true;
        clock.restart();
    };
    while (!eof) {
        if (stopped())
            return ok;
        const qint64 want = fileAt == 0 ? firstReadBytes : readBytes;
        // At most maxWholeRecord bytes are left over from the round before, so there is always
        // room for a full read. A length of 0 here would make pread() return 0 and look like the
        // end of the file.
        const qint64 n
                = readAt(fd, data + filled, qMin(want, qint64(buffer.size()) - filled), fileAt);
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
        }
        if (n <= 0)
            eof = true;
        else {
            filled += n;
            fileAt += n;
            sinceBlock += n;
        }
        qint64 pos = 0;
        if (!decided) {
            // Empty lines before the first one say nothing; that line tells what the file is.
            while (pos < filled && data[pos] == '\n')
                ++pos;
            const auto *lf = static_cast<const char *>(std::memchr(data + pos, '\n', filled - pos));
            // Without a line feed the verdict waits for more bytes, up to maxWholeRecord or the
            // end of the file; nothing is decoded or handed over until then.
            if (!lf && !eof && filled - pos < RecordDecoder::maxWholeRecord) {
                std::memmove(data, data + pos, size_t(filled - pos));
                bufferAt += pos;
                filled -= pos;
                continue;
            }
            const qint64 end = lf ? lf - data : filled;
            sessionLog = RecordDecoder::isSessionLog(QByteArrayView(data + pos, end - pos));
            decoder = RecordDecoder(sessionLog);
            decided = true;
        }
        while (pos < filled) {
            const auto *lf = static_cast<const char *>(std::memchr(data + pos, '\n', filled - pos));
            // The offset stays longAt for the whole of a long record, although the buffer's start
            // moves on, so that take() goes on numbering its pieces.
            if (inLong) {
                const qint64 end = lf ? lf - data : filled;
                decoder.more(QByteArrayView(data + pos, end - pos));
                take(longAt);
                if (!lf) {
                    pos = filled;
                    break;
                }
                decoder.end();
                take(longAt);
                inLong = false;
                pos = end + 1;
                continue;
            }
            if (!lf) {
                if (filled - pos > RecordDecoder::maxWholeRecord) {
                    inLong = true;
                    longAt = bufferAt + pos;
                    decoder.begin(QByteArrayView(data + pos, filled - pos), false);
                    take(longAt);
                    pos = filled;
                } else if (eof) {
                    // A last line without its line feed is a line too.
                    record(QByteArrayView(data + pos, filled - pos), bufferAt + pos);
                    pos = filled;
                }
                break;
            }
            record(QByteArrayView(data + pos, lf - data - pos), bufferAt + pos);
            pos = lf - data + 1;
        }
        // The loop above does not run when the last read gave nothing, so a long record still open
        // is closed here.
        if (eof && inLong) {
            decoder.end();
            take(longAt);
            inLong = false;
            pos = filled;
        }
        std::memmove(data, data + pos, size_t(filled - pos));
        bufferAt += pos;
        filled -= pos;
        if (!eof && (!handed || sinceBlock >= blockBytes || clock.elapsed() >= blockMs))
            hand(false);
    }
    hand(true);
    return ok;
}

void SessionLogIndexer::record(QByteArrayView bytes, qint64 at)
{
    decoder.begin(bytes, true);
    decoder.end();
    take(at);
}

void SessionLogIndexer::clearHere()
{
    // The entries before the clear stay, so indexes in the block hold: with 5 entries so far,
    // clearedAt becomes 5, the index of the next one. A later clear overwrites the mark.
    block.clearedAt = qint64(block.entries.size());
    block.longLines.clear();
}

// The items of the record at `at` found since the last look; a record too long to hold is
// looked at while it is read, so its pieces are numbered on from where they stopped.
void SessionLogIndexer::take(qint64 at)
{
    if (at != pieceRecord) {
        pieceRecord = at;
        nextPiece = 0;
    }
    for (const RecordDecoder::Item &item : decoder.items()) {
        if (item.kind == RecordDecoder::Item::Clear) {
            // A clear-screen with no line since the last one changes nothing.
            if (!clearedSinceLine) {
                clearedSinceLine = true;
                clearHere();
            }
            continue;
        }
        // The number is used up even by a line left out below: if the second of three is
        // suppressed, the entries carry pieces 0 and 2. Clears take none.
        const qint64 piece = nextPiece++;
        qsizetype frame = 0;
        switch (item.kind) {
        case RecordDecoder::Item::Line:
            clearedSinceLine = false;
            // The clear counts even when the line itself is then suppressed, so this comes before
            // the tag check.
            if (item.clears)
                clearHere();
            if (suppressed(rules.suppressedTags, item.tagBytes()))
                continue;
            break;
        case RecordDecoder::Item::Notice:
            if (suppressed(rules.suppressedTags, "TRACEWELL"))
                continue;
            frame = rules.noticeFrame;
            break;
        case RecordDecoder::Item::Sent:
            if (!rules.sentShown)
                continue;
            break;
        case RecordDecoder::Item::Clear:
            break;
        }
        const qsizetype size = item.decoded ? item.text.size() : item.bytes.size();
        // length() is asked only when the size at hand is over the threshold, which relies on it
        // never being above that size.
        if (size + frame > LineSource::longLineThreshold) {
            const qsizetype length = item.length() + frame;
            if (length > LineSource::longLineThreshold)
                block.longLines.push_back({qint64(block.entries.size()), length});
        }
        block.entries.push_back(IndexBlock::entry(at, piece));
    }
    decoder.clearItems();
}
