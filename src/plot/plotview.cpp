#include "plotview.h"

#include "columnbands.h"
#include "dialogfolder.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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
const QColor followColour(0x2e, 0x6e, 0x78);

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
    followButton->setToolTip(tr("While on, the x axis ends at the current time; a zoom or pan "
                                "turns it off"));
    followButton->setCheckable(true);
    // On, the button takes the tag colour's darker shade: Fusion's own pressed look is hard to
    // tell from the plain one on the dark palette.
    connect(followButton, &QPushButton::toggled, followButton, [this](bool on) {
        QPalette look;
        if (on) {
            look.setColor(QPalette::Button, followColour);
            look.setColor(QPalette::ButtonText, Qt::white);
        }
        followButton->setPalette(look);
    });
    followButton->setChecked(true);
    auto *saveButton = new QPushButton(tr("Save PNG…"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cursorLabel = new QLabel(this);
    cursorLabel->setObjectName(QStringLiteral("cursorLabel"));
    cursorLabel->setStyleSheet(QStringLiteral("font-family: monospace;"));
    cursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The readout takes the room the row leaves and elides its text, so no readout widens the
    // window; the whole text is its tooltip.
    cursorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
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
    auto *listColumn = new QWidget(splitter);
    auto *listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    filterEdit = new QLineEdit(listColumn);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setPlaceholderText(tr("Filter"));
    filterEdit->setClearButtonEnabled(true);
    QPalette filterPalette = filterEdit->palette();
    filterPalette.setColor(QPalette::PlaceholderText, axisColour);
    filterEdit->setPalette(filterPalette);
    filterEdit->setToolTip(tr("Lists only the series whose tag or key contains this text"));
    seriesTree = new QTreeWidget(listColumn);
    seriesTree->setObjectName(QStringLiteral("seriesTree"));
    seriesTree->setColumnCount(2);
    seriesTree->setHeaderLabels({tr("Tag / key"), tr("Right axis")});
    seriesTree->header()->setStretchLastSection(false);
    seriesTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    seriesTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    seriesTree->setToolTip(tr("Tick a key to plot it; the keys that carried numbers are listed"));
    // Fusion outlines check boxes in a darker shade of the window colour, which on the dark
    // palette is the colour of the pane: a lighter one makes empty boxes visible.
    QPalette treePalette = seriesTree->palette();
    treePalette.setColor(QPalette::Window, QColor(0x90, 0x90, 0x90));
    seriesTree->setPalette(treePalette);
    listLayout->addWidget(filterEdit);
    listLayout->addWidget(seriesTree, 1);
    customPlot = new QCustomPlot(splitter);
    customPlot->setObjectName(QStringLiteral("plot"));
    customPlot->installEventFilter(this);
    splitter->addWidget(listColumn);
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
    // The axis titles fit the axes as the layout has made them, before they are drawn.
    connect(customPlot, &QCustomPlot::afterLayout, this, &PlotView::updateAxisTitles);
    connect(seriesTree, &QTreeWidget::itemChanged, this, &PlotView::onItemChanged);
    connect(newestButton, &QRadioButton::toggled, this, &PlotView::onModeChanged);
    connect(windowSeconds, &QSpinBox::valueChanged, this, &PlotView::onModeChanged);
    connect(followButton, &QPushButton::clicked, this, &PlotView::follow);
    connect(saveButton, &QPushButton::clicked, this, &PlotView::onSaveClicked);
    connect(filterEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        filter = text.trimmed();
        rebuildList();
    });

    // A frame follows the values that arrive while the tab is shown; the clock timer slides
    // the x axis while following, at about one pixel column per tick.
    frameTimer = new QTimer(this);
    frameTimer->setObjectName(QStringLiteral("frameTimer"));
    frameTimer->setInterval(frameIntervalMs);
    frameTimer->setSingleShot(true);
    connect(frameTimer, &QTimer::timeout, this, &PlotView::refresh);
    clockTimer = new QTimer(this);
    clockTimer->setObjectName(QStringLiteral("clockTimer"));
    connect(clockTimer, &QTimer::timeout, this, &PlotView::refresh);
    newestTime = clockBase;
}

PlotView::~PlotView() = default;

void PlotView::addTagValue(const QString &tag, const QString &value)
{
    const qint64 elapsed = clock.nsecsElapsed();
    series.addTagValue(tag, value, clockBase + double(elapsed) * 1e-9);
    newestTime = clockBase + double(elapsed) * 1e-9;
    newestArrival = elapsed;
    scheduleFrame();
}

void PlotView::addTagValue(const QString &tag, const QString &value, double time)
{
    series.addTagValue(tag, value, time);
    newestTime = time;
    newestArrival = clock.nsecsElapsed();
    scheduleFrame();
}

double PlotView::clockTime() const
{
    return newestTime + double(clock.nsecsElapsed() - newestArrival) * 1e-9;
}

void PlotView::scheduleFrame()
{
    if (onScreen && !frameTimer->isActive())
        frameTimer->start();
}

void PlotView::clear()
{
    series.clear();
    synced = 0;
    for (Shown &entry : shown) {
        entry.index = -1;
        entry.raw = false;
        entry.graph->data()->clear();
        bands->removeBand(entry.graph);
    }
    // The listed series keep their places and ticks, so a click aimed at one finds it; those
    // the list did not show are forgotten.
    std::vector<Known> kept;
    knownAt.clear();
    listedKnown.clear();
    for (Known &entry : known) {
        if (!entry.item)
            continue;
        entry.index = -1;
        knownAt.insert(seriesName(entry.tag, entry.field), int(kept.size()));
        listedKnown.append(int(kept.size()));
        kept.push_back(std::move(entry));
    }
    known = std::move(kept);
    unlisted = 0;
    updateMoreItem();
    updateNonFinite();
    layoutChanged = true;
    if (onScreen)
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
    syncList(); // what arrived before keeps its place ahead of it
    const bool isNew = !knownAt.contains(seriesName(tag, field));
    const int at = knownSeries(tag, field);
    QTreeWidgetItem *item = known[size_t(at)].item;
    if (!item) {
        // Beyond the bound it was one of the series summed up; now it is listed.
        if (!isNew && matchesFilter(known[size_t(at)])) {
            --unlisted;
            updateMoreItem();
        }
        item = listKnown(at);
    }
    if (rightAxis)
        item->setCheckState(1, Qt::Checked);
    item->setCheckState(0, Qt::Checked); // both reach onItemChanged
    seriesTree->scrollToItem(item);
}

int PlotView::knownSeries(const QString &tag, const QString &field)
{
    const QString name = seriesName(tag, field);
    const auto found = knownAt.constFind(name);
    if (found != knownAt.constEnd())
        return *found;
    const int at = int(known.size());
    known.push_back(Known{tag, field, series.indexOf(tag, field), nullptr, 0});
    knownAt.insert(name, at);
    return at;
}

bool PlotView::matchesFilter(const Known &entry) const
{
    return filter.isEmpty()
           || seriesName(entry.tag, entry.field).contains(filter, Qt::CaseInsensitive);
}

void PlotView::placeKnown(int at)
{
    if (!matchesFilter(known[size_t(at)]))
        return;
    if (listedKnown.size() < listLimit)
        listKnown(at);
    else
        ++unlisted;
}

QTreeWidgetItem *PlotView::listKnown(int at)
{
    Known &entry = known[size_t(at)];
    const bool wasUpdating = updatingList;
    updatingList = true;
    QTreeWidgetItem *tagItem = tagItems.value(entry.tag);
    if (!tagItem) {
        tagItem = new QTreeWidgetItem({QStringLiteral("[%1]").arg(entry.tag)});
        tagItem->setData(0, tagRole, entry.tag);
        tagItem->setFlags(Qt::ItemIsEnabled);
        // The summary of the series left out stays last.
        seriesTree->insertTopLevelItem(seriesTree->topLevelItemCount() - (moreItem ? 1 : 0),
                                       tagItem);
        tagItem->setExpanded(true);
        tagItems.insert(entry.tag, tagItem);
    }
    auto *item = new QTreeWidgetItem(tagItem, {entry.field});
    item->setData(0, tagRole, entry.tag);
    item->setData(0, fieldRole, entry.field);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    const Shown *plotted = findShown(entry.tag, entry.field);
    item->setCheckState(0, plotted ? Qt::Checked : Qt::Unchecked);
    item->setCheckState(1,
                        plotted && plotted->graph->valueAxis() == customPlot->yAxis2
                                ? Qt::Checked
                                : Qt::Unchecked);
    if (plotted)
        item->setIcon(0, swatch(plotted->colour));
    entry.item = item;
    entry.nonFinite = 0;
    listedKnown.append(at);
    updatingList = wasUpdating;
    return item;
}

void PlotView::rebuildList()
{
    updatingList = true;
    seriesTree->clear();
    tagItems.clear();
    moreItem = nullptr;
    listedKnown.clear();
    unlisted = 0;
    for (Known &entry : known)
        entry.item = nullptr;
    // Plotted series stay listed whatever the filter says.
    for (int at = 0; at < int(known.size()); ++at) {
        if (findShown(known[size_t(at)].tag, known[size_t(at)].field))
            listKnown(at);
    }
    for (int at = 0; at < int(known.size()); ++at) {
        if (!known[size_t(at)].item)
            placeKnown(at);
    }
    updatingList = false;
    updateMoreItem();
    updateNonFinite();
}

void PlotView::updateMoreItem()
{
    const bool wasUpdating = updatingList;
    updatingList = true;
    if (unlisted == 0) {
        delete moreItem;
        moreItem = nullptr;
    } else {
        if (!moreItem) {
            moreItem = new QTreeWidgetItem(seriesTree);
            moreItem->setFlags(Qt::ItemIsEnabled);
            moreItem->setToolTip(0, tr("Type part of a tag or key into the filter to list them"));
        }
        const QString text = tr("%1 more series").arg(unlisted);
        if (moreItem->text(0) != text)
            moreItem->setText(0, text);
    }
    updatingList = wasUpdating;
}

void PlotView::updateNonFinite()
{
    const bool wasUpdating = updatingList;
    updatingList = true;
    for (int at : std::as_const(listedKnown)) {
        Known &entry = known[size_t(at)];
        const quint64 count = entry.index < 0 ? 0 : series.nonFiniteCount(entry.index);
        if (count == entry.nonFinite)
            continue;
        entry.nonFinite = count;
        entry.item->setToolTip(
                0, count == 0 ? QString() : tr("NaN or infinite, not plotted: %1").arg(count));
    }
    updatingList = wasUpdating;
}

void PlotView::syncList()
{
    const int before = unlisted;
    for (; synced < series.count(); ++synced) {
        const QString &tag = series.tag(synced);
        const QString &field = series.field(synced);
        const QString name = seriesName(tag, field);
        const auto found = knownAt.constFind(name);
        if (found == knownAt.constEnd()) {
            const int at = int(known.size());
            known.push_back(Known{tag, field, synced, nullptr, 0});
            knownAt.insert(name, at);
            placeKnown(at);
        } else {
            known[size_t(*found)].index = synced;
        }
        if (Shown *entry = findShown(tag, field))
            entry->index = synced;
    }
    if (unlisted != before)
        updateMoreItem();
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
    updateAxisTitles();
    customPlot->legend->setVisible(!shown.isEmpty());
    layoutChanged = true;
    refresh();
}

void PlotView::updateAxisTitles()
{
    for (QCPAxis *axis : {customPlot->yAxis, customPlot->yAxis2}) {
        QStringList names;
        for (const Shown &entry : std::as_const(shown)) {
            if (entry.graph->valueAxis() == axis)
                names.append(seriesName(entry.tag, entry.field));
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
        if (axis == customPlot->yAxis2)
            axis->setVisible(!names.isEmpty());
    }
    for (const Shown &entry : std::as_const(shown)) {
        const QString name = seriesName(entry.tag, entry.field);
        // The legend tells which series belong to the right axis.
        entry.graph->setName(entry.graph->valueAxis() == customPlot->yAxis2
                                     ? tr("%1 (right axis)").arg(name)
                                     : name);
    }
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
    followButton->setChecked(true); // a click while following would otherwise turn it off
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
    double lower = customPlot->xAxis->range().lower;
    double upper = customPlot->xAxis->range().upper;
    if (following) {
        const double now = clockTime();
        double oldest = 0;
        double newest = 0;
        if (wholeButton->isChecked() && dataRange(&oldest, &newest)) {
            lower = oldest;
            upper = qMax(now, oldest + 1);
        } else {
            upper = now;
            lower = now - windowSeconds->value();
        }
    }
    // While following, the clock alone moves the axis once it has gone a pixel column on.
    const bool slid = following && std::abs(upper - drawnUpper) * columns() >= upper - lower;
    if (series.revision() == drawnRevision && !layoutChanged && !slid) {
        updateClockTimer();
        return;
    }
    drawnRevision = series.revision();
    drawnUpper = upper;
    layoutChanged = false;
    if (following)
        setXRange(lower, upper);
    updateNonFinite();
    rescaleValueAxes(lower, upper);
    updateGraphs(lower, upper, following && newestButton->isChecked());
    customPlot->replot(QCustomPlot::rpQueuedReplot);
    updateClockTimer();
}

void PlotView::updateClockTimer()
{
    if (!following || !onScreen) {
        clockTimer->stop();
        return;
    }
    const double span = customPlot->xAxis->range().size();
    const int interval = int(qBound(100.0, span * 1000 / columns(), 1000.0));
    if (clockTimer->interval() != interval || !clockTimer->isActive())
        clockTimer->start(interval);
}

namespace {

// A value as a graph may draw it on the axis: within the magnitude QCustomPlot handles, and
// within a thousand axis heights of the range, so no pixel coordinate becomes huge.
double drawable(const QCPAxis *axis, double value)
{
    const QCPRange range = axis->range();
    const double reach = 1000 * range.size();
    return qBound(range.lower - reach,
                  qBound(-PlotView::valueLimit, value, PlotView::valueLimit),
                  range.upper + reach);
}

void makeDrawable(const QCPAxis *axis, QVector<double> &values)
{
    for (double &value : values)
        value = drawable(axis, value);
}

} // namespace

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
        const QCPAxis *axis = entry.graph->valueAxis();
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

void PlotView::onRangeChanged(const QCPRange &range)
{
    if (settingRange)
        return;
    // A zoom or pan by the user: the view stays where it was put until "Follow".
    following = false;
    followButton->setChecked(false);
    clockTimer->stop();
    showMilliseconds(range.size() < 10);
    rescaleValueAxes(range.lower, range.upper);
    updateGraphs(range.lower, range.upper, false);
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
    showReadout(parts.join(QStringLiteral("   ")));
}

void PlotView::showReadout(const QString &text)
{
    cursorLabel->setToolTip(text);
    cursorLabel->setText(
            cursorLabel->fontMetrics().elidedText(text, Qt::ElideRight, cursorLabel->width()));
}

bool PlotView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == customPlot && event->type() == QEvent::Leave)
        showReadout(QString());
    return QWidget::eventFilter(watched, event);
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
    onScreen = true;
    for (Shown &entry : shown)
        entry.raw = false;
    layoutChanged = true;
    refresh();
}

void PlotView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    onScreen = false;
    frameTimer->stop();
    clockTimer->stop();
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChanged = true; // summaries are made for a number of pixel columns
}
