#pragma once

#include "columnsummary.h"
#include "seriesstore.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ColumnBands;
class QCPAxis;
class QCPGraph;
class QCustomPlot;

// The graphs of the chosen series, drawn from the store for an x range: a line through the
// points while a series has fewer of them in view than there are pixel columns, beyond that bars
// between each column's extremes, so that every extreme shows at what the width costs. While the
// axis follows the newest seconds a frame costs what arrived, not what is shown. Also the value
// axes' ranges and titles and the legend's names.
class PlotGraphs : public QObject
{
    Q_OBJECT

public:
    PlotGraphs(QCustomPlot *plot, const SeriesStore &store, QObject *parent = nullptr);

    void add(const SeriesStore::Key &key, const QColor &colour, bool rightAxis);
    void remove(const SeriesStore::Key &key);
    void setRightAxis(const SeriesStore::Key &key, bool rightAxis);
    bool isEmpty() const { return shown.isEmpty(); }
    // The name of each graph (SeriesStore::seriesName), in the order they were added.
    QStringList names() const;

    // Finds the points of the series that came to the store since the last call.
    void sync();
    // After the store was cleared: the graphs stay, empty, until their series come again.
    void clear();
    // The next draw makes every graph afresh.
    void restart();
    // The time of the oldest point of any graph.
    std::optional<double> oldestTime() const;
    // Fits each value axis to the points of its graphs within the time range.
    void rescaleValueAxes(double lower, double upper);
    // Draws the time range over the number of pixel columns; incremental while the range only
    // slides on to newer times.
    void draw(double lower, double upper, bool incremental, int columns);
    // "name = value" of each graph's point nearest the time.
    QStringList valuesAt(double time) const;
    void updateAxisTitles();

    // Plotted values are held within this magnitude: QCustomPlot takes no axis range beyond
    // QCPRange::maxRange (1e250).
    static constexpr double valueLimit = 1e249;

private:
    struct Shown
    {
        SeriesStore::Key key;
        QCPGraph *graph = nullptr;
        int index = -1;        // in the store; -1 while the field has carried no number
        bool raw = false;      // the graph holds the points of the followed window as they came
        quint64 fed = 0;       // points of the series handed to the graph so far
        ColumnSummary summary; // the bars while following the newest seconds
    };

    Shown *find(const SeriesStore::Key &key);

    QCustomPlot *plot = nullptr;
    const SeriesStore &store;
    ColumnBands *bands = nullptr;
    QList<Shown> shown;
    int synced = 0; // store series already matched to the graphs
};
