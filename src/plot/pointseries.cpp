/*
 * Stores points in two parallel vectors and keeps, next to them, the extremes of aligned blocks in
 * three sizes. Appending updates the last block of each size; extent() then covers a range with
 * the largest blocks that fit, and summarize() asks it for one extent per pixel column. Public
 * indices count from the oldest kept point, while vectors and blocks use absolute positions, with
 * `first` as the difference. Dropping a point just moves `first` on, until a whole step can be
 * erased from the front.
 */
#include "pointseries.h"

#include <algorithm>

namespace {

// Dropped points leave the front of the vectors in steps of this many, a whole number of large
// blocks, so the blocks stay aligned and the cost of moving the rest is spread thin.
constexpr qsizetype compactStep = 16 * PointSeries::largestBlock;

} // namespace

PointSeries::PointSeries(qsizetype limit)
    : bound(qMax<qsizetype>(1, limit))
{}

void PointSeries::append(double time, double value)
{
    // After a point at 10.0, one stamped 9.8 is stored as 10.0. The binary searches depend on this
    // order.
    if (!times.empty() && time < times.back())
        time = times.back();
    const qsizetype at = qsizetype(times.size());
    times.push_back(time);
    values.push_back(value);
    for (int level = 0; level < levels; ++level)
        note(blocks[level], blockShifts[level], at, value);
    // One point in, at most one out, so the size never passes the bound.
    if (size() > bound) {
        ++first;
        ++dropped;
        if (first >= compactStep)
            compact();
    }
}

// Takes the absolute position: with shift 3, position 11 is offset 3 in block 1. Offset 0 opens a
// block, so points must come one by one without gaps. Strict comparisons keep the first of equal
// extremes.
void PointSeries::note(std::vector<Block> &blocks, int shift, qsizetype at, double value)
{
    const auto offset = std::uint16_t(at & ((qsizetype(1) << shift) - 1));
    if (offset == 0) {
        blocks.push_back({value, value, 0, 0});
        return;
    }
    Block &block = blocks.back();
    if (value < block.min) {
        block.min = value;
        block.minAt = offset;
    }
    if (value > block.max) {
        block.max = value;
        block.maxAt = offset;
    }
}

// Needs `first` to be at least one step. The step is 65536 points, which is 8192, 1024 and 16
// whole blocks, so a position shifted right still finds its block afterwards.
void PointSeries::compact()
{
    times.erase(times.begin(), times.begin() + compactStep);
    values.erase(values.begin(), values.begin() + compactStep);
    for (int level = 0; level < levels; ++level) {
        blocks[level].erase(blocks[level].begin(),
                            blocks[level].begin() + (compactStep >> blockShifts[level]));
    }
    first -= compactStep;
}

void PointSeries::clear()
{
    // Must come before the vectors are emptied, as size() reads them. It keeps appended() from
    // falling: 80 kept and 20 dropped give 100 both before and after.
    dropped += quint64(size());
    times.clear();
    values.clear();
    for (std::vector<Block> &level : blocks)
        level.clear();
    first = 0;
}

qsizetype PointSeries::lowerBound(double time) const
{
    return qsizetype(std::lower_bound(times.begin() + first, times.end(), time) - times.begin())
           - first;
}

qsizetype PointSeries::lowerBoundFrom(qsizetype from, double time) const
{
    // The point sought lies near: gallop from the start instead of halving the whole rest, whose
    // far reaches are cache misses.
    auto low = times.begin() + first + qBound<qsizetype>(0, from, size());
    const auto last = times.end();
    qsizetype step = 1;
    // `low` stays at the start or on a point before the time. For times 0 to 9 and 5.5 sought from
    // 0 it moves to 1, then 3; the probe at 7 is late enough, so positions 3 to 7 are searched and
    // 6 is found.
    while (step < last - low && *(low + step) < time) {
        low += step;
        step *= 2;
    }
    const auto high = step < last - low ? low + step + 1 : last;
    return qsizetype(std::lower_bound(low, high, time) - times.begin()) - first;
}

qsizetype PointSeries::upperBound(double time) const
{
    return qsizetype(std::upper_bound(times.begin() + first, times.end(), time) - times.begin())
           - first;
}

void PointSeries::merge(
        Extent &extent, double min, qsizetype minAt, double max, qsizetype maxAt) const
{
    if (extent.minAt < 0) {
        extent = {min, max, minAt, maxAt};
        return;
    }
    if (min < extent.min) {
        extent.min = min;
        extent.minAt = minAt;
    }
    if (max > extent.max) {
        extent.max = max;
        extent.maxAt = maxAt;
    }
}

// Clamps the range to the kept points. With `first` at 0, [6, 80) takes points 6 and 7 singly,
// then nine blocks of 8. A block is used only if it lies wholly inside, so dropped points never
// count.
PointSeries::Extent PointSeries::extent(qsizetype from, qsizetype to) const
{
    Extent result;
    qsizetype at = first + qMax<qsizetype>(0, from);
    const qsizetype end = first + qMin(to, size());
    while (at < end) {
        // The largest aligned block that fits, else a single point.
        int level = levels - 1;
        while (level >= 0) {
            const qsizetype size = qsizetype(1) << blockShifts[level];
            if ((at & (size - 1)) == 0 && at + size <= end)
                break;
            --level;
        }
        if (level < 0) {
            const double value = values[size_t(at)];
            merge(result, value, at, value, at);
            ++at;
            continue;
        }
        const Block &block = blocks[level][size_t(at >> blockShifts[level])];
        merge(result, block.min, at + block.minAt, block.max, at + block.maxAt);
        at += qsizetype(1) << blockShifts[level];
    }
    // Back to indices from the oldest kept point; an empty range keeps its -1.
    if (result.minAt >= 0) {
        result.minAt -= first;
        result.maxAt -= first;
    }
    return result;
}

void PointSeries::summarize(double from,
                            double to,
                            int columns,
                            QVector<double> &keys,
                            QVector<double> &lows,
                            QVector<double> &highs) const
{
    keys.clear();
    lows.clear();
    highs.clear();
    // Written as a negation so that a NaN bound is refused too.
    if (isEmpty() || columns <= 0 || !(to >= from))
        return;
    auto take = [&](double key, double low, double high) {
        keys.append(key);
        lows.append(low);
        highs.append(high);
    };
    qsizetype begin = lowerBound(from);
    const qsizetype end = upperBound(to);
    if (begin > 0)
        take(time(begin - 1), value(begin - 1), value(begin - 1));
    const double width = (to - from) / columns;
    for (int column = 0; column < columns && begin < end; ++column) {
        qsizetype stop = end;
        // The last column takes all that remains, so rounding of the width loses no point near
        // `to`. If `from` equals `to`, the width is 0 and the earlier columns stay empty.
        if (column + 1 < columns) {
            stop = qMin(end, lowerBoundFrom(begin, from + width * (column + 1)));
        }
        if (stop == begin)
            continue;
        const Extent e = extent(begin, stop);
        take(time(begin), e.min, e.max);
        begin = stop;
    }
    if (end < size())
        take(time(end), value(end), value(end));
}
