/*
 * Translates between lines and the rows they are drawn in, where a long line takes several rows.
 * Only long lines are stored, in line order, each with its first row and row count; lookups take
 * the last one at or before the target and shift by the extra rows up to there. Stored entries
 * keep their row counts, so a new row length needs clear() before extend().
 */
#include "rowmap.h"

#include <algorithm>

void RowMap::clear()
{
    longRows.clear();
    lines = 0;
    rows = 0;
}

qint64 RowMap::extraRows() const
{
    if (longRows.empty())
        return 0;
    // The last entry holds the whole sum: the shift of its first row plus its own rows beyond one.
    const LongRows &last = longRows.back();
    return last.firstRow - last.line + last.rows - 1;
}

void RowMap::extend(qint64 lineCount, const std::vector<LongLine> &longLines, qsizetype rowLength)
{
    qint64 extra = extraRows();
    // Entries already taken in are skipped by count, so longLines must be the full list, sorted by
    // line.
    for (std::size_t k = longRows.size(); k < longLines.size() && longLines[k].line < lineCount;
         ++k) {
        // Rounds up: 2500 characters in rows of 1000 make 3 pieces.
        const qint64 pieces = (longLines[k].length + rowLength - 1) / rowLength;
        longRows.push_back({longLines[k].line, longLines[k].line + extra, pieces});
        extra += pieces - 1;
    }
    lines = lineCount;
    rows = lines + extra;
}

RowMap::Place RowMap::placeOf(qint64 row) const
{
    const auto after = std::upper_bound(longRows.cbegin(),
                                        longRows.cend(),
                                        row,
                                        [](qint64 r, const LongRows &l) { return r < l.firstRow; });
    if (after == longRows.cbegin())
        return {row, 0};
    const LongRows &last = *(after - 1);
    if (row < last.firstRow + last.rows)
        return {last.line, qsizetype(row - last.firstRow)};
    return {row - (last.firstRow - last.line + last.rows - 1), 0};
}

qint64 RowMap::firstRowOf(qint64 line) const
{
    const auto after = std::upper_bound(longRows.cbegin(),
                                        longRows.cend(),
                                        line,
                                        [](qint64 l, const LongRows &r) { return l < r.line; });
    if (after == longRows.cbegin())
        return line;
    const LongRows &last = *(after - 1);
    if (last.line == line)
        return last.firstRow;
    return line + (last.firstRow - last.line + last.rows - 1);
}

qint64 RowMap::rowsOf(qint64 line) const
{
    const auto found = std::lower_bound(longRows.cbegin(),
                                        longRows.cend(),
                                        line,
                                        [](const LongRows &r, qint64 l) { return r.line < l; });
    return found != longRows.cend() && found->line == line ? found->rows : 1;
}
