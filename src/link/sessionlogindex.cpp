/*
 * Builds an index of a regular file on a worker thread and reads single lines back through it. The
 * worker hands over blocks as queued calls, so onBlock() and onRunEnded() change the index on the
 * object's own thread, and a generation number sorts out calls left from an earlier file. Entries
 * are numbered absolutely from the start of the file; a clear only moves base forward, and
 * absoluteOf() turns a shown index into an absolute one. line() and scan() then both go through
 * readPiece(), each with a window of its own.
 */
#include "sessionlogindex.h"

#include "recorddecoder.h"
#include "threadstop.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Large enough for either request readPiece() makes: a stretch of 1 MiB, or the longest whole
// record with its line feed.
constexpr qint64 windowBytes = 1024 * 1024 + RecordDecoder::maxWholeRecord + 1;

} // namespace

// A stretch of the file read at once, from which the records of neighbouring lines are taken.
struct RecordWindow
{
    // Overwritten in place by the next read, so a view from get() holds only until get() is called
    // again.
    QByteArray bytes;
    qint64 at = -1;
    qint64 size = 0;

    // Up to `want` bytes from offset on (fewer at the end of the file); a backward reader reads
    // the stretch before offset too.
    QByteArrayView get(int fd, qint64 offset, qint64 want, bool backward)
    {
        // A stretch cut short by the end of the file is read again only for what lies beyond.
        const bool cut = size < windowBytes;
        // Reads again when nothing is held, when offset lies outside the stretch, or when the
        // request runs past its end and the file went on there.
        if (at < 0 || offset < at || offset >= at + size || (offset + want > at + size && !cut)) {
            if (bytes.size() != windowBytes)
                bytes.resize(windowBytes);
            // Reading backward, the stretch ends where the request ends, so the records before
            // offset are already held when the reader steps to them. It relies on want being no
            // larger than windowBytes.
            const qint64 from = backward ? qMax<qint64>(0, offset + want - windowBytes) : offset;
            const qint64 n = SessionLogIndexer::readAt(fd, bytes.data(), windowBytes, from);
            at = from;
            // A failed read counts as an empty stretch: this call returns nothing, and the next
            // one tries the file again.
            size = qMax<qint64>(0, n);
        }
        const qint64 start = offset - at;
        if (start < 0 || start > size)
            return {};
        return QByteArrayView(bytes.constData() + start, qMin(want, size - start));
    }
    // Whether the stretch ends where the file ended when it was read.
    bool endsFile() const { return at >= 0 && size < windowBytes; }
};

namespace {

// The shown line `piece` of the record at offset, handed to use while the bytes it points into
// are still there; false when the file no longer has it.
template<typename Use>
bool readPiece(int fd,
               bool sessionLog,
               RecordWindow &window,
               qint64 offset,
               qint64 piece,
               bool backward,
               const Use &use)
{
    RecordDecoder decoder(sessionLog);
    // Runs on over all calls of look(), since the pieces of a long record arrive in several
    // batches. Clears are not counted, as they are not shown lines.
    qint64 seen = 0;
    const auto look = [&]() {
        for (const RecordDecoder::Item &item : decoder.items()) {
            if (item.kind == RecordDecoder::Item::Clear)
                continue;
            if (seen++ == piece) {
                use(item);
                return true;
            }
        }
        // Items already counted have to go, or the next call would count them again.
        decoder.clearItems();
        return false;
    };
    // Tries a small request first; only a record without a line feed in these 64 KiB needs the
    // larger one below.
    QByteArrayView head = window.get(fd, offset, 64 * 1024, backward);
    qsizetype lf = head.indexOf('\n');
    if (lf < 0) {
        // The file may have grown since the stretch was read.
        if (window.endsFile())
            window.at = -1;
        head = window.get(fd, offset, RecordDecoder::maxWholeRecord + 1, backward);
        lf = head.indexOf('\n');
    }
    if (head.isEmpty())
        return false;
    // No line feed within the allowed length means the file's last record has none, and it is
    // taken as whole.
    if (lf >= 0 || head.size() <= RecordDecoder::maxWholeRecord) {
        decoder.begin(lf >= 0 ? head.first(lf) : head, true);
        decoder.end();
        return look();
    }
    // A record too long to hold: read on until its line is found.
    decoder.begin(head, false);
    // Looked at before more is read, because the next get() may overwrite the bytes the items
    // point into.
    if (look())
        return true;
    qint64 at = offset + head.size();
    for (;;) {
        const QByteArrayView more = window.get(fd, at, 1024 * 1024, false);
        // The file ended without a line feed, so the decoder is told to finish, which may bring
        // out the last piece.
        if (more.isEmpty()) {
            decoder.end();
            return look();
        }
        const qsizetype end = more.indexOf('\n');
        decoder.more(end >= 0 ? more.first(end) : more);
        if (end >= 0)
            decoder.end();
        if (look())
            return true;
        // The record is over and had fewer pieces than the index says, as can happen when the file
        // was changed after indexing.
        if (end >= 0)
            return false;
        at += more.size();
    }
}

} // namespace

SessionLogIndex::SessionLogIndex(QObject *parent)
    : QObject(parent)
{}

SessionLogIndex::~SessionLogIndex()
{
    // The worker uses stopFlag and the descriptor through this object, so it has to be stopped
    // before the members go.
    close();
}

void SessionLogIndex::stopThread()
{
    if (!thread)
        return;
    stopFlag = true;
    // Destroying a QThread that still runs aborts the program, so it is deleted only when finish()
    // returns true.
    const bool ended = ThreadStop::finish(thread, "session log index");
    if (ended)
        delete thread;
    thread = nullptr;
}

void SessionLogIndex::close()
{
    // Comes before the descriptor is closed, since the worker reads from it. The pages are freed
    // below too, so a scan() on another thread has to be over by now.
    stopThread();
    // Calls the old worker has already queued carry the old number and are dropped when they
    // arrive.
    ++generation;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    running = false;
    complete = false;
    cancelled = false;
    sessionLog = false;
    bytesDone = 0;
    sizeAtOpen = 0;
    pages.clear();
    total = 0;
    published = 0;
    base = 0;
    headingShown = false;
    longList.clear();
    // -2 matches no row: entries count from 0, and -1 stands for the heading.
    for (CachedRow &row : cache)
        row.absolute = -2;
    rowWindow.reset();
}

bool SessionLogIndex::open(const QString &filePath, const Options &chosen)
{
    close();
    path = filePath;
    error.clear();
    options = chosen;
    const QByteArray name = QFile::encodeName(filePath);
    // Non-blocking, so that a FIFO put in the file's place cannot hold the window.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = tr("Cannot read %1: %2").arg(filePath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat info = {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        error = tr("%1 is not a regular file").arg(filePath);
        return false;
    }
    fd = descriptor;
    sizeAtOpen = info.st_size;
    // Reserves the whole list of pointers at once: if push_back moved the list later, a scan() on
    // another thread would read freed memory.
    pages.reserve(size_t(maxPages));
    suppressed.clear();
    for (const QString &tag : std::as_const(options.suppressedTags))
        suppressed.append(tag.toUpper().toUtf8());
    const bool headingFiltered
            = options.heading.text.isEmpty()
              || SessionLogIndexer::suppressed(suppressed, options.heading.tag.toUtf8());
    headingShown = !headingFiltered;
    headingUtf8 = options.heading.text.toUtf8();

    SessionLogIndexer::Rules rules;
    rules.suppressedTags = suppressed;
    rules.sentShown = options.sentShown;
    // The characters the form adds around a notice, less the two of its placeholder: "[%1]" gives
    // 4 - 2 = 2.
    rules.noticeFrame = options.noticeForm.size() - 2;
    // Still set from the last stop or cancel; it has to be cleared before the new worker starts.
    stopFlag = false;
    running = true;
    const int g = generation;
    thread = QThread::create([this, g, rules, descriptor = fd] {
        SessionLogIndexer indexer(descriptor, rules);
        const bool ok = indexer.run(
                [this] {
                    return stopFlag.load(std::memory_order_relaxed)
                           || QThread::currentThread()->isInterruptionRequested();
                },
                [this, g](IndexBlock &&block) {
                    auto shared = std::make_shared<IndexBlock>(std::move(block));
                    // Queued calls arrive in the order they were posted, so every block is handled
                    // before onRunEnded().
                    QMetaObject::invokeMethod(
                            this, [this, g, shared] { onBlock(g, *shared); }, Qt::QueuedConnection);
                });
        const QString message = QString::fromLocal8Bit(indexer.errorString());
        QMetaObject::invokeMethod(
                this, [this, g, ok, message] { onRunEnded(g, ok, message); }, Qt::QueuedConnection);
    });
    thread->start();
    emit progressed();
    return true;
}

void SessionLogIndex::cancel()
{
    if (!running)
        return;
    // Only asks the worker to stop. Blocks already queued are still taken in, and running stays
    // true until onRunEnded().
    stopFlag = true;
}

void SessionLogIndex::onBlock(int g, IndexBlock &block)
{
    if (g != generation)
        return;
    // Read by scan() on another thread: written once, before the first line.
    if (sessionLog != block.sessionLog)
        sessionLog = block.sessionLog;
    bytesDone = block.bytesDone;
    const qint64 before = total;
    bool restart = false;
    if (block.clearedAt >= 0) {
        restart = true;
        // Entries before the clear keep their place but are no longer shown. With 1000 entries so
        // far, a block of 50 and clearedAt 20, base becomes 1020, total 1050, and 30 lines are
        // shown.
        base = before + block.clearedAt;
        headingShown = false;
        longList.clear();
    }
    for (const quint64 entry : block.entries) {
        const qint64 page = total >> pageBits;
        if (page >= maxPages)
            break; // beyond four thousand million lines the index stops growing
        if (qint64(pages.size()) <= page)
            pages.push_back(std::make_unique<quint64[]>(size_t(pageSize)));
        pages[size_t(page)][size_t(total & (pageSize - 1))] = entry;
        ++total;
    }
    // Released after the entries are stored, so a scan() that acquires this count finds each entry
    // below it written.
    published.store(total, std::memory_order_release);
    const qint64 shift = (headingShown ? 1 : 0) - base;
    for (const LongLine &longLine : block.longLines) {
        // Leaves out long lines whose entries no longer fitted into the index.
        if (before + longLine.line < total)
            longList.push_back({before + longLine.line + shift, longLine.length});
    }
    if (block.atEnd)
        complete = true;
    // Sent in place of grew(), though the block may also bring lines after the clear, so a
    // receiver has to read lineCount() here too.
    if (restart)
        emit restarted();
    if (!block.entries.empty() && !restart)
        emit grew();
    emit progressed();
}

void SessionLogIndex::onRunEnded(int g, bool ok, const QString &message)
{
    if (g != generation)
        return;
    running = false;
    // The block that reaches the end has set complete by now; without it the run was stopped or
    // failed, and both count as cancelled.
    cancelled = !complete;
    if (!ok)
        emit readFailed(tr("Cannot read %1: %2").arg(path, message));
    emit progressed();
    emit finished();
}

qint64 SessionLogIndex::indexBytes() const
{
    // Counts pages at full size, 512 KiB each, however few entries the last one holds.
    return qint64(pages.size()) * pageSize * qint64(sizeof(quint64))
           + qint64(pages.capacity() * sizeof(pages[0]));
}

qint64 SessionLogIndex::lineCount() const
{
    return (headingShown ? 1 : 0) + total - base;
}

quint64 SessionLogIndex::entryAt(qint64 absolute) const
{
    // No bounds check: absolute has to be below the count of entries. Entry 70000 is in page 1, at
    // place 70000 - 65536 = 4464.
    return pages[size_t(absolute >> pageBits)][size_t(absolute & (pageSize - 1))];
}

qint64 SessionLogIndex::absoluteOf(qint64 index) const
{
    // The heading takes index 0 and moves the entries up by one, so index 1 is the entry at base.
    if (headingShown.load())
        return index == 0 ? -1 : base + index - 1;
    return base + index;
}

StoredLine SessionLogIndex::line(qint64 index) const
{
    const qint64 absolute = absoluteOf(index);
    if (absolute < 0)
        return options.heading;
    // Each entry has one fixed slot, its number modulo 256, so entries 44 and 300 replace each
    // other. Keys are absolute, which keeps cached rows right after a clear moves base.
    CachedRow &row = cache[size_t(absolute) % cache.size()];
    if (row.absolute == absolute)
        return row.line;
    StoredLine result;
    if (absolute < total && fd >= 0) {
        // Kept between calls, so neighbouring rows usually come from one read. This and the cache
        // change without a lock, so line() belongs to one thread.
        if (!rowWindow)
            rowWindow = std::make_unique<RecordWindow>();
        RecordWindow &window = *rowWindow;
        const quint64 entry = entryAt(absolute);
        readPiece(fd,
                  sessionLog,
                  window,
                  IndexBlock::offsetOf(entry),
                  IndexBlock::pieceOf(entry),
                  false,
                  [&](const RecordDecoder::Item &item) {
                      result.timeOfDay = item.timeOfDay;
                      switch (item.kind) {
                      case RecordDecoder::Item::Notice:
                          result.text = options.noticeForm.arg(item.textString());
                          // Shown as the live view shows its markers: a TRACEWELL tag line.
                          result.tag = QStringLiteral("TRACEWELL");
                          break;
                      case RecordDecoder::Item::Sent:
                          result.text = item.textString();
                          result.kind = LineKind::Sent;
                          break;
                      default:
                          result.text = item.textString();
                          result.tag = item.tagString();
                          break;
                      }
                  });
    }
    // Kept even if nothing could be read, so index has to be below lineCount() when line() is
    // called.
    row.absolute = absolute;
    row.line = result;
    return result;
}

void SessionLogIndex::scan(
        qint64 from,
        qint64 to,
        bool backward,
        const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit) const
{
    // A window of its own, because scan() may run on another thread while line() uses rowWindow.
    RecordWindow window;
    // Splits the form around its placeholder once, before the loop: "[%1]" gives "[" and "]".
    const QByteArray noticeHead = options.noticeForm.section(QStringLiteral("%1"), 0, 0).toUtf8();
    const QByteArray noticeTail = options.noticeForm.section(QStringLiteral("%1"), 1).toUtf8();
    const qint64 step = backward ? -1 : 1;
    // The range includes from but not to; going backward it starts at to - 1 and ends with from.
    for (qint64 index = backward ? to - 1 : from; backward ? index >= from : index < to;
         index += step) {
        // Worked out anew at each step, as base and the heading can change while the scan runs.
        const qint64 absolute = absoluteOf(index);
        if (absolute < 0) {
            if (!visit(index, options.heading.timeOfDay, headingUtf8))
                return;
            continue;
        }
        // A clear found meanwhile moved the lines on: the count this scan was given is past.
        if (absolute >= published.load(std::memory_order_acquire))
            return;
        const quint64 entry = entryAt(absolute);
        bool goOn = true;
        const bool found = readPiece(fd,
                                     sessionLog,
                                     window,
                                     IndexBlock::offsetOf(entry),
                                     IndexBlock::pieceOf(entry),
                                     backward,
                                     [&](const RecordDecoder::Item &item) {
                                         if (item.kind == RecordDecoder::Item::Notice) {
                                             const QByteArray text
                                                     = noticeHead + item.utf8() + noticeTail;
                                             // The text lives only during this call, so visit has
                                             // to copy what it wants to keep.
                                             goOn = visit(index, item.timeOfDay, text);
                                         } else if (item.decoded) {
                                             goOn = visit(index, item.timeOfDay, item.utf8());
                                         } else {
                                             goOn = visit(index, item.timeOfDay, item.bytes);
                                         }
                                     });
        // A line that cannot be read is still reported, with time -1 and no text, so visit gets a
        // call for its index too.
        if (!found)
            goOn = visit(index, -1, QByteArrayView());
        if (!goOn)
            return;
    }
}
