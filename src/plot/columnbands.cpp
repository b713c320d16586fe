#include "columnbands.h"

#include <cmath>

ColumnBands::ColumnBands(QCustomPlot *plot)
    : QCPLayerable(plot, QStringLiteral("main"))
{}

void ColumnBands::setBand(QCPGraph *graph,
                          QVector<double> keys,
                          QVector<double> lows,
                          QVector<double> highs)
{
    bands.insert(graph, Band{std::move(keys), std::move(lows), std::move(highs)});
}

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

void ColumnBands::fill(int x, int from, int to, quint32 pixel)
{
    if (x < 0 || x >= image.width())
        return;
    const int top = qMax(0, qMin(from, to));
    const int bottom = qMin(image.height() - 1, qMax(from, to));
    const qsizetype stride = image.bytesPerLine() / 4;
    auto *at = reinterpret_cast<quint32 *>(image.bits()) + top * stride + x;
    for (int y = top; y <= bottom; ++y, at += stride)
        *at = pixel;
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
        const quint32 pixel = qPremultiply(graph->pen().color().rgba());
        auto row = [&](double value) {
            return int(std::floor(valueAxis->coordToPixel(value))) - area.top();
        };
        const Band &b = band.value();
        int previousX = 0;
        double previousLow = 0;
        double previousHigh = 0;
        for (qsizetype i = 0; i < b.keys.size(); ++i) {
            const int x = int(std::floor(keyAxis->coordToPixel(b.keys[i]))) - area.left();
            double low = b.lows[i];
            double high = b.highs[i];
            if (i > 0 && x - previousX > 1) {
                // Columns apart: a line between the nearer extremes, one bar per pixel column.
                const double from = high < previousLow   ? previousLow
                                    : low > previousHigh ? previousHigh
                                                         : qBound(previousLow, low, previousHigh);
                const double to = qBound(low, from, high);
                const int y0 = row(from);
                const int y1 = row(to);
                int last = y0;
                for (int step = 1; step < x - previousX; ++step) {
                    const int y = y0 + int(std::lround(double(y1 - y0) * step / (x - previousX)));
                    fill(previousX + step, last, y, pixel);
                    last = y;
                }
            } else if (i > 0) {
                // Neighbouring columns: the bar reaches the previous one's range.
                high = qMax(high, previousLow);
                low = qMin(low, previousHigh);
            }
            previousX = x;
            previousLow = b.lows[i];
            previousHigh = b.highs[i];
            fill(x, row(low), row(high), pixel);
        }
    }
    painter->drawImage(area.topLeft(), image);
}
