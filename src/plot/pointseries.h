#pragma once

#include <QVector>

#include <cstdint>
#include <vector>

// The points of one plotted value in arrival order, at most a bound of them (the oldest go
// first), with min/max blocks so that any range can be summarised per pixel column in time that
// does not grow with the number of points.
class PointSeries
{
public:
    explicit PointSeries(qsizetype limit);

    // Appends one point; a time before the newest is taken as the newest, so times never fall.
    void append(double time, double value);
    void clear();

    qsizetype size() const { return qsizetype(times.size()) - first; }
    bool isEmpty() const { return size() == 0; }
    qsizetype limit() const { return bound; }
    double time(qsizetype i) const { return times[size_t(first + i)]; }
    double value(qsizetype i) const { return values[size_t(first + i)]; }
    // Points ever appended, counting those dropped since; the number of the next point.
    quint64 appended() const { return dropped + quint64(size()); }
    quint64 droppedCount() const { return dropped; }

    // The first point at or after the time, size() when there is none.
    qsizetype lowerBound(double time) const;
    // The same, searched from the point given on, for a time known to lie at or after it.
    qsizetype lowerBoundFrom(qsizetype from, double time) const;
    // The first point after the time, size() when there is none.
    qsizetype upperBound(double time) const;

    struct Extent
    {
        double min = 0;
        double max = 0;
        qsizetype minAt = -1; // first point holding the minimum; -1 for an empty range
        qsizetype maxAt = -1;
    };
    // Smallest and largest value of the points [from, to).
    Extent extent(qsizetype from, qsizetype to) const;

    // The band to draw for [from, to] spread over a number of equal columns: for every column
    // that holds points, the time of its first point with its smallest and largest value; and the
    // nearest point outside on either side, so that the band runs on to the edges.
    void summarize(double from,
                   double to,
                   int columns,
                   QVector<double> &keys,
                   QVector<double> &lows,
                   QVector<double> &highs) const;

    // The extremes of points are kept for aligned blocks of 8, 64 and 4096 points.
    static constexpr int blockShifts[] = {3, 6, 12};
    static constexpr int levels = 3;
    static constexpr qsizetype largestBlock = qsizetype(1) << blockShifts[levels - 1];

private:
    struct Block
    {
        double min;
        double max;
        std::uint16_t minAt; // offsets inside the block
        std::uint16_t maxAt;
    };

    void compact();
    static void note(std::vector<Block> &blocks, int shift, qsizetype at, double value);
    void merge(Extent &extent, double min, qsizetype minAt, double max, qsizetype maxAt) const;

    qsizetype bound;
    std::vector<double> times;
    std::vector<double> values;
    std::vector<Block> blocks[levels];
    qsizetype first = 0; // index in the vectors of point 0; those before it are dropped
    quint64 dropped = 0;
};
