#pragma once

#include "columnsummary.h"
#include "seriesstore.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

class ColumnBands;
class QCPGraph;
class QCPRange;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The "Plot" tab: numbers of tag values against their arrival time. A list that fills as tags
// arrive picks the series (each with its colour, on the left or right y axis); the x axis follows
// the clock over the newest seconds or the whole session until a zoom or pan, and "Follow"
// resumes. Values are taken at any rate and drawn at most once per frame.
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
    // The time the right end of the x axis stands at while following: the time of the newest
    // value plus the time since it arrived, so a replayed log keeps its own clock.
    double clockTime() const;

    static constexpr int frameIntervalMs = 33;
    // Series the list shows at most; the rest are summed up in one line until the filter
    // narrows them down.
    static constexpr int listLimit = 256;
    // Plotted values are held within this magnitude: QCustomPlot takes no axis range beyond
    // QCPRange::maxRange (1e250).
    static constexpr double valueLimit = 1e249;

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
    bool eventFilter(QObject *watched, QEvent *event) override;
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

    // A series the list knows, in the order it first came; kept across clears while listed.
    struct Known
    {
        QString tag;
        QString field;
        int index = -1; // in the store; -1 while it has carried nothing since the last clear
        QTreeWidgetItem *item = nullptr; // null while not listed
        quint64 nonFinite = 0;           // as the item's tooltip says
    };

    int knownSeries(const QString &tag, const QString &field);
    QTreeWidgetItem *listKnown(int at);
    void placeKnown(int at);
    bool matchesFilter(const Known &known) const;
    void rebuildList();
    void updateMoreItem();
    void updateNonFinite();
    void syncList();
    void onItemChanged(QTreeWidgetItem *item, int column);
    void onRangeChanged(const QCPRange &range);
    void onMouseMove(QMouseEvent *event);
    void showReadout(const QString &text);
    void onSaveClicked();
    void onModeChanged();
    void addShown(const QString &tag, const QString &field, bool right);
    void removeShown(const QString &tag, const QString &field);
    Shown *findShown(const QString &tag, const QString &field);
    void updateAxisTitles();
    bool dataRange(double *oldest, double *newest) const;
    void setXRange(double lower, double upper);
    void showMilliseconds(bool shown);
    void updateGraphs(double lower, double upper, bool incremental);
    void rescaleValueAxes(double lower, double upper);
    void scheduleFrame();
    void updateClockTimer();
    int columns() const;
    QColor nextColour() const;

    SeriesStore series;
    QList<Shown> shown;
    std::vector<Known> known;
    QHash<QString, int> knownAt; // by "[TAG] field"
    QList<int> listedKnown;      // the known series that have an item
    int unlisted = 0;            // known series the filter takes but the bound leaves out
    QString filter;
    int synced = 0; // store series already matched to the known ones
    QCustomPlot *customPlot = nullptr;
    ColumnBands *bands = nullptr;
    QTreeWidget *seriesTree = nullptr;
    QTreeWidgetItem *moreItem = nullptr;
    QLineEdit *filterEdit = nullptr;
    QRadioButton *newestButton = nullptr;
    QRadioButton *wholeButton = nullptr;
    QSpinBox *windowSeconds = nullptr;
    QPushButton *followButton = nullptr;
    QLabel *cursorLabel = nullptr;
    QTimer *frameTimer = nullptr;
    QTimer *clockTimer = nullptr;
    QHash<QString, QTreeWidgetItem *> tagItems;
    quint64 drawnRevision = ~quint64(0);
    double drawnUpper = 0;
    bool following = true;
    bool onScreen = false; // between a show and a hide event
    bool settingRange = false;
    bool updatingList = false;
    bool layoutChanged = true;
    double clockBase = 0;
    QElapsedTimer clock;
    double newestTime = 0;    // of the newest value, seconds since the epoch
    qint64 newestArrival = 0; // on the clock, in nanoseconds
};
