/*
 * Keeps one band of column extremes per graph and, when drawn, paints those of visible graphs into
 * a reused image that reaches the painter in a single call. Values pass through the graph's axes
 * and pixel() to become bounded integers, and fill() clips each bar to the image. setBand and
 * removeBand only change the stored data; neither asks for a redraw.
 */
#include "columnbands.h"

#include <cmath>

namespace {

// A pixel coordinate as an int, held where the arithmetic on it cannot overflow: a value far
// off the axis (1e308 on a range of a few volts) maps to a coordinate beyond any int, NaN too.
int pixel(double coordinate)
{
    constexpr double reach = 1 << 24;
    if (!(coordinate > -reach))
        return -int(reach);
    if (!(coordinate < reach))
        return int(reach);
    return int(std::floor(coordinate));
}

} // namespace

ColumnBands::ColumnBands(QCustomPlot *plot)
    : QCPLayerable(plot, QStringLiteral("main"))
{}

// The three vectors must be equally long, since draw() indexes lows and highs by the position in
// keys. A second call for the same graph replaces its band.
void ColumnBands::setBand(QCPGraph *graph,
                          QVector<double> keys,
                          QVector<double> lows,
                          QVector<double> highs)
{
    bands.insert(graph, Band{std::move(keys), std::move(lows), std::move(highs)});
}

// draw() dereferences the graph, so its band has to go before the graph is deleted, as
// PlotGraphs::remove does.
void ColumnBands::removeBand(QCPGraph *graph)
{
    bands.remove(graph);
}

void ColumnBands::applyDefaultAntialiasingHint(QCPPainter *painter) const
{
    painter->setAntialiasing(false);
}

QRect ColumnBands::clipRect() const
{
    return mParentPlot->axisRect()->rect();
}

// Takes the rows in either order and overwrites pixels without blending. With 100 rows, a bar from
// 120 to 150 gives top 120 and bottom 99, so the loop writes nothing.
void ColumnBands::fill(int x, int from, int to, quint32 colour)
{
    if (x < 0 || x >= image.width())
        return;
    const int top = qMax(0, qMin(from, to));
    const int bottom = qMin(image.height() - 1, qMax(from, to));
    const qsizetype stride = image.bytesPerLine() / 4;
    auto *at = reinterpret_cast<quint32 *>(image.bits()) + top * stride + x;
    for (int y = top; y <= bottom; ++y, at += stride)
        *at = colour;
}

void ColumnBands::draw(QCPPainter *painter)
{
    if (bands.isEmpty())
        return;
    const QRect area = clipRect();
    if (area.isEmpty())
        return;
    if (image.size() != area.size())
        image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (auto band = bands.cbegin(); band != bands.cend(); ++band) {
        QCPGraph *graph = band.key();
        if (!graph->visible())
            continue;
        const QCPAxis *keyAxis = graph->keyAxis();
        const QCPAxis *valueAxis = graph->valueAxis();
        const quint32 colour = qPremultiply(graph->pen().color().rgba());
        auto row = [&](double value) { return pixel(valueAxis->coordToPixel(value)) - area.top(); };
        const Band &b = band.value();
        int previousX = 0;
        double previousLow = 0;
        double previousHigh = 0;
        for (qsizetype i = 0; i < b.keys.size(); ++i) {
            const int x = pixel(keyAxis->coordToPixel(b.keys[i])) - area.left();
            double low = b.lows[i];
            double high = b.highs[i];
            if (i > 0 && x - previousX > 1) {
                // Columns apart: a line between the nearer extremes, one bar per pixel column.
                const double from = high < previousLow   ? previousLow
                                    : low > previousHigh ? previousHigh
                                                         : qBound(previousLow, low, previousHigh);
                // With 1 to 2 in the previous column and 5 to 6 here, the line runs from 2 to 5;
                // where the ranges overlap, both ends are the same value.
                const double to = qBound(low, from, high);
                const int y0 = row(from);
                const int y1 = row(to);
                // Only the columns inside the image are drawn; one far outside costs nothing.
                const int gap = x - previousX;
                const int firstStep = qMax(1, -previousX);
                const int lastStep = qMin(gap - 1, image.width() - 1 - previousX);
                // The row one step before the first visible one, so the line enters the image
                // unbroken: with previousX at -5, firstStep is 5, which is column 0.
                int last = y0 + int(std::lround(double(y1 - y0) * (firstStep - 1) / gap));
                for (int step = firstStep; step <= lastStep; ++step) {
                    const int y = y0 + int(std::lround(double(y1 - y0) * step / gap));
                    fill(previousX + step, last, y, colour);
                    last = y;
                }
            } else if (i > 0) {
                // Neighbouring columns: the bar reaches the previous one's range.
                high = qMax(high, previousLow);
                low = qMin(low, previousHigh);
            }
            previousX = x;
            // The unstretched extremes are kept, otherwise one column's stretch would carry on
            // into the next.
            previousLow = b.lows[i];
            previousHigh = b.highs[i];
            fill(x, row(low), row(high), colour);
        }
    }
    painter->drawImage(area.topLeft(), image);
}
