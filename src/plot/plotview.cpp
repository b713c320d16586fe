/*
 * Joins a value store, a tick list, a time window and a plot into one live chart. Incoming values
 * go straight into the store and at most start a one-shot frame timer. That timer, the window's
 * clock ticks and choices made in the list all end in refresh(), which syncs list and graphs with
 * the store, settles the x range and redraws if something changed. A zoom or pan draws at once
 * through its own slot. The store's revision, the last drawn upper end and a layout flag decide
 * whether a frame has work, so a change that may leave the revision alone has to set the flag.
 */
#include "plotview.h"

#include "filedialogs.h"
#include "timewindow.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor paneBackground(0x1e, 0x1e, 0x1e);
const QColor paneText(0xd4, 0xd4, 0xd4);
const QColor axisColour(0x90, 0x90, 0x90);
const QColor gridColour(0x3a, 0x3a, 0x3a);

QString clockText(double time, const char *format)
{
    // The cast alone would round toward zero; flooring first keeps a time before the epoch in the
    // millisecond it falls in: -0.0005 s gives -1, not 0.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(time * 1000)))
            .toString(QString::fromLatin1(format));
}

void styleAxis(QCPAxis *axis)
{
    const QPen pen(axisColour);
    axis->setBasePen(pen);
    axis->setTickPen(pen);
    axis->setSubTickPen(pen);
    axis->setTickLabelColor(paneText);
    axis->setLabelColor(paneText);
    // Width 0 makes a cosmetic pen, one pixel wide at any scale. With no zero line pen, the line
    // at zero is drawn like the other grid lines.
    axis->grid()->setPen(QPen(gridColour, 0));
    axis->grid()->setZeroLinePen(Qt::NoPen);
}

} // namespace

PlotView::PlotView(QWidget *parent, qsizetype pointLimit)
    : QWidget(parent)
    , series(pointLimit)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // Made first, for the time window to take its x axis; placed beside the list below.
    customPlot = new QCustomPlot;
    customPlot->setObjectName(QStringLiteral("plot"));
    // Lets eventFilter() see the mouse leave the plot, which empties the readout.
    customPlot->installEventFilter(this);
    customPlot->setBackground(paneBackground);
    customPlot->axisRect()->setBackground(paneBackground);
    for (QCPAxis *axis : {customPlot->xAxis, customPlot->yAxis, customPlot->yAxis2})
        styleAxis(axis);
    customPlot->xAxis2->setVisible(false);
    customPlot->yAxis2->setVisible(false);

    auto *bar = new QHBoxLayout;
    timeWindow = new TimeWindow(customPlot->xAxis, this);
    auto *saveButton = new QPushButton(tr("Save PNG…"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cursorLabel = new QLabel(this);
    cursorLabel->setObjectName(QStringLiteral("cursorLabel"));
    cursorLabel->setStyleSheet(QStringLiteral("font-family: monospace;"));
    cursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The readout takes the room the row leaves and elides its text, so no readout widens the
    // window; the whole text is its tooltip.
    cursorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(timeWindow);
    bar->addWidget(saveButton);
    bar->addSpacing(8);
    bar->addWidget(cursorLabel, 1);
    layout->addLayout(bar);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    seriesList = new SeriesList(series, splitter);
    splitter->addWidget(seriesList);
    splitter->addWidget(customPlot);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 800});
    layout->addWidget(splitter, 1);

    customPlot->legend->setVisible(false);
    customPlot->legend->setBrush(QColor(0x2b, 0x2b, 0x2b, 220));
    customPlot->legend->setBorderPen(QPen(axisColour));
    customPlot->legend->setTextColor(paneText);
    customPlot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    customPlot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    customPlot->axisRect()->setRangeDrag(Qt::Horizontal);
    customPlot->axisRect()->setRangeZoom(Qt::Horizontal);
    customPlot->setNoAntialiasingOnDrag(true);
    graphs = new PlotGraphs(customPlot, series, this);

    connect(customPlot, &QCustomPlot::mouseMove, this, &PlotView::onMouseMove);
    // The axis titles fit the axes as the layout has made them, before they are drawn.
    connect(customPlot, &QCustomPlot::afterLayout, graphs, &PlotGraphs::updateAxisTitles);
    connect(seriesList, &SeriesList::seriesChosen, this, &PlotView::onSeriesChosen);
    connect(seriesList, &SeriesList::seriesDropped, this, &PlotView::onSeriesDropped);
    connect(seriesList, &SeriesList::axisChanged, this, &PlotView::onAxisChanged);
    connect(timeWindow, &TimeWindow::followRequested, this, &PlotView::follow);
    connect(timeWindow, &TimeWindow::zoomed, this, &PlotView::onZoomed);
    connect(timeWindow, &TimeWindow::clockTicked, this, &PlotView::refresh);
    connect(saveButton, &QPushButton::clicked, this, &PlotView::onSaveClicked);

    // A frame follows the values that arrive while the tab is shown; the time window's clock
    // slides the x axis while following.
    frameTimer = new QTimer(this);
    frameTimer->setObjectName(QStringLiteral("frameTimer"));
    frameTimer->setInterval(frameIntervalMs);
    // Started by the first value after a frame, so whatever arrives within the next 33 ms shares
    // one redraw.
    frameTimer->setSingleShot(true);
    connect(frameTimer, &QTimer::timeout, this, &PlotView::refresh);
}

PlotView::~PlotView() = default;

void PlotView::addTagValue(const QString &tag, const QString &value)
{
    addTagValue(0, tag, value);
}

void PlotView::addTagValue(int source, const QString &tag, const QString &value)
{
    series.addTagValue(source, tag, value, timeWindow->stampNow());
    scheduleFrame();
}

void PlotView::addTagValue(const QString &tag, const QString &value, double time)
{
    addTagValue(0, tag, value, time);
}

void PlotView::addTagValue(int source, const QString &tag, const QString &value, double time)
{
    series.addTagValue(source, tag, value, time);
    // The clock runs on from the newest value's time, so the window must be told of a time it did
    // not stamp itself.
    timeWindow->noteValue(time);
    scheduleFrame();
}

double PlotView::clockTime() const
{
    return timeWindow->clockTime();
}

bool PlotView::isFollowing() const
{
    return timeWindow->isFollowing();
}

// A running timer is left alone: restarting it with each value would put the frame off for as long
// as values keep coming. While the tab is hidden values are just stored, and showEvent() catches
// up.
void PlotView::scheduleFrame()
{
    if (onScreen && !frameTimer->isActive())
        frameTimer->start();
}

void PlotView::clear()
{
    series.clear();
    graphs->clear();
    seriesList->clear();
    // Makes the next refresh() draw whatever the revision says; on a hidden tab the flag waits for
    // showEvent().
    layoutChanged = true;
    if (onScreen)
        refresh();
}

QStringList PlotView::plottedSeries() const
{
    return graphs->names();
}

void PlotView::plotSeries(const QString &tag, const QString &field, bool rightAxis)
{
    plotSeries(0, tag, field, rightAxis);
}

void PlotView::plotSeries(int source, const QString &tag, const QString &field, bool rightAxis)
{
    // What arrived before keeps its place ahead of it.
    seriesList->sync();
    graphs->sync();
    // Ticking the item makes the list emit seriesChosen, so the graph is added in
    // onSeriesChosen(), the same way as for a click.
    seriesList->choose({source, tag, field}, rightAxis);
}

void PlotView::setSources(const SourceLabels &labels)
{
    const bool wasNamed = series.sourcesAreNamed();
    series.setSources(labels);
    // Names change on screen if sources were named before or are named now. Going from two named
    // sources to one therefore still passes, to take the source out of the names.
    if (!wasNamed && !series.sourcesAreNamed())
        return;
    seriesList->renameSources();
    onChoiceChanged();
}

void PlotView::onSeriesChosen(
        int source, const QString &tag, const QString &field, const QColor &colour, bool right)
{
    graphs->add({source, tag, field}, colour, right);
    onChoiceChanged();
}

void PlotView::onSeriesDropped(int source, const QString &tag, const QString &field)
{
    graphs->remove({source, tag, field});
    onChoiceChanged();
}

void PlotView::onAxisChanged(int source, const QString &tag, const QString &field, bool right)
{
    graphs->setRightAxis({source, tag, field}, right);
    onChoiceChanged();
}

void PlotView::onChoiceChanged()
{
    graphs->updateAxisTitles();
    customPlot->legend->setVisible(!graphs->isEmpty());
    // Choosing a series adds no value to the store, so without the flag refresh() could find the
    // revision unchanged and return early.
    layoutChanged = true;
    refresh();
}

void PlotView::follow()
{
    timeWindow->resume();
    // The graphs still hold what was drawn for the zoomed range; an incremental draw must not
    // build on that.
    graphs->restart();
    layoutChanged = true;
    refresh();
}

int PlotView::columns() const
{
    const int width = customPlot->axisRect()->width();
    return width > 0 ? width : 1000;
}

// Runs in a fixed order: sync first, so that new series have their graphs matched; then the range;
// then the value axes and graphs for that range; the replot last. It may also be called while
// hidden, in which case the clock is told not to run.
void PlotView::refresh()
{
    seriesList->sync();
    graphs->sync();
    QCPRange range = customPlot->xAxis->range();
    const bool following = timeWindow->isFollowing();
    // The oldest time matters just when the whole session is shown; otherwise the window gets none
    // and uses its own span.
    if (following)
        range = timeWindow->followedRange(timeWindow->showsWholeSession() ? graphs->oldestTime()
                                                                          : std::nullopt);
    // While following, the clock alone moves the axis once it has gone a pixel column on.
    const bool slid = following && std::abs(range.upper - drawnUpper) * columns() >= range.size();
    if (series.revision() == drawnRevision && !layoutChanged && !slid) {
        // The clock is kept going on this path too, or the axis would stop sliding once values
        // cease to arrive.
        timeWindow->runClock(onScreen, columns());
        return;
    }
    drawnRevision = series.revision();
    drawnUpper = range.upper;
    layoutChanged = false;
    if (following)
        timeWindow->setRange(range.lower, range.upper);
    seriesList->updateNonFinite();
    graphs->rescaleValueAxes(range.lower, range.upper);
    // Drawing incrementally relies on the range moving only toward newer times, which holds while
    // following the newest seconds; a free range or the whole session is drawn in full.
    graphs->draw(range.lower, range.upper, following && timeWindow->showsNewest(), columns());
    // Queued, so several requests before the event loop runs again end in one paint.
    customPlot->replot(QCustomPlot::rpQueuedReplot);
    timeWindow->runClock(onScreen, columns());
}

// Draws in full, since a zoom or pan can move the range either way or change its width. Noting the
// revision spares the next refresh() from drawing the same values again.
void PlotView::onZoomed(const QCPRange &range)
{
    graphs->rescaleValueAxes(range.lower, range.upper);
    graphs->draw(range.lower, range.upper, false, columns());
    drawnRevision = series.revision();
}

void PlotView::onMouseMove(QMouseEvent *event)
{
    const double time = customPlot->xAxis->pixelToCoord(event->position().x());
    QStringList parts{clockText(time, "hh:mm:ss.zzz")};
    parts.append(graphs->valuesAt(time));
    showReadout(parts.join(QStringLiteral("   ")));
}

void PlotView::showReadout(const QString &text)
{
    cursorLabel->setToolTip(text);
    // Elided for the label's width at this moment; a later resize shows up with the next mouse
    // move. An empty text clears both label and tooltip.
    cursorLabel->setText(
            cursorLabel->fontMetrics().elidedText(text, Qt::ElideRight, cursorLabel->width()));
}

bool PlotView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == customPlot && event->type() == QEvent::Leave)
        showReadout(QString());
    // The base class result lets the event go on to the plot, which needs it as well.
    return QWidget::eventFilter(watched, event);
}

bool PlotView::savePng(const QString &path)
{
    return customPlot->savePng(path);
}

void PlotView::onSaveClicked()
{
    QString path = FileDialogs::saveFile(
            this,
            DialogFolder::PlotImage,
            tr("Save plot"),
            FileDialogs::datedName(QStringLiteral("plot"), QStringLiteral("png")),
            tr("PNG image (*.png)"));
    if (path.isEmpty())
        return;
    // "trend" becomes "trend.png", while "TREND.PNG" stays as it is.
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QLatin1String(".png");
    if (!savePng(path))
        QMessageBox::warning(this, tr("Save plot"), tr("Could not write %1").arg(path));
}

void PlotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    onScreen = true;
    // Nothing was drawn for values that arrived while hidden, so the graphs are made afresh
    // instead of being continued.
    graphs->restart();
    layoutChanged = true;
    refresh();
}

void PlotView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Cleared before the timer stops, so that values arriving from now on start no new frame.
    onScreen = false;
    frameTimer->stop();
    timeWindow->runClock(false, columns());
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChanged = true; // summaries are made for a number of pixel columns
}
