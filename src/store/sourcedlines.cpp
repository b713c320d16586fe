/*
 * Puts a source column into each of the store's lines and, while some source is hidden, numbers
 * the remaining lines anew. setLabels() prepares the columns once, as text for line() and as UTF-8
 * for scan(). follow() fills rows with store indexes and then publishes count; scan() loads count
 * first and reads only rows below it. With every source shown, rows and count are not consulted
 * and indexes pass straight to the store.
 */
#include "sourcedlines.h"

#include "timestamp.h"

#include <algorithm>

namespace {

// A decoding's row begins with an indent as wide as a stamp: the column comes after it, under
// the column of the line decoded.
bool isIndentedDecoding(LineKind kind, QStringView text)
{
    // The size test has to come first: first() requires that many characters to exist.
    return kind == LineKind::Decoded && text.size() >= shownStampLength
           && text.first(shownStampLength).count(u' ') == shownStampLength;
}

bool isIndentedDecoding(LineKind kind, QByteArrayView text)
{
    return kind == LineKind::Decoded && text.size() >= shownStampLength
           && text.first(shownStampLength).count(' ') == shownStampLength;
}

} // namespace

SourcedLines::SourcedLines(const LineStore &lines)
    : store(lines)
{
    setLabels({});
}

void SourcedLines::setLabels(const SourceLabels &labels)
{
    width = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(labels.size(), LineStore::maxSources); ++i)
        width = std::max(width, std::min(labels.at(i).name.size(), maxName));
    // Every column gets the same size, width + gap. With the names "COM1" and "Temperature" (11
    // characters) width is 10: the second becomes "Temperatu…" and the first is padded to 12 with
    // eight spaces.
    for (int i = 0; i < LineStore::maxSources; ++i) {
        QString name = i < labels.size() ? labels.at(i).name : QString();
        if (name.size() > width)
            name = name.left(width - 1) + QStringLiteral("…");
        columns[size_t(i)] = name.leftJustified(width + gap);
        columnBytes[size_t(i)] = columns[size_t(i)].toUtf8();
    }
    blank = QString(width + gap, u' ');
    blankBytes = blank.toUtf8();
}

const QString &SourcedLines::columnOf(LineKind kind, int source) const
{
    return isProgramLine(kind) ? blank : columns[size_t(source)];
}

void SourcedLines::setShown(unsigned sources)
{
    // Bits beyond the known sources are dropped. The rows depend on the mask, so it is set before
    // they are discarded and rebuilt.
    shown = sources & allSources;
    reset();
    follow();
}

void SourcedLines::reset()
{
    generation = store.clears();
    // The pages of rows stay allocated; follow() overwrites them from row 0.
    count.store(0, std::memory_order_relaxed);
    examined = 0;
    decodedShown = 0;
    longShown.clear();
    longExamined = 0;
}

void SourcedLines::follow()
{
    if (!filters())
        return;
    if (generation != store.clears())
        reset();
    const qint64 total = store.lineCount();
    const std::vector<LongLine> &longs = store.longLines();
    qint64 next = count.load(std::memory_order_relaxed);
    for (; examined < total; ++examined) {
        const LineKind kind = store.kind(examined);
        const bool isLong = longExamined < longs.size() && longs[longExamined].line == examined;
        // The long-line entry is consumed before the line can be skipped as hidden; otherwise the
        // comparison would stay on that entry and miss every later long line.
        if (isLong)
            ++longExamined;
        if (!shownLine(kind, store.source(examined)))
            continue;
        if (!rows.reserve(next))
            break;
        rows[next] = examined;
        if (isLong)
            longShown.push_back({next, longs[longExamined - 1].length});
        decodedShown += kind == LineKind::Decoded ? 1 : 0;
        ++next;
    }
    // Release pairs with the acquire in scan(): a reader that sees the new count also sees the
    // rows written before it.
    count.store(next, std::memory_order_release);
}

qint64 SourcedLines::lineCount() const
{
    return filters() ? count.load(std::memory_order_relaxed) : store.lineCount();
}

const std::vector<LongLine> &SourcedLines::longLines() const
{
    return filters() ? longShown : store.longLines();
}

StoredLine SourcedLines::line(qint64 index) const
{
    if (index < 0 || index >= lineCount())
        return StoredLine();
    StoredLine line = store.line(storeLine(index));
    const QString &column = columnOf(line.kind, line.source);
    // The column goes after a decoding's indent, so that the indent still lines up with the stamp;
    // in other lines it leads the text.
    line.columnAt = isIndentedDecoding(line.kind, line.text) ? shownStampLength : 0;
    line.column = column.size();
    line.text.insert(line.columnAt, column);
    return line;
}

void SourcedLines::scan(
        qint64 from,
        qint64 to,
        bool backward,
        const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit) const
{
    from = std::max<qint64>(from, 0);
    QByteArray shownText;
    const auto composed = [&](LineKind kind, int source, QByteArrayView text) {
        const QByteArray &column = isProgramLine(kind) ? blankBytes : columnBytes[size_t(source)];
        const qsizetype at = isIndentedDecoding(kind, text) ? shownStampLength : 0;
        // One buffer serves the whole scan, so the view handed to visit is good only until the
        // next line is composed.
        shownText.resize(0);
        shownText.append(text.first(at)).append(column).append(text.sliced(at));
        return QByteArrayView(shownText);
    };
    if (!filters()) {
        store.scanEntries(
                from,
                to,
                backward,
                [&](qint64 index, int time, LineKind kind, int source, QByteArrayView text) {
                    return visit(index, time, composed(kind, source, text));
                });
        return;
    }
    to = std::min(to, count.load(std::memory_order_acquire));
    if (from >= to)
        return;
    // The store's lines between the first and the last asked for, those hidden passed over.
    qint64 index = backward ? to - 1 : from;
    store.scanEntries(rows[from],
                      rows[to - 1] + 1,
                      backward,
                      [&](qint64, int time, LineKind kind, int source, QByteArrayView text) {
                          if (!shownLine(kind, source))
                              return true;
                          // Only shown lines move the number, which keeps it in step with rows in
                          // both directions.
                          const qint64 at = backward ? index-- : index++;
                          return visit(at, time, composed(kind, source, text));
                      });
}
