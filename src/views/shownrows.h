#pragma once

#include "linesource.h"
#include "rowmap.h"

#include <QHash>
#include <QString>

#include <tuple>
#include <utility>

// The rows of a line source as the raw view's pane shows them: the line and piece of each row,
// its text with the stamp run (or, continuing a long line, the indent), and where a place in a
// line falls among the rows. The lines read back are kept while they are likely to be drawn
// again.
class ShownRows
{
public:
    // A place in the text as shown: a line and a UTF-16 offset into its stamp run and text.
    struct Spot
    {
        qint64 line = 0;
        qsizetype offset = 0;
        bool operator==(const Spot &) const = default;
        bool operator<(const Spot &other) const
        {
            return std::tie(line, offset) < std::tie(other.line, other.offset);
        }
        bool operator>(const Spot &other) const { return other < *this; }
        bool operator<=(const Spot &other) const { return !(other < *this); }
        bool operator>=(const Spot &other) const { return !(*this < other); }
    };
    static constexpr qsizetype rowLength = LineSource::longLineThreshold;

    void setSource(const LineSource *shown);
    const LineSource *source() const { return lines; }
    // Forgets every row and every line read.
    void reset();
    // Takes in the lines the source has now; returns whether a long line came with them.
    bool takeIn();
    // Stamps as the time since the previous stamped line instead of the clock.
    void setDelta(bool shown);
    bool delta() const { return deltaShown; }

    qint64 rowCount() const { return map.rowCount(); }
    qint64 lineCount() const { return map.lineCount(); }
    qint64 lineOfRow(qint64 row) const { return map.placeOf(row).line; }
    // A row as drawn; textStart: where its text begins after the stamp run and the source's
    // column, or the indent; columnStart: where that column begins (textStart without one).
    QString row(qint64 row, qsizetype *textStart = nullptr, qsizetype *columnStart = nullptr) const;
    // A line whole as shown: stamp run and text with the break symbols.
    QString line(qint64 line) const;
    const StoredLine &stored(qint64 line) const;

    qint64 rowOf(const Spot &spot) const;
    // The column in a row's text at which spot stands, within the row's bounds.
    qsizetype columnIn(qint64 row, const Spot &spot) const;
    Spot spotOf(qint64 row, qsizetype column) const;
    // The word (letters, digits, underscores) at spot, or the one character there.
    std::pair<Spot, Spot> wordAt(const Spot &spot) const;

private:
    struct Cached
    {
        StoredLine line;
        QString shown;
        int previousTime = -1;
    };
    const Cached &cached(qint64 line) const;
    qsizetype stampLength(qint64 line) const;

    const LineSource *lines = nullptr;
    RowMap map;
    bool deltaShown = false;
    mutable QHash<qint64, Cached> cache;
};
