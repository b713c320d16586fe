#pragma once

#include "columnsummary.h"
#include "seriesstore.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class ColumnBands;
class QCPGraph;
class QCPRange;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The "Plot" tab: numbers of tag values against their arrival time. A list that fills as tags
// arrive picks the series (each with its colour, on the left or right y axis); the x axis follows
// the newest seconds or the whole session until a zoom or pan, and "Follow" resumes. Values are
// taken at any rate and drawn at most once per frame.
class PlotView : public QWidget
{
    Q_OBJECT

public:
    explicit PlotView(QWidget *parent = nullptr, qsizetype pointLimit = SeriesStore::defaultLimit);
    ~PlotView() override;

    // One tag value that arrived at the time (seconds since the epoch).
    void addTagValue(const QString &tag, const QString &value, double time);

    const SeriesStore &store() const { return series; }
    QCustomPlot *plot() const { return customPlot; }
    bool isFollowing() const { return following; }
    // The plotted series as "[TAG] field", in the order they were chosen.
    QStringList plottedSeries() const;
    bool savePng(const QString &path);

    static constexpr int frameIntervalMs = 33;

public slots:
    // One tag value that arrived now.
    void addTagValue(const QString &tag, const QString &value);
    void clear();
    // Plots the tag's field (ticks it in the list), also before it has carried a number.
    void plotSeries(const QString &tag, const QString &field, bool rightAxis = false);
    void follow();
    // The work of one frame: the list, the graphs and the axes; a replot is queued when anything
    // changed.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Shown
    {
        QString tag;
        QString field;
        QCPGraph *graph = nullptr;
        QColor colour;
        int index = -1;        // in the store; -1 while the field has carried no number
        bool raw = false;      // the graph holds the points of the followed window as they came
        quint64 fed = 0;       // points of the series handed to the graph so far
        ColumnSummary summary; // the bars while following the newest seconds
    };

    QTreeWidgetItem *listItem(const QString &tag, const QString &field);
    void syncList();
    void onItemChanged(QTreeWidgetItem *item, int column);
    void onRangeChanged(const QCPRange &range);
    void onMouseMove(QMouseEvent *event);
    void onSaveClicked();
    void onModeChanged();
    void addShown(const QString &tag, const QString &field, bool right);
    void removeShown(const QString &tag, const QString &field);
    Shown *findShown(const QString &tag, const QString &field);
    bool dataRange(double *oldest, double *newest) const;
    void setXRange(double lower, double upper);
    void showMilliseconds(bool shown);
    void updateGraphs(double lower, double upper, bool incremental);
    void rescaleValueAxes(double lower, double upper);
    int columns() const;
    QColor nextColour() const;

    SeriesStore series;
    QList<Shown> shown;
    QCustomPlot *customPlot = nullptr;
    ColumnBands *bands = nullptr;
    QTreeWidget *seriesTree = nullptr;
    QRadioButton *newestButton = nullptr;
    QRadioButton *wholeButton = nullptr;
    QSpinBox *windowSeconds = nullptr;
    QPushButton *followButton = nullptr;
    QLabel *cursorLabel = nullptr;
    QTimer *frameTimer = nullptr;
    QHash<QString, QTreeWidgetItem *> tagItems;
    int listed = 0; // store series already in the list
    quint64 drawnRevision = ~quint64(0);
    bool following = true;
    bool settingRange = false;
    bool updatingList = false;
    bool layoutChanged = true;
    double clockBase = 0;
    QElapsedTimer clock;
};
