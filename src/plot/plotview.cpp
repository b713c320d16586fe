#include "plotview.h"

#include "columnbands.h"
#include "dialogfolder.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

const QColor paneBackground(0x1e, 0x1e, 0x1e);
const QColor paneText(0xd4, 0xd4, 0xd4);
const QColor axisColour(0x90, 0x90, 0x90);
const QColor gridColour(0x3a, 0x3a, 0x3a);

const QColor seriesColours[] = {QColor(0x56, 0xb6, 0xc2),
                                QColor(0xe5, 0xc0, 0x7b),
                                QColor(0xe0, 0x6c, 0x75),
                                QColor(0x98, 0xc3, 0x79),
                                QColor(0xc6, 0x78, 0xdd),
                                QColor(0x61, 0xaf, 0xef),
                                QColor(0xd1, 0x9a, 0x66),
                                QColor(0xff, 0x79, 0xc6),
                                QColor(0xab, 0xb2, 0xbf),
                                QColor(0x4e, 0xc9, 0x4e)};

constexpr int tagRole = Qt::UserRole;
constexpr int fieldRole = Qt::UserRole + 1;

QString seriesName(const QString &tag, const QString &field)
{
    return QStringLiteral("[%1] %2").arg(tag, field);
}

QString clockText(double time, const char *format)
{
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
    axis->grid()->setPen(QPen(gridColour, 0));
    axis->grid()->setZeroLinePen(Qt::NoPen);
}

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

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

PlotView::PlotView(QWidget *parent, qsizetype pointLimit)
    : QWidget(parent)
    , series(pointLimit)
{
    clockBase = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    clock.start();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *bar = new QHBoxLayout;
    newestButton = new QRadioButton(tr("Newest"), this);
    newestButton->setObjectName(QStringLiteral("newestButton"));
    newestButton->setChecked(true);
    windowSeconds = new QSpinBox(this);
    windowSeconds->setObjectName(QStringLiteral("windowSeconds"));
    windowSeconds->setRange(1, 24 * 3600);
    windowSeconds->setValue(60);
    windowSeconds->setSuffix(tr(" s"));
    windowSeconds->setToolTip(tr("Seconds the x axis shows while it follows the newest values"));
    wholeButton = new QRadioButton(tr("Whole session"), this);
    wholeButton->setObjectName(QStringLiteral("wholeButton"));
    followButton = new QPushButton(tr("Follow"), this);
    followButton->setObjectName(QStringLiteral("followButton"));
    followButton->setToolTip(tr("Follow the newest values again after a zoom or pan"));
    followButton->setEnabled(false);
    auto *saveButton = new QPushButton(tr("Save PNG…"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cursorLabel = new QLabel(this);
    cursorLabel->setObjectName(QStringLiteral("cursorLabel"));
    cursorLabel->setStyleSheet(QStringLiteral("font-family: monospace;"));
    cursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(newestButton);
    bar->addWidget(windowSeconds);
    bar->addWidget(wholeButton);
    bar->addSpacing(8);
    bar->addWidget(followButton);
    bar->addWidget(saveButton);
    bar->addSpacing(8);
    bar->addWidget(cursorLabel, 1);
    layout->addLayout(bar);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    seriesTree = new QTreeWidget(splitter);
    seriesTree->setObjectName(QStringLiteral("seriesTree"));
    seriesTree->setColumnCount(2);
    seriesTree->setHeaderLabels({tr("Tag / key"), tr("Right axis")});
    seriesTree->header()->setStretchLastSection(false);
    seriesTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    seriesTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    seriesTree->setToolTip(tr("Tick a key to plot it; every tag that carried a number is listed"));
    // Fusion outlines check boxes in a darker shade of the window colour, which on the dark
    // palette is the colour of the pane: a lighter one makes empty boxes visible.
    QPalette treePalette = seriesTree->palette();
    treePalette.setColor(QPalette::Window, QColor(0x90, 0x90, 0x90));
    seriesTree->setPalette(treePalette);
    customPlot = new QCustomPlot(splitter);
    customPlot->setObjectName(QStringLiteral("plot"));
    splitter->addWidget(seriesTree);
    splitter->addWidget(customPlot);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 800});
    layout->addWidget(splitter, 1);

    customPlot->setBackground(paneBackground);
    customPlot->axisRect()->setBackground(paneBackground);
    for (QCPAxis *axis : {customPlot->xAxis, customPlot->yAxis, customPlot->yAxis2})
        styleAxis(axis);
    customPlot->xAxis2->setVisible(false);
    customPlot->yAxis2->setVisible(false);
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    ticker->setDateTimeSpec(Qt::LocalTime);
    customPlot->xAxis->setTicker(ticker);
    customPlot->legend->setVisible(false);
    customPlot->legend->setBrush(QColor(0x2b, 0x2b, 0x2b, 220));
    customPlot->legend->setBorderPen(QPen(axisColour));
    customPlot->legend->setTextColor(paneText);
    customPlot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    customPlot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    customPlot->axisRect()->setRangeDrag(Qt::Horizontal);
    customPlot->axisRect()->setRangeZoom(Qt::Horizontal);
    customPlot->setNoAntialiasingOnDrag(true);
    bands = new ColumnBands(customPlot);
    const double now = clockBase;
    setXRange(now - windowSeconds->value(), now);

    connect(customPlot->xAxis,
            qOverload<const QCPRange &>(&QCPAxis::rangeChanged),
            this,
            &PlotView::onRangeChanged);
    connect(customPlot, &QCustomPlot::mouseMove, this, &PlotView::onMouseMove);
    connect(seriesTree, &QTreeWidget::itemChanged, this, &PlotView::onItemChanged);
    connect(newestButton, &QRadioButton::toggled, this, &PlotView::onModeChanged);
    connect(windowSeconds, &QSpinBox::valueChanged, this, &PlotView::onModeChanged);
    connect(followButton, &QPushButton::clicked, this, &PlotView::follow);
    connect(saveButton, &QPushButton::clicked, this, &PlotView::onSaveClicked);

    frameTimer = new QTimer(this);
    frameTimer->setObjectName(QStringLiteral("frameTimer"));
    frameTimer->setInterval(frameIntervalMs);
    connect(frameTimer, &QTimer::timeout, this, &PlotView::refresh);
}

PlotView::~PlotView() = default;

void PlotView::addTagValue(const QString &tag, const QString &value)
{
    addTagValue(tag, value, clockBase + double(clock.nsecsElapsed()) * 1e-9);
}

void PlotView::addTagValue(const QString &tag, const QString &value, double time)
{
    series.addTagValue(tag, value, time);
}

void PlotView::clear()
{
    series.clear();
    listed = 0;
    for (Shown &entry : shown) {
        entry.index = -1;
        entry.raw = false;
        entry.graph->data()->clear();
        bands->removeBand(entry.graph);
    }
    updatingList = true;
    for (int i = seriesTree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *tagItem = seriesTree->topLevelItem(i);
        for (int j = tagItem->childCount() - 1; j >= 0; --j) {
            if (tagItem->child(j)->checkState(0) != Qt::Checked)
                delete tagItem->takeChild(j);
        }
        if (tagItem->childCount() == 0) {
            tagItems.remove(tagItem->data(0, tagRole).toString());
            delete seriesTree->takeTopLevelItem(i);
        }
    }
    updatingList = false;
    layoutChanged = true;
    if (isVisible())
        refresh();
}

QStringList PlotView::plottedSeries() const
{
    QStringList names;
    for (const Shown &entry : shown)
        names.append(seriesName(entry.tag, entry.field));
    return names;
}

void PlotView::plotSeries(const QString &tag, const QString &field, bool rightAxis)
{
    QTreeWidgetItem *item = listItem(tag, field);
    if (rightAxis)
        item->setCheckState(1, Qt::Checked);
    item->setCheckState(0, Qt::Checked); // both reach onItemChanged
    seriesTree->scrollToItem(item);
}

QTreeWidgetItem *PlotView::listItem(const QString &tag, const QString &field)
{
    const bool wasUpdating = updatingList;
    updatingList = true;
    QTreeWidgetItem *tagItem = tagItems.value(tag);
    if (!tagItem) {
        tagItem = new QTreeWidgetItem(seriesTree, {QStringLiteral("[%1]").arg(tag)});
        tagItem->setData(0, tagRole, tag);
        tagItem->setFlags(Qt::ItemIsEnabled);
        tagItem->setExpanded(true);
        tagItems.insert(tag, tagItem);
    }
    QTreeWidgetItem *found = nullptr;
    for (int i = 0; i < tagItem->childCount() && !found; ++i) {
        if (tagItem->child(i)->data(0, fieldRole).toString() == field)
            found = tagItem->child(i);
    }
    if (!found) {
        found = new QTreeWidgetItem(tagItem, {field});
        found->setData(0, tagRole, tag);
        found->setData(0, fieldRole, field);
        found->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        found->setCheckState(0, Qt::Unchecked);
        found->setCheckState(1, Qt::Unchecked);
        tagItem->setExpanded(true);
    }
    updatingList = wasUpdating;
    return found;
}

void PlotView::syncList()
{
    for (; listed < series.count(); ++listed) {
        const QString &tag = series.tag(listed);
        const QString &field = series.field(listed);
        listItem(tag, field);
        if (Shown *entry = findShown(tag, field))
            entry->index = listed;
    }
}

void PlotView::onItemChanged(QTreeWidgetItem *item, int column)
{
    if (updatingList)
        return;
    const QString tag = item->data(0, tagRole).toString();
    const QString field = item->data(0, fieldRole).toString();
    if (field.isEmpty())
        return;
    const bool plotted = item->checkState(0) == Qt::Checked;
    const bool right = item->checkState(1) == Qt::Checked;
    Shown *entry = findShown(tag, field);
    if (column == 0) {
        if (plotted && !entry)
            addShown(tag, field, right);
        else if (!plotted && entry)
            removeShown(tag, field);
    } else if (column == 1 && entry) {
        entry->graph->setValueAxis(right ? customPlot->yAxis2 : customPlot->yAxis);
    }
    updatingList = true;
    entry = findShown(tag, field);
    item->setIcon(0, entry ? swatch(entry->colour) : QIcon());
    updatingList = false;
    bool anyRight = false;
    for (const Shown &s : shown)
        anyRight = anyRight || s.graph->valueAxis() == customPlot->yAxis2;
    customPlot->yAxis2->setVisible(anyRight);
    customPlot->legend->setVisible(!shown.isEmpty());
    layoutChanged = true;
    refresh();
}

QColor PlotView::nextColour() const
{
    for (const QColor &colour : seriesColours) {
        bool used = false;
        for (const Shown &entry : shown)
            used = used || entry.colour == colour;
        if (!used)
            return colour;
    }
    return seriesColours[shown.size() % std::size(seriesColours)];
}

void PlotView::addShown(const QString &tag, const QString &field, bool right)
{
    Shown entry;
    entry.tag = tag;
    entry.field = field;
    entry.colour = nextColour();
    entry.index = series.indexOf(tag, field);
    entry.graph = customPlot->addGraph(customPlot->xAxis,
                                       right ? customPlot->yAxis2 : customPlot->yAxis);
    entry.graph->setName(seriesName(tag, field));
    entry.graph->setPen(QPen(entry.colour, 1));
    entry.graph->setAdaptiveSampling(true);
    shown.append(entry);
}

void PlotView::removeShown(const QString &tag, const QString &field)
{
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].tag == tag && shown[i].field == field) {
            bands->removeBand(shown[i].graph);
            customPlot->removeGraph(shown[i].graph);
            shown.removeAt(i);
            return;
        }
    }
}

PlotView::Shown *PlotView::findShown(const QString &tag, const QString &field)
{
    for (Shown &entry : shown) {
        if (entry.tag == tag && entry.field == field)
            return &entry;
    }
    return nullptr;
}

void PlotView::follow()
{
    following = true;
    followButton->setEnabled(false);
    for (Shown &entry : shown)
        entry.raw = false;
    layoutChanged = true;
    refresh();
}

void PlotView::onModeChanged()
{
    follow();
}

bool PlotView::dataRange(double *oldest, double *newest) const
{
    bool any = false;
    for (const Shown &entry : shown) {
        if (entry.index < 0 || series.series(entry.index).isEmpty())
            continue;
        const PointSeries &points = series.series(entry.index);
        const double first = points.time(0);
        const double last = points.time(points.size() - 1);
        *oldest = any ? qMin(*oldest, first) : first;
        *newest = any ? qMax(*newest, last) : last;
        any = true;
    }
    return any;
}

int PlotView::columns() const
{
    const int width = customPlot->axisRect()->width();
    return width > 0 ? width : 1000;
}

void PlotView::setXRange(double lower, double upper)
{
    settingRange = true;
    customPlot->xAxis->setRange(lower, upper);
    settingRange = false;
    showMilliseconds(upper - lower < 10);
}

void PlotView::showMilliseconds(bool withMs)
{
    auto ticker = customPlot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    if (ticker)
        ticker->setDateTimeFormat(withMs ? QStringLiteral("hh:mm:ss.zzz")
                                         : QStringLiteral("hh:mm:ss"));
}

void PlotView::refresh()
{
    syncList();
    if (series.revision() == drawnRevision && !layoutChanged)
        return;
    drawnRevision = series.revision();
    layoutChanged = false;

    double lower = customPlot->xAxis->range().lower;
    double upper = customPlot->xAxis->range().upper;
    double oldest = 0;
    double newest = 0;
    if (following && dataRange(&oldest, &newest)) {
        if (wholeButton->isChecked()) {
            lower = oldest;
            upper = qMax(newest, oldest + 1);
        } else {
            upper = newest;
            lower = newest - windowSeconds->value();
        }
        setXRange(lower, upper);
    }
    updateGraphs(lower, upper, following && newestButton->isChecked());
    rescaleValueAxes(lower, upper);
    customPlot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::updateGraphs(double lower, double upper, bool incremental)
{
    const int width = columns();
    QVector<double> keys;
    QVector<double> lows;
    QVector<double> highs;
    for (Shown &entry : shown) {
        if (entry.index < 0) {
            entry.graph->data()->clear();
            bands->removeBand(entry.graph);
            continue;
        }
        const PointSeries &points = series.series(entry.index);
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
            highs[i - start] = points.value(i);
        }
        entry.graph->addData(keys, highs, true);
        entry.graph->data()->removeBefore(points.isEmpty() ? lower : points.time(from));
        entry.fed = points.appended();
        entry.raw = true;
    }
}

void PlotView::rescaleValueAxes(double lower, double upper)
{
    for (QCPAxis *axis : {customPlot->yAxis, customPlot->yAxis2}) {
        bool any = false;
        double min = 0;
        double max = 0;
        for (const Shown &entry : shown) {
            if (entry.index < 0 || entry.graph->valueAxis() != axis)
                continue;
            const PointSeries &points = series.series(entry.index);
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
        const double margin = max > min ? (max - min) * 0.05 : qMax(std::abs(max) * 0.05, 0.5);
        axis->setRange(min - margin, max + margin);
    }
}

void PlotView::onRangeChanged(const QCPRange &range)
{
    if (settingRange)
        return;
    // A zoom or pan by the user: the view stays where it was put until "Follow".
    following = false;
    followButton->setEnabled(true);
    showMilliseconds(range.size() < 10);
    updateGraphs(range.lower, range.upper, false);
    rescaleValueAxes(range.lower, range.upper);
    drawnRevision = series.revision();
}

void PlotView::onMouseMove(QMouseEvent *event)
{
    const double time = customPlot->xAxis->pixelToCoord(event->position().x());
    QStringList parts{clockText(time, "hh:mm:ss.zzz")};
    for (const Shown &entry : shown) {
        if (entry.index < 0 || series.series(entry.index).isEmpty())
            continue;
        const PointSeries &points = series.series(entry.index);
        qsizetype i = qMin(points.lowerBound(time), points.size() - 1);
        if (i > 0 && time - points.time(i - 1) < points.time(i) - time)
            --i;
        parts.append(QStringLiteral("%1 = %2").arg(seriesName(entry.tag, entry.field),
                                                   QString::number(points.value(i), 'g', 10)));
    }
    cursorLabel->setText(parts.join(QStringLiteral("   ")));
}

bool PlotView::savePng(const QString &path)
{
    return customPlot->savePng(path);
}

void PlotView::onSaveClicked()
{
    const QString folder = DialogFolder::folder(DialogFolder::PlotImage);
    const QString suggested = QDir(folder).filePath(
            QStringLiteral("plot_%1.png")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))));
    QString path = QFileDialog::getSaveFileName(
            this, tr("Save plot"), suggested, tr("PNG image (*.png)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QLatin1String(".png");
    DialogFolder::remember(DialogFolder::PlotImage, path);
    if (!savePng(path))
        QMessageBox::warning(this, tr("Save plot"), tr("Could not write %1").arg(path));
}

void PlotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    for (Shown &entry : shown)
        entry.raw = false;
    layoutChanged = true;
    refresh();
    frameTimer->start();
}

void PlotView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    frameTimer->stop();
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChanged = true; // summaries are made for a number of pixel columns
}
