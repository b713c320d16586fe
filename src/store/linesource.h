#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <vector>

// What a line of the scrollback is besides its text: the colour and the filter follow from it.
enum class LineKind : quint8 {
    // A line the target printed.
    Received,
    // A marker of the link ("link lost: ...", "disconnected").
    LinkNotice,
    // A notice of the program's own ("[TRACEWELL] ...").
    ProgramNotice,
    // A marker in place of something else ("— 12 lines not shown —").
    Marker,
    // The marker of bytes the user sent ("→ hello").
    Sent,
    // What the code addresses of the line before decode to in the firmware's ELF: a row of its
    // own under that line, no line of the target's.
    Decoded,
};

// One line as it is read back.
struct StoredLine
{
    QString text;
    // Upper case, empty for a line without a tag.
    QString tag;
    // The local time of day (milliseconds since midnight) the line was stamped with; -1 for none.
    int timeOfDay = -1;
    LineKind kind = LineKind::Received;
    // Which link the line came from (0 for the first or only one).
    int source = 0;
    // Where text holds the column of the line's source (its name, then a gap) when the sources
    // are named, and how many units it takes: before the line's own text, or after the indent
    // of a decoding. 0 and 0 without.
    qsizetype columnAt = 0;
    qsizetype column = 0;
};

// A line longer than a row: where it is and how many UTF-16 code units its text has.
struct LongLine
{
    qint64 line = 0;
    qsizetype length = 0;
};

// Numbered lines as the raw view draws them: the live scrollback or an indexed session log.
// Everything but scan() is called on the thread that owns the source.
class LineSource
{
public:
    virtual ~LineSource() = default;

    virtual qint64 lineCount() const = 0;
    virtual StoredLine line(qint64 index) const = 0;
    // Lines whose text is longer than the given number of UTF-16 code units, in order of line.
    // The owner's thread only; the list grows at its end as lines come.
    virtual const std::vector<LongLine> &longLines() const = 0;
    // The length of a line above which it is listed in longLines().
    static constexpr qsizetype longLineThreshold = 1024;

    // Hands the stamp and UTF-8 text of the lines [from, to) to visit in order (from to - 1 down to
    // from when backward), until visit returns false. Safe on one worker thread while the owner
    // appends, for lines below a line count taken before.
    virtual void scan(qint64 from,
                      qint64 to,
                      bool backward,
                      const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)>
                              &visit) const = 0;
};
