/*
 * Plays log files back at a chosen pace while a reader in its own thread supplies the items.
 * open() checks the files and hands their descriptors to the reader; start() or seekToLine()
 * begins a reading under a new generation number, by which late chunks of an earlier one are
 * recognised. onChunkRead() gives each item a due time and queues it, and step(), driven by a
 * single-shot timer, sends what is due in batches. Two limits hold the flow back: a chunk used up
 * allows the reader one more, and step() rests while too many batches wait for batchesShown().
 */
#include "sessionreplay.h"

#include "replayfilereader.h"
#include "threadstop.h"
#include "timestamp.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A running replay looks at least this often whether something is due.
constexpr int maxWaitMs = 50;

// An estimate of the memory an item takes, at two bytes per character: a 100-character line with a
// 12-character stamp adds 224 bytes to the fixed part.
qint64 sizeOf(const ReplayItem &item)
{
    const ReceivePipeline::Event &e = item.event;
    return qint64(sizeof(ReplayItem) + sizeof(qint64))
           + 2
                     * qint64(e.line.size() + e.tag.size() + e.value.size() + item.notice.size()
                              + item.stamp.size());
}

} // namespace

SessionReplay::SessionReplay(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &SessionReplay::step);
}

SessionReplay::~SessionReplay()
{
    stopReader();
}

void SessionReplay::ensureReader()
{
    if (thread)
        return;
    thread = new QThread(this);
    // It has no parent, since an object with one cannot be moved to another thread; deleteLater on
    // finished() frees it.
    reader = new ReplayFileReader;
    reader->moveToThread(thread);
    connect(thread, &QThread::finished, reader, &QObject::deleteLater);
    connect(reader, &ReplayFileReader::chunkRead, this, &SessionReplay::onChunkRead);
    connect(reader, &ReplayFileReader::linesCounted, this, &SessionReplay::onLinesCounted);
    connect(reader,
            &ReplayFileReader::readFailed,
            this,
            [this](int g, int file, const QString &message) {
                if (g == generation)
                    emit readFailed(tr("Cannot read %1: %2").arg(paths.value(file), message));
            });
    thread->start();
}

// Like the link worker's: the stop is queued behind what the reader still does, and the wait
// has a deadline. A reader reads one chunk at a time, so it is never long.
void SessionReplay::stopReader()
{
    if (!thread)
        return;
    const bool ended = ThreadStop::stop(
            thread, reader, [] { QThread::currentThread()->quit(); }, "replay reader");
    reader = nullptr;
    // A thread that did not end is left to the process's end.
    if (ended)
        delete thread;
    thread = nullptr;
}

bool SessionReplay::open(const QString &filePath)
{
    return open(QStringList{filePath});
}

bool SessionReplay::open(const QStringList &filePaths)
{
    stop();
    path = filePaths.value(0);
    paths = filePaths;
    error.clear();
    sessionLog = false;
    fileOpen = false;
    positionLine = 0;
    totalLines = 0;
    totalComplete = false;
    if (filePaths.isEmpty()) {
        error = tr("No file to replay");
        return false;
    }
    if (filePaths.size() > maxFiles) {
        error = tr("At most %1 files can be replayed together").arg(maxFiles);
        return false;
    }
    QList<int> descriptors;
    QList<QDate> fileDates;
    const auto closeAll = [&descriptors] {
        for (const int fd : std::as_const(descriptors))
            ::close(fd);
    };
    for (const QString &filePath : filePaths) {
        // Non-blocking, so that a FIFO without a writer cannot hold the window, not even when
        // it takes the place of the file between a look at the path and the open.
        const QByteArray name = QFile::encodeName(filePath);
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = tr("Cannot read %1: %2").arg(filePath, QString::fromLocal8Bit(strerror(errno)));
            closeAll();
            return false;
        }
        struct stat info = {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const bool folder = S_ISDIR(info.st_mode);
            ::close(fd);
            error = folder ? tr("Cannot read %1: it is a folder").arg(filePath)
                           : tr("%1 is not a regular file").arg(filePath);
            closeAll();
            return false;
        }
        descriptors << fd;
        // Stamps before any start marker belong to the day the file was last written.
        fileDates << QDateTime::fromSecsSinceEpoch(info.st_mtime).date();
    }
    ensureReader();
    // Calls queued to the reader run in order, so the files are set before a later
    // restartReading() asks for them.
    QMetaObject::invokeMethod(
            reader,
            [r = reader, descriptors, fileDates] { r->setFiles(descriptors, fileDates); },
            Qt::QueuedConnection);
    fileOpen = true;
    emit progressed();
    return true;
}

QString SessionReplay::displayName() const
{
    QStringList names;
    for (const QString &file : paths)
        names << QFileInfo(file).fileName();
    return names.join(QStringLiteral(" + "));
}

SourceLabels SessionReplay::labels() const
{
    SourceLabels out;
    for (qsizetype i = 0; i < paths.size(); ++i)
        out.append({QFileInfo(paths.at(i)).fileName(), defaultSourceColour(int(i))});
    return out;
}

void SessionReplay::restartReading()
{
    ++generation;
    chunks.clear();
    buffered = 0;
    readerEnded = false;
    inFlight = 0;
    positionLine = 0;
    takenDue = -1;
    lastTime = -1;
    lastSession = 0;
    dueClock = 0;
    clockBase = 0;
    wallClock.start();
    if (reader) {
        QMetaObject::invokeMethod(
                reader,
                [r = reader, g = generation] { r->restart(g, chunksAhead); },
                Qt::QueuedConnection);
    }
    emit restarted();
}

void SessionReplay::start(int speed)
{
    if (!fileOpen)
        return;
    pace = qMax(0, speed);
    running = true;
    paused = false;
    catchUpTo = -1;
    // No timer is started here: the arrival of the first chunk sets step() going.
    restartReading();
    emit progressed();
}

void SessionReplay::setSpeed(int speed)
{
    speed = qMax(0, speed);
    if (speed == pace)
        return;
    // Paced play goes on from the next item, wherever an unpaced one left it.
    clockBase = pace == 0 ? nextDue() : replayClock();
    // The clock above had to be read at the old pace: from clockBase 1000, 200 ms at pace 4 make
    // 1800, and the new pace counts on from there. Restarting wallClock keeps those 200 ms from
    // counting twice.
    wallClock.restart();
    pace = speed;
    if (running && !paused)
        timer->start(0);
    emit progressed();
}

void SessionReplay::setPaused(bool pause)
{
    if (pause == paused)
        return;
    if (pause) {
        // Read before paused is set, since replayClock() gives back the old clockBase once it is.
        clockBase = replayClock();
        paused = true;
        if (!isCatchingUp())
            timer->stop();
    } else {
        paused = false;
        wallClock.restart();
        if (running)
            timer->start(0);
    }
    emit progressed();
}

void SessionReplay::stop()
{
    const bool was = running;
    running = false;
    paused = false;
    catchUpTo = -1;
    timer->stop();
    ++generation;
    chunks.clear();
    buffered = 0;
    readerEnded = false;
    if (was)
        emit progressed();
}

bool SessionReplay::atEnd() const
{
    return readerEnded && chunks.isEmpty();
}

void SessionReplay::seekToLine(qint64 line)
{
    if (!fileOpen)
        return;
    line = qMax<qint64>(0, line);
    const bool keepPaused = paused;
    if (line < positionLine || !running) {
        running = true;
        restartReading();
        paused = keepPaused;
    }
    catchUpTo = line;
    timer->start(0);
    emit progressed();
}

void SessionReplay::batchesShown(int count)
{
    // Batches sent before a restart may be reported after it has set inFlight to 0; the count must
    // not go below that.
    inFlight = qMax(0, inFlight - count);
    // step() returns without setting the timer when too many batches are out, so it has to be
    // woken here.
    if (running)
        timer->start(0);
}

void SessionReplay::allBatchesShown()
{
    batchesShown(inFlight);
}

ReceivedLine SessionReplay::receivedLine(const ReplayItem &item)
{
    ReceivedLine line;
    line.source = item.source;
    line.time = item.time;
    line.timeOfDay = item.stamp.isEmpty() ? -1 : TimeStamp::timeOfDay(item.stamp);
    const ReceivePipeline::Event &event = item.event;
    if (!item.notice.isEmpty()) {
        line.kind = ReceivedLine::Notice;
        line.text = item.notice;
    } else if (event.kind == ReceivePipeline::Event::ClearScreen) {
        line.kind = ReceivedLine::ClearScreen;
    } else {
        line.kind = item.sent ? ReceivedLine::Sent : ReceivedLine::Line;
        line.text = event.line;
        line.tag = event.tag;
        line.value = event.value;
        line.request = event.request;
    }
    return line;
}

void SessionReplay::onChunkRead(int g, const ReplayItems &items, bool log, bool atEnd)
{
    if (g != generation)
        return;
    sessionLog = log;
    if (atEnd)
        readerEnded = true;
    if (items.isEmpty()) {
        // An empty chunk is not queued and so never dropped by dropTakenChunks(); the reader gets
        // its leave for the next one here.
        if (!atEnd)
            QMetaObject::invokeMethod(
                    reader, [r = reader, g] { r->readMore(g); }, Qt::QueuedConnection);
    } else {
        Chunk chunk;
        chunk.items = items;
        chunk.dues.reserve(items.size());
        // Due times add up the gaps between stamps and never run back: times 1000, 1500, 1200,
        // 1700 give 0, 500, 500, 1000 from a fresh start. An item without a time is due with the
        // one before it. The sums live in members, so a gap across two chunks counts too.
        for (const Item &item : items) {
            if (item.session != lastSession) {
                lastSession = item.session;
                lastTime = -1;
            }
            if (item.time >= 0) {
                if (lastTime >= 0)
                    dueClock += qMax<qint64>(0, item.time - lastTime);
                lastTime = item.time;
            }
            chunk.dues.append(dueClock);
            chunk.bytes += sizeOf(item);
        }
        buffered += chunk.bytes;
        chunks.append(std::move(chunk));
    }
    if (running && !timer->isActive())
        timer->start(0);
}

void SessionReplay::onLinesCounted(qint64 lines, bool complete)
{
    totalLines = lines;
    totalComplete = complete;
    emit progressed();
}

// Chunks all taken go, and the reader may read as many more.
void SessionReplay::dropTakenChunks()
{
    while (!chunks.isEmpty() && chunks.constFirst().head >= chunks.constFirst().items.size()) {
        buffered -= chunks.constFirst().bytes;
        chunks.removeFirst();
        if (reader && !readerEnded)
            QMetaObject::invokeMethod(
                    reader, [r = reader, g = generation] { r->readMore(g); }, Qt::QueuedConnection);
    }
}

qint64 SessionReplay::nextDue() const
{
    for (const Chunk &chunk : chunks) {
        if (chunk.head < chunk.items.size())
            return chunk.dues.at(chunk.head);
    }
    return dueClock;
}

qint64 SessionReplay::replayClock() const
{
    if (paused)
        return clockBase;
    return clockBase + wallClock.elapsed() * pace;
}

void SessionReplay::step()
{
    if (!running || (paused && !isCatchingUp()) || inFlight >= batchesInFlight)
        return;
    DisplayBatch out;
    qint64 wait = 0;
    qint64 now = replayClock();
    qsizetype chars = 0;
    while (out.size() < itemsPerStep) {
        dropTakenChunks();
        if (chunks.isEmpty())
            break;
        Chunk &chunk = chunks.first();
        const Item &next = chunk.items.at(chunk.head);
        // Only an item past the line asked for ends the seek, so the items of that line itself are
        // still sent.
        if (isCatchingUp() && next.fileLine > catchUpTo) {
            // Caught up: paced play goes on from the line reached, keeping the gap to the next.
            catchUpTo = -1;
            // With 5000 taken last, the next due at 5400 and pace 2, the wait becomes 200 ms. If
            // nothing was taken since the restart, the next item is due at once.
            clockBase = takenDue >= 0 ? takenDue : chunk.dues.at(chunk.head);
            wallClock.restart();
            now = replayClock();
            if (paused)
                break;
        }
        if (!isCatchingUp() && pace != 0) {
            const qint64 due = chunk.dues.at(chunk.head);
            if (due > now) {
                // Rounded up: 5 ms of log time at pace 2 need 3 ms, as after 2 the clock would
                // still be short.
                wait = (due - now + pace - 1) / pace;
                break;
            }
        }
        // The first item goes out whatever its length, or one longer than charsPerStep would block
        // the replay for good.
        const qsizetype size = next.event.line.size() + next.notice.size();
        if (!out.isEmpty() && chars + size > charsPerStep)
            break;
        chars += size;
        positionLine = next.fileLine;
        takenDue = chunk.dues.at(chunk.head);
        out.append(receivedLine(next));
        ++chunk.head;
    }
    // atEnd() below wants chunks empty, so a last chunk just used up has to go first.
    dropTakenChunks();
    if (!out.isEmpty()) {
        // Counted before the signal, as a receiver may call batchesShown() while it is handled.
        ++inFlight;
        emit itemsReady(out);
    }
    if (!running)
        return; // a receiver stopped the replay
    if (atEnd()) {
        running = false;
        catchUpTo = -1;
        emit progressed();
        emit finished();
        return;
    }
    if (!out.isEmpty())
        emit progressed();
    if (chunks.isEmpty())
        return; // the next chunk starts the next step
    if (paused && !isCatchingUp())
        return;
    // A wait of 3000 ms is passed in rounds of at most maxWaitMs, each reading the clock anew; it
    // is 0 when a batch was cut off by its limits.
    timer->start(int(qMin<qint64>(wait, maxWaitMs)));
}
