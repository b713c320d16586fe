#pragma once

#include <QVector>

#include <vector>

class PointSeries;

// The column summary of one series on a grid of columns fixed in time, kept from frame to frame:
// while the x axis follows the newest seconds the range only slides, so only the columns that new
// points reach are summarised again and a frame costs what arrived, not what is shown. Any other
// change (another column width, points dropped or cleared, a range that moved back) starts it
// afresh.
class ColumnSummary
{
public:
    // Brings the summary to [lower, upper] cut into the number of columns. The result holds, for
    // every column with points, the time of its first point with its smallest and largest value,
    // led by the nearest point before them, so that the band runs on to the left edge.
    void update(const PointSeries &points, double lower, double upper, int columns);
    void reset();

    const QVector<double> &keys() const { return outKeys; }
    const QVector<double> &lows() const { return outLows; }
    const QVector<double> &highs() const { return outHighs; }

private:
    struct Column
    {
        qint64 number; // on the grid: the column covers [number, number + 1) × width
        quint64 begin; // its first point, counted as PointSeries::appended() counts
        double key;
        double low;
        double high;
    };

    double width = 0;
    quint64 dropped = 0;
    qint64 coveredFrom = 0; // the grid columns summarised: [coveredFrom, coveredTo]
    qint64 coveredTo = -1;
    std::vector<Column> stored;
    QVector<double> outKeys;
    QVector<double> outLows;
    QVector<double> outHighs;
};
