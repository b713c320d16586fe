#include "plotgraphs.h"

#include "columnbands.h"

#include <qcustomplot.h>

#include <QFontMetrics>

#include <cmath>

namespace {

// Turns a column summary into the line to draw: per column a stroke between its extremes, begun
// at the one nearer to where the line stands, since long strokes between columns are what drawing
// costs. The result is left in keys and highs.
void zigzag(QVector<double> &keys, const QVector<double> &lows, QVector<double> &highs)
{
    QVector<double> outKeys;
    QVector<double> outValues;
    outKeys.reserve(keys.size() * 2);
    outValues.reserve(keys.size() * 2);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        double a = lows[i];
        double b = highs[i];
        if (!outValues.isEmpty() && std::abs(outValues.last() - b) < std::abs(outValues.last() - a))
            std::swap(a, b);
        outKeys.append(keys[i]);
        outValues.append(a);
        if (b != a) {
            outKeys.append(keys[i]);
            outValues.append(b);
        }
    }
    keys = std::move(outKeys);
    highs = std::move(outValues);
}

// A value as a graph may draw it on the axis: within the magnitude QCustomPlot handles, and
// within a thousand axis heights of the range, so no pixel coordinate becomes huge.
double drawable(const QCPAxis *axis, double value)
{
    const QCPRange range = axis->range();
    const double reach = 1000 * range.size();
    return qBound(range.lower - reach,
                  qBound(-PlotGraphs::valueLimit, value, PlotGraphs::valueLimit),
                  range.upper + reach);
}

void makeDrawable(const QCPAxis *axis, QVector<double> &values)
{
    for (double &value : values)
        value = drawable(axis, value);
}

} // namespace

PlotGraphs::PlotGraphs(QCustomPlot *customPlot, const SeriesStore &series, QObject *parent)
    : QObject(parent)
    , plot(customPlot)
    , store(series)
    , bands(new ColumnBands(customPlot))
{}

void PlotGraphs::add(const SeriesStore::Key &key, const QColor &colour, bool right)
{
    Shown entry;
    entry.key = key;
    entry.index = store.indexOf(key.source, key.tag, key.field);
    entry.graph = plot->addGraph(plot->xAxis, right ? plot->yAxis2 : plot->yAxis);
    entry.graph->setName(store.seriesName(key));
    entry.graph->setPen(QPen(colour, 1));
    entry.graph->setAdaptiveSampling(true);
    shown.append(entry);
}

void PlotGraphs::remove(const SeriesStore::Key &key)
{
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].key == key) {
            bands->removeBand(shown[i].graph);
            plot->removeGraph(shown[i].graph);
            shown.removeAt(i);
            return;
        }
    }
}

void PlotGraphs::setRightAxis(const SeriesStore::Key &key, bool right)
{
    if (Shown *entry = find(key))
        entry->graph->setValueAxis(right ? plot->yAxis2 : plot->yAxis);
}

PlotGraphs::Shown *PlotGraphs::find(const SeriesStore::Key &key)
{
    for (Shown &entry : shown) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

QStringList PlotGraphs::names() const
{
    QStringList list;
    for (const Shown &entry : shown)
        list.append(store.seriesName(entry.key));
    return list;
}

void PlotGraphs::sync()
{
    for (; synced < store.count(); ++synced) {
        if (Shown *entry = find(store.key(synced)))
            entry->index = synced;
    }
}

void PlotGraphs::clear()
{
    synced = 0;
    for (Shown &entry : shown) {
        entry.index = -1;
        entry.raw = false;
        entry.graph->data()->clear();
        bands->removeBand(entry.graph);
    }
}

void PlotGraphs::restart()
{
    for (Shown &entry : shown)
        entry.raw = false;
}

std::optional<double> PlotGraphs::oldestTime() const
{
    std::optional<double> oldest;
    for (const Shown &entry : shown) {
        if (entry.index < 0 || store.series(entry.index).isEmpty())
            continue;
        const double first = store.series(entry.index).time(0);
        oldest = oldest ? qMin(*oldest, first) : first;
    }
    return oldest;
}

void PlotGraphs::draw(double lower, double upper, bool incremental, int width)
{
    QVector<double> keys;
    QVector<double> lows;
    QVector<double> highs;
    for (Shown &entry : shown) {
        if (entry.index < 0) {
            entry.graph->data()->clear();
            bands->removeBand(entry.graph);
            continue;
        }
        const QCPAxis *axis = entry.graph->valueAxis();
        const PointSeries &points = store.series(entry.index);
        const qsizetype first = points.lowerBound(lower);
        const qsizetype inView = points.upperBound(upper) - first;
        entry.graph->setAntialiased(inView < width / 2);
        if (inView > width) {
            // More points than pixel columns: each column's smallest and largest value, drawn
            // as bars, which costs what the width costs and shows every extreme.
            entry.graph->data()->clear();
            entry.raw = false;
            if (incremental) {
                entry.summary.update(points, lower, upper, width);
                bands->setBand(entry.graph,
                               entry.summary.keys(),
                               entry.summary.lows(),
                               entry.summary.highs());
                continue;
            }
            points.summarize(lower, upper, width, keys, lows, highs);
            bands->setBand(entry.graph, keys, lows, highs);
            continue;
        }
        bands->removeBand(entry.graph);
        if (!incremental) {
            points.summarize(lower, upper, width, keys, lows, highs);
            zigzag(keys, lows, highs);
            makeDrawable(axis, highs);
            entry.graph->setData(keys, highs, true);
            entry.raw = false;
            continue;
        }
        // Following the newest seconds: the graph takes the new points and drops those that
        // left the window, so each frame costs what arrived, not what is shown.
        const qsizetype from = qMax<qsizetype>(0, first - 1);
        qsizetype start = from;
        if (entry.raw && entry.fed >= points.droppedCount()) {
            start = qMax(from, qsizetype(entry.fed - points.droppedCount()));
        } else {
            entry.graph->data()->clear();
        }
        keys.resize(points.size() - start);
        highs.resize(keys.size());
        for (qsizetype i = start; i < points.size(); ++i) {
            keys[i - start] = points.time(i);
            highs[i - start] = drawable(axis, points.value(i));
        }
        entry.graph->addData(keys, highs, true);
        entry.graph->data()->removeBefore(points.isEmpty() ? lower : points.time(from));
        // The points in the window lie within the axis range, which is made from them; the one
        // before the window, left over from earlier frames, is held to the range as it is now.
        if (from < first && !entry.graph->data()->isEmpty())
            entry.graph->data()->begin()->value = drawable(axis, points.value(from));
        entry.fed = points.appended();
        entry.raw = true;
    }
}

void PlotGraphs::rescaleValueAxes(double lower, double upper)
{
    for (QCPAxis *axis : {plot->yAxis, plot->yAxis2}) {
        bool any = false;
        double min = 0;
        double max = 0;
        for (const Shown &entry : shown) {
            if (entry.index < 0 || entry.graph->valueAxis() != axis)
                continue;
            const PointSeries &points = store.series(entry.index);
            const PointSeries::Extent e
                    = points.extent(points.lowerBound(lower), points.upperBound(upper));
            if (e.minAt < 0)
                continue;
            min = any ? qMin(min, e.min) : e.min;
            max = any ? qMax(max, e.max) : e.max;
            any = true;
        }
        if (!any)
            continue;
        min = qBound(-valueLimit, min, valueLimit);
        max = qBound(-valueLimit, max, valueLimit);
        // Halves first: the difference of two huge values of opposite sign overflows.
        const double magnitude = qMax(std::abs(min), std::abs(max));
        const double margin = max > min ? qMax((max / 2 - min / 2) * 0.1, magnitude * 1e-9)
                                        : qMax(magnitude * 0.05, 0.5);
        if (QCPRange::validRange(min - margin, max + margin))
            axis->setRange(min - margin, max + margin);
    }
}

QStringList PlotGraphs::valuesAt(double time) const
{
    QStringList values;
    for (const Shown &entry : shown) {
        if (entry.index < 0 || store.series(entry.index).isEmpty())
            continue;
        const PointSeries &points = store.series(entry.index);
        qsizetype i = qMin(points.lowerBound(time), points.size() - 1);
        if (i > 0 && time - points.time(i - 1) < points.time(i) - time)
            --i;
        values.append(QStringLiteral("%1 = %2").arg(store.seriesName(entry.key),
                                                    QString::number(points.value(i), 'g', 10)));
    }
    return values;
}

void PlotGraphs::updateAxisTitles()
{
    for (QCPAxis *axis : {plot->yAxis, plot->yAxis2}) {
        QStringList names;
        for (const Shown &entry : std::as_const(shown)) {
            if (entry.graph->valueAxis() == axis)
                names.append(store.seriesName(entry.key));
        }
        // As many names as the axis is long, then the number of those left out; a single name
        // too long for it is elided.
        const int room = qMax(1, axis->axisRect()->height());
        const QFontMetrics metrics(axis->labelFont());
        QString title;
        for (qsizetype i = 0; i < names.size(); ++i) {
            QString candidate = names.mid(0, i + 1).join(QStringLiteral(", "));
            if (i + 1 < names.size())
                candidate += tr(", %1 more").arg(names.size() - i - 1);
            if (i > 0 && metrics.horizontalAdvance(candidate) > room)
                break;
            title = candidate;
        }
        title = metrics.elidedText(title, Qt::ElideRight, room);
        if (axis->label() != title)
            axis->setLabel(title);
        if (axis == plot->yAxis2)
            axis->setVisible(!names.isEmpty());
    }
    for (const Shown &entry : std::as_const(shown)) {
        const QString name = store.seriesName(entry.key);
        // The legend tells which series belong to the right axis.
        entry.graph->setName(
                entry.graph->valueAxis() == plot->yAxis2 ? tr("%1 (right axis)").arg(name) : name);
    }
}
