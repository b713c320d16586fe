#pragma once

#include "linesource.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;

// A match of the search: a line and a span of its shown text, "[hh:mm:ss.zzz]  " and the text
// for a stamped line, the text alone for a line without a stamp; start and length count UTF-16
// code units of that shown text. line -1: no match.
struct SearchHit
{
    qint64 line = -1;
    qsizetype start = 0;
    qsizetype length = 0;

    bool isValid() const { return line >= 0; }
    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};
Q_DECLARE_METATYPE(SearchHit)

// Where a match stands among all matches: its 1-based ordinal and how many there are.
struct SearchCount
{
    qint64 ordinal = 0;
    qint64 total = 0;
};

// Case-insensitive substring search over the lines of a LineSource as the raw view shows them.
// An ASCII needle is matched byte-wise on the stored UTF-8 with ASCII case folding (so it finds
// ASCII letters of either case only); a needle with other characters is matched with Unicode
// case folding on each line decoded. Matches may overlap: the next one begins after the start of
// the one before.
//
// find() and count() run on any thread. The object runs them on a thread of its own: start()
// hands back the hit as found() and then, once every match is counted, its place as counted().
// The source must outlive the search (cancel() before destroying it); a LineStore may be
// cleared meanwhile (the search then ends on what it holds).
class LineSearch : public QObject
{
    Q_OBJECT

public:
    explicit LineSearch(QObject *parent = nullptr);
    ~LineSearch() override;

    // The next match after from, searching lines [0, lineCount): going forward the first match
    // on from's line that starts after from.start, else on a later line, wrapping once around to
    // the top and back to from's line; going backward the last match on from's line that starts
    // before from.start, else on an earlier line, wrapping to the end. from.line < 0 (or beyond
    // the lines): from the top going forward, from the end going backward. No match, an empty
    // needle or a raised cancel flag: line -1.
    static SearchHit find(const LineSource &source,
                          qint64 lineCount,
                          const QString &needle,
                          const SearchHit &from,
                          bool backward,
                          const std::atomic_bool *cancel = nullptr);
    // Every match in lines [0, lineCount), and the ordinal of the one that starts at hit (0 when
    // no match starts there). A raised cancel flag gives what was counted up to then.
    static SearchCount count(const LineSource &source,
                             qint64 lineCount,
                             const QString &needle,
                             const SearchHit &hit = {},
                             const std::atomic_bool *cancel = nullptr);

    // Searches on the search thread as find() does, then counts; a search still running is
    // cancelled first. found() and counted() come on this object's thread, for this search only.
    void start(const LineSource *source,
               qint64 lineCount,
               const QString &needle,
               const SearchHit &from,
               bool backward);
    // Ends the search that runs: returns once the search thread reads the source no more. No
    // found() or counted() of it comes afterwards.
    void cancel();

signals:
    void found(const QString &needle, const SearchHit &hit);
    void counted(const QString &needle, qint64 ordinal, qint64 total);

private:
    void run(quint64 id,
             const LineSource *source,
             qint64 lineCount,
             const QString &needle,
             const SearchHit &from,
             bool backward);

    QThread *thread = nullptr;
    QObject *worker = nullptr;
    // The search that may run; a cancel moves it on, and a search that is not the current one
    // reads nothing and reports nothing.
    std::atomic<quint64> current{0};
    // Raised while the search thread reads a source.
    std::atomic_bool reading{false};
    std::atomic_bool stopRequested{false};
};
