#pragma once

#include "linesource.h"

#include <vector>

// The rows of a line source as the raw view's pane draws them: one per line, and a line longer
// than a row in several rows. Only the long lines take room; a row is found by a binary search
// over them.
class RowMap
{
public:
    // Where a row is: its line and which piece of a row's length of the line's text it shows.
    struct Place
    {
        qint64 line = 0;
        qsizetype piece = 0;
    };

    void clear();
    // Takes in the lines below lineCount, with the long ones of those listed.
    void extend(qint64 lineCount, const std::vector<LongLine> &longLines, qsizetype rowLength);

    qint64 rowCount() const { return rows; }
    qint64 lineCount() const { return lines; }
    Place placeOf(qint64 row) const;
    qint64 firstRowOf(qint64 line) const;
    qint64 rowsOf(qint64 line) const;

private:
    struct LongRows
    {
        qint64 line = 0;
        qint64 firstRow = 0;
        qint64 rows = 1;
    };
    qint64 extraRows() const;

    std::vector<LongRows> longRows;
    qint64 lines = 0;
    qint64 rows = 0;
};
