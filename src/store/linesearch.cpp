/*
 * Finds the next match and counts all of them across a LineSource, on the caller's thread through
 * the static find() and count() or on a search thread through start(). Walk does the reading for
 * find(): onLine() handles the line of the current hit, inRange() the lines before and after it.
 * start() queues run() on the search thread, which posts its results back to the object's own
 * thread. The counter current tells a live search from a superseded one, stopRequested breaks off
 * a scan, and reading lets cancel() wait until the source is free.
 */
#include "linesearch.h"

#include "linematcher.h"
#include "threadstop.h"
#include "timestamp.h"

#include <QThread>

namespace {

static_assert(LineMatcher::stampLength == shownStampLength);

// Lines visited between two looks at the cancel flag.
constexpr qint64 cancelStride = 4096;

// A null flag means the search cannot be cancelled.
bool cancelled(const std::atomic_bool *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Walks the lines of a source with one matcher, looking at the cancel flag now and then.
class Walk
{
public:
    Walk(const LineSource &lineSource, const LineMatcher &lineMatcher, const std::atomic_bool *flag)
        : source(lineSource)
        , matcher(lineMatcher)
        , cancel(flag)
    {}

    // On one line: going forward the first match that starts after limit, going backward the
    // last that starts before it.
    SearchHit onLine(qint64 line, qsizetype limit, bool backward) const
    {
        SearchHit hit;
        source.scan(line, line + 1, false, [&](qint64, int timeOfDay, QByteArrayView text) {
            matcher.forEach(timeOfDay, text, [&](qsizetype start) {
                // With matches at 2, 5 and 9 and a limit of 5, forward skips 2 and 5 and stops at
                // 9; backward keeps 2 and stops at 5.
                if (backward ? start >= limit : start <= limit)
                    return !backward;
                hit = {line, start, matcher.length()};
                return backward;
            });
            return false;
        });
        return hit;
    }

    // The first match of lines [from, to) going forward, the last going backward.
    SearchHit inRange(qint64 from, qint64 to, bool backward)
    {
        SearchHit hit;
        if (from >= to || stopped)
            return hit;
        qint64 visited = 0;
        source.scan(from, to, backward, [&](qint64 line, int timeOfDay, QByteArrayView text) {
            if (++visited % cancelStride == 0 && cancelled(cancel)) {
                stopped = true;
                return false;
            }
            matcher.forEach(timeOfDay, text, [&](qsizetype start) {
                hit = {line, start, matcher.length()};
                // Matches come left to right even when lines come last to first, so backward must
                // go on to the line's last one.
                return backward;
            });
            return !hit.isValid();
        });
        return hit;
    }

    // Set once a scan is broken off; later ranges then return at once and find() gives no hit.
    bool stopped = false;

private:
    const LineSource &source;
    const LineMatcher &matcher;
    const std::atomic_bool *cancel;
};

} // namespace

LineSearch::LineSearch(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SearchHit>();
}

LineSearch::~LineSearch()
{
    // Frees the search thread from a long scan before it is asked to quit.
    cancel();
    if (thread) {
        ThreadStop::stop(
                thread, worker, [] { QThread::currentThread()->quit(); }, "line search");
    }
}

SearchHit LineSearch::find(const LineSource &source,
                           qint64 lineCount,
                           const QString &needle,
                           const SearchHit &from,
                           bool backward,
                           const std::atomic_bool *cancel)
{
    const LineMatcher matcher(needle);
    if (matcher.isEmpty() || lineCount <= 0)
        return {};
    Walk walk(source, matcher, cancel);
    SearchHit hit;
    const qint64 line = from.line;
    if (line < 0 || line >= lineCount) {
        hit = walk.inRange(0, lineCount, backward);
    } else if (!backward) {
        hit = walk.onLine(line, from.start, false);
        if (!hit.isValid())
            hit = walk.inRange(line + 1, lineCount, false);
        if (!hit.isValid())
            hit = walk.inRange(0, line, false);
        // The wrap ends on the starting line without a limit, which takes in the matches up to and
        // including from itself: a sole match is found again.
        if (!hit.isValid() && !walk.stopped)
            hit = walk.onLine(line, -1, false);
    } else {
        hit = walk.onLine(line, from.start, true);
        if (!hit.isValid())
            hit = walk.inRange(0, line, true);
        if (!hit.isValid())
            hit = walk.inRange(line + 1, lineCount, true);
        if (!hit.isValid() && !walk.stopped)
            hit = walk.onLine(line, std::numeric_limits<qsizetype>::max(), true);
    }
    return walk.stopped ? SearchHit{} : hit;
}

SearchCount LineSearch::count(const LineSource &source,
                              qint64 lineCount,
                              const QString &needle,
                              const SearchHit &hit,
                              const std::atomic_bool *cancel)
{
    SearchCount result;
    const LineMatcher matcher(needle);
    if (matcher.isEmpty() || lineCount <= 0)
        return result;
    qint64 visited = 0;
    source.scan(0, lineCount, false, [&](qint64 line, int timeOfDay, QByteArrayView text) {
        if (++visited % cancelStride == 0 && cancelled(cancel))
            return false;
        matcher.forEach(timeOfDay, text, [&](qsizetype start) {
            ++result.total;
            // For "aa" in "aaaa" the matches start at 0, 1 and 2, so a hit at 1 gets ordinal 2 of
            // 3.
            if (line == hit.line && start == hit.start)
                result.ordinal = result.total;
            return true;
        });
        return true;
    });
    return result;
}

void LineSearch::start(const LineSource *source,
                       qint64 lineCount,
                       const QString &needle,
                       const SearchHit &from,
                       bool backward)
{
    cancel();
    if (!thread) {
        thread = new QThread(this);
        thread->setObjectName(QStringLiteral("line search"));
        // A bare object living on the search thread; calls queued to it run there.
        worker = new QObject;
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
    }
    // Lowered only after cancel(): no search is reading now, and one still queued carries an older
    // id, so this cannot revive it.
    stopRequested = false;
    const quint64 id = current.load();
    QMetaObject::invokeMethod(
            worker,
            [this, id, source, lineCount, needle, from, backward] {
                run(id, source, lineCount, needle, from, backward);
            },
            Qt::QueuedConnection);
}

void LineSearch::cancel()
{
    stopRequested = true;
    // A search that has not yet looked at current sees the new value and reads nothing; one that
    // has is reading, and is waited for.
    ++current;
    // run() raises reading before it loads current, while this moves current before it loads
    // reading; in this order at least one side sees the other.
    while (reading.load())
        reading.wait(true);
}

void LineSearch::run(quint64 id,
                     const LineSource *source,
                     qint64 lineCount,
                     const QString &needle,
                     const SearchHit &from,
                     bool backward)
{
    reading = true;
    const auto done = [this] {
        reading = false;
        reading.notify_all();
    };
    if (current.load() != id)
        return done();
    const SearchHit hit = find(*source, lineCount, needle, from, backward, &stopRequested);
    const auto report = [this, id](auto signal) {
        QMetaObject::invokeMethod(
                this,
                [this, id, signal] {
                    // Checked again on the object's thread, since a cancel() may have come after
                    // the result was posted.
                    if (current.load() == id)
                        signal(this);
                },
                Qt::QueuedConnection);
    };
    // A cancelled find() returns an empty hit, which must not be reported as no match.
    if (stopRequested.load())
        return done();
    report([needle, hit](LineSearch *search) { emit search->found(needle, hit); });
    const SearchCount place = hit.isValid() ? count(*source, lineCount, needle, hit, &stopRequested)
                                            : SearchCount{};
    if (!stopRequested.load()) {
        report([needle, place](LineSearch *search) {
            emit search->counted(needle, place.ordinal, place.total);
        });
    }
    done();
}
