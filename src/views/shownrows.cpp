/*
 * Cuts the lines of a source into rows of at most rowLength units of their own text and converts
 * between a row's columns and spots, which are offsets into the whole shown line, stamp run
 * included. The map knows which line and piece a row is; cached() supplies the line itself. After
 * setSource() or reset() the map is empty until takeIn() fills it, and takeIn() is also what
 * brings in lines added later. Reading rows needs a source that is set.
 */
#include "shownrows.h"

#include "shownlines.h"
#include "timestamp.h"

#include <algorithm>

namespace {

// Lines read back for the rows on screen, kept while they are likely to be drawn again.
constexpr qsizetype cacheLimit = 4096;

// The indent of a row continuing a line: past the stamp and the line's source column.
QString indent(qsizetype column)
{
    static const QString spaces(shownStampLength, u' ');
    return column > 0 ? QString(shownStampLength + column, u' ') : spaces;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

void ShownRows::setSource(const LineSource *shown)
{
    lines = shown;
    reset();
}

void ShownRows::reset()
{
    map.clear();
    cache.clear();
}

// True when the new lines brought rows beyond one per line. With 10 lines in 12 rows, three short
// lines give 13 in 15 and false; one line of three rows gives 11 in 15 and true.
bool ShownRows::takeIn()
{
    static const std::vector<LongLine> none;
    const qint64 extraBefore = map.rowCount() - map.lineCount();
    map.extend(lines ? lines->lineCount() : 0, lines ? lines->longLines() : none, rowLength);
    return map.rowCount() - map.lineCount() > extraBefore;
}

void ShownRows::setDelta(bool shown)
{
    if (deltaShown == shown)
        return;
    deltaShown = shown;
    // previousTime is filled in just for the delta form, so lines cached before the switch lack
    // it. The map can stay, as the stamp has no part in where a line is cut.
    cache.clear();
}

// The reference holds until a call for another line, which may empty the cache; asking again for
// the same line is a plain hit.
const ShownRows::Cached &ShownRows::cached(qint64 line) const
{
    auto found = cache.constFind(line);
    if (found != cache.cend())
        return found.value();
    if (cache.size() >= cacheLimit)
        cache.clear();
    Cached fresh;
    fresh.line = lines->line(line);
    fresh.shown = ShownLines::symbols(fresh.line.text);
    if (deltaShown && line > 0) {
        // A cached line before this one already knows the answer: its own time or, if it has no
        // stamp, the time it took over itself. That spares a scan back through the source for each
        // line drawn in order.
        const auto before = cache.constFind(line - 1);
        if (before != cache.cend())
            fresh.previousTime
                    = before->line.timeOfDay >= 0 ? before->line.timeOfDay : before->previousTime;
        else
            fresh.previousTime = ShownLines::previousTime(*lines, line);
    }
    return cache.insert(line, fresh).value();
}

const StoredLine &ShownRows::stored(qint64 line) const
{
    return cached(line).line;
}

// The offset at which the line's own text begins, after the stamp run and the source's column.
qsizetype ShownRows::stampLength(qint64 line) const
{
    const StoredLine &stored = cached(line).line;
    return (stored.timeOfDay >= 0 ? shownStampLength : 0) + stored.columnAt + stored.column;
}

QString ShownRows::line(qint64 line) const
{
    const Cached &at = cached(line);
    return ShownLines::stampRun(at.line.timeOfDay, at.previousTime, deltaShown) + at.shown;
}

QString ShownRows::row(qint64 row, qsizetype *textStart, qsizetype *columnStart) const
{
    const RowMap::Place place = map.placeOf(row);
    const Cached &at = cached(place.line);
    // The line's own text, after its source's column, is cut into the rows.
    const qsizetype lead = at.line.columnAt + at.line.column;
    const QStringView piece = QStringView(at.shown).mid(lead + place.piece * rowLength, rowLength);
    if (place.piece > 0) {
        // A continuing row has no source column: both starts are the end of the indent, which
        // leaves the column's run empty.
        const QString spaces = indent(at.line.column);
        if (textStart)
            *textStart = spaces.size();
        if (columnStart)
            *columnStart = spaces.size();
        return spaces + piece.toString();
    }
    const QString run = ShownLines::stampRun(at.line.timeOfDay, at.previousTime, deltaShown);
    if (textStart)
        *textStart = run.size() + lead;
    if (columnStart)
        *columnStart = run.size() + at.line.columnAt;
    if (lead == 0)
        return run + piece.toString();
    return run + QStringView(at.shown).first(lead).toString() + piece.toString();
}

qint64 ShownRows::rowOf(const Spot &spot) const
{
    const qsizetype intoText = std::max<qsizetype>(0, spot.offset - stampLength(spot.line));
    // Offsets before the text count as its start. With a rowLength of 1000 and a text of 2000
    // units in two rows, the end gives 2000 / 1000 = 2 and is held at piece 1, the last row.
    const qint64 piece = std::min<qint64>(map.rowsOf(spot.line) - 1, intoText / rowLength);
    return map.firstRowOf(spot.line) + piece;
}

// The spot must be on the row's line, as spot.line is not looked at. A spot on another row of that
// line gives the nearer end of this row's text, or for an earlier spot on the first row its own
// column.
qsizetype ShownRows::columnIn(qint64 row, const Spot &spot) const
{
    const RowMap::Place place = map.placeOf(row);
    const Cached &at = cached(place.line);
    const qsizetype stamp = stampLength(place.line);
    const qsizetype length = at.shown.size() - at.line.columnAt - at.line.column;
    if (place.piece == 0)
        return std::clamp<qsizetype>(spot.offset, 0, stamp + std::min(length, rowLength));
    const qsizetype begin = place.piece * rowLength;
    const qsizetype into = std::clamp<qsizetype>(
            spot.offset - stamp - begin, 0, std::min(length - begin, rowLength));
    return indent(at.line.column).size() + into;
}

ShownRows::Spot ShownRows::spotOf(qint64 row, qsizetype column) const
{
    const RowMap::Place place = map.placeOf(row);
    if (place.piece == 0)
        return {place.line, column};
    // A column within the indent stands for the first unit of the piece.
    const qsizetype spaces = indent(cached(place.line).line.column).size();
    return {place.line,
            stampLength(place.line) + place.piece * rowLength
                    + std::max<qsizetype>(0, column - spaces)};
}

std::pair<ShownRows::Spot, ShownRows::Spot> ShownRows::wordAt(const Spot &spot) const
{
    // The search runs over the whole line, so a word cut by a row's end is found in full. In
    // "foo_1 bar" offset 2 gives [0, 5), the blank at 5 gives [5, 6), and the line's end gives an
    // empty range.
    const QString shown = line(spot.line);
    qsizetype from = std::min(spot.offset, shown.size());
    qsizetype to = from;
    if (from < shown.size() && isWordChar(shown.at(from))) {
        while (from > 0 && isWordChar(shown.at(from - 1)))
            --from;
        while (to < shown.size() && isWordChar(shown.at(to)))
            ++to;
    } else if (from < shown.size()) {
        ++to;
    }
    return {{spot.line, from}, {spot.line, to}};
}
