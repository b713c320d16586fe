/*
 * Reduces a series to the extremes of each grid column, reusing columns from the previous call
 * where it can. update() discards columns that left the view, decides whether the rest still hold,
 * recomputes from the last covered column onward, then rebuilds the three parallel output vectors.
 */
#include "columnsummary.h"

#include "pointseries.h"

#include <algorithm>
#include <cmath>

void ColumnSummary::reset()
{
    // A real column width is above 0, so the next update() finds a mismatch and starts over.
    width = 0;
    coveredTo = coveredFrom - 1;
    stored.clear();
}

void ColumnSummary::update(const PointSeries &points, double lower, double upper, int columns)
{
    outKeys.clear();
    outLows.clear();
    outHighs.clear();
    if (points.isEmpty() || columns <= 0 || !(upper > lower)) {
        reset();
        return;
    }
    const double columnWidth = (upper - lower) / columns;
    // Columns are numbered from time zero, not from lower, so their bounds stay put as the range
    // slides: 10.25 to 20.25 in 20 columns gives width 0.5 and numbers 20 to 40.
    const auto low = qint64(std::floor(lower / columnWidth));
    const auto high = qint64(std::floor(upper / columnWidth));
    // Columns that left the view on the left go.
    stored.erase(stored.begin(), std::find_if(stored.begin(), stored.end(), [low](const Column &c) {
                     return c.number >= low;
                 }));
    // Points dropped from the front matter only when a column still counts them (a clear drops
    // them all).
    const bool lost = !stored.empty() && stored.front().begin < points.droppedCount();
    if (columnWidth != width || lost || low < coveredFrom || low > coveredTo) {
        stored.clear();
        width = columnWidth;
        coveredTo = low - 1;
    }
    coveredFrom = low;
    dropped = points.droppedCount();
    // The last column summarised may have grown since, so it is summarised again with those
    // that are new.
    const qint64 from = qMax(low, coveredTo);
    while (!stored.empty() && stored.back().number >= from)
        stored.pop_back();

    const qsizetype end = points.upperBound(upper);
    qsizetype begin = points.lowerBound(double(from) * width);
    for (qint64 number = from; number <= high && begin < end; ++number) {
        const qsizetype stop = qMin(end, points.lowerBoundFrom(begin, double(number + 1) * width));
        if (stop == begin)
            continue;
        const PointSeries::Extent e = points.extent(begin, stop);
        // Adding the dropped count lets begin name the same point after earlier ones are dropped.
        stored.push_back({number, dropped + quint64(begin), points.time(begin), e.min, e.max});
        begin = stop;
    }
    coveredTo = high;

    const qsizetype count = qsizetype(stored.size()) + 1;
    outKeys.reserve(count);
    outLows.reserve(count);
    outHighs.reserve(count);
    // With 100 points dropped and the first column beginning at point 140, the nearest earlier
    // point has index 39.
    if (!stored.empty() && stored.front().begin > dropped) {
        const auto before = qsizetype(stored.front().begin - dropped) - 1;
        outKeys.append(points.time(before));
        outLows.append(points.value(before));
        outHighs.append(points.value(before));
    }
    for (const Column &column : stored) {
        outKeys.append(column.key);
        outLows.append(column.low);
        outHighs.append(column.high);
    }
}
