#pragma once

#include "plotgraphs.h"
#include "serieslist.h"
#include "seriesstore.h"
#include "sourcelabel.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QCPRange;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QTimer;
class TimeWindow;

// The "Plot" tab: numbers of tag values against their arrival time. A list that fills as tags
// arrive picks the series (each with its colour, on the left or right y axis); the x axis follows
// the clock over the newest seconds or the whole session until a zoom or pan, and "Follow"
// resumes. Values are taken at any rate and drawn at most once per frame. The values of each
// source (a link, a replayed log) are series of their own, named with the source while more than
// one source is named.
class PlotView : public QWidget
{
    Q_OBJECT

public:
    explicit PlotView(QWidget *parent = nullptr, qsizetype pointLimit = SeriesStore::defaultLimit);
    ~PlotView() override;

    // One tag value that arrived at the time (seconds since the epoch).
    void addTagValue(const QString &tag, const QString &value, double time);
    // The same for a value of the source.
    void addTagValue(int source, const QString &tag, const QString &value, double time);

    const SeriesStore &store() const { return series; }
    QCustomPlot *plot() const { return customPlot; }
    bool isFollowing() const;
    // The plotted series as "[TAG] field" ("[TAG] field · source" while the sources are named), in
    // the order they were chosen.
    QStringList plottedSeries() const;
    bool savePng(const QString &path);
    // The time the right end of the x axis stands at while following: the time of the newest
    // value plus the time since it arrived, so a replayed log keeps its own clock.
    double clockTime() const;

    static constexpr int frameIntervalMs = 33;
    // Series the list shows at most; the rest are summed up in one line until the filter
    // narrows them down.
    static constexpr int listLimit = SeriesList::listLimit;
    // Plotted values are held within this magnitude: QCustomPlot takes no axis range beyond
    // QCPRange::maxRange (1e250).
    static constexpr double valueLimit = PlotGraphs::valueLimit;

public slots:
    // One tag value that arrived now.
    void addTagValue(const QString &tag, const QString &value);
    void addTagValue(int source, const QString &tag, const QString &value);
    void clear();
    // Plots the tag's field (ticks it in the list), also before it has carried a number.
    void plotSeries(const QString &tag, const QString &field, bool rightAxis = false);
    // The same for the tag of the source.
    void plotSeries(int source, const QString &tag, const QString &field, bool rightAxis = false);
    // The names and colours of the sources: the series' names follow.
    void setSources(const SourceLabels &labels);
    void follow();
    // The work of one frame: the list, the graphs and the axes; a replot is queued when anything
    // changed.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onSeriesChosen(
            int source, const QString &tag, const QString &field, const QColor &colour, bool right);
    void onSeriesDropped(int source, const QString &tag, const QString &field);
    void onAxisChanged(int source, const QString &tag, const QString &field, bool right);
    void onChoiceChanged();
    void onZoomed(const QCPRange &range);
    void onMouseMove(QMouseEvent *event);
    void showReadout(const QString &text);
    void onSaveClicked();
    void scheduleFrame();
    int columns() const;

    SeriesStore series;
    QCustomPlot *customPlot = nullptr;
    TimeWindow *timeWindow = nullptr;
    SeriesList *seriesList = nullptr;
    PlotGraphs *graphs = nullptr;
    QLabel *cursorLabel = nullptr;
    QTimer *frameTimer = nullptr;
    quint64 drawnRevision = ~quint64(0);
    double drawnUpper = 0;
    bool onScreen = false; // between a show and a hide event
    bool layoutChanged = true;
};
