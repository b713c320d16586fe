#pragma once

// The window's absorb figure, shared by the window benchmarks: one steady run of demo targets
// over loopback TCP into a main window laid out as at a first start, checked in what the window
// painted, what its views hold and what each session log holds; and the ladder of rates that
// finds the highest rate at which a run passes. One link is the window's own figure
// (window.absorb_lines_per_s); several links at once, each with its own target and session log,
// are measured the same way.
#include "linksession.h"
#include "linkset.h"
#include "windowbench.h"

#include "plotview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"

#include <QDialog>
#include <QMessageBox>
#include <QPaintEvent>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcustomplot.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace absorbladder {

// The raw pane's rows start with the time stamp "[hh:mm:ss.zzz]  ".
constexpr qsizetype stampLength = 16;

// The sequence number of a flood line whose ten digits start at the position, -1 for any other
// text. Every flood line goes on with a space or a comma after its number.
inline qint64 sequenceAt(QStringView text, qsizetype at)
{
    if (text.size() < at + 10)
        return -1;
    qint64 sequence = 0;
    for (qsizetype i = at; i < at + 10; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        sequence = sequence * 10 + (c - u'0');
    }
    if (text.size() > at + 10 && text.at(at + 10) != u' ' && text.at(at + 10) != u',')
        return -1;
    return sequence;
}

// Records, at every paint of a widget, what the paint puts on screen as a number read back from
// the view (the sequence number of the bottom row, or the plot's revision), with the time. The
// reader is asked either as the paint begins (what the view holds then is what the paint draws)
// or once the paint is over (for a view that tells what its latest paint drew).
class PaintRecord : public QObject
{
public:
    // Reads the paint's value from the view, -1 when the paint does not show one.
    using Reader = std::function<qint64(const QPaintEvent &)>;
    using AfterReader = std::function<qint64()>;

    PaintRecord(QWidget *watched, Reader read)
        : widget(watched)
        , reader(std::move(read))
    {
        clock.start();
        widget->installEventFilter(this);
    }
    PaintRecord(QWidget *watched, AfterReader read)
        : widget(watched)
        , afterReader(std::move(read))
    {
        clock.start();
        widget->installEventFilter(this);
    }
    ~PaintRecord() override { widget->removeEventFilter(this); }

    void restartClock()
    {
        harvest();
        clock.start();
        paints.clear();
        highest = -1;
    }
    // Milliseconds on the clock of the first paint that showed at least the value, -1 for none.
    qint64 firstAt(qint64 value)
    {
        harvest();
        for (const auto &[shown, at] : paints) {
            if (shown >= value)
                return at;
        }
        return -1;
    }
    qint64 highestShown()
    {
        harvest();
        return highest;
    }
    QElapsedTimer clock;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (afterReader) {
            // The previous paint is over by now; this one is read once the loop comes back.
            harvest();
            pendingAt = clock.elapsed();
            QMetaObject::invokeMethod(
                    this, [this] { harvest(); }, Qt::QueuedConnection);
            return false;
        }
        record(reader(*static_cast<QPaintEvent *>(event)), clock.elapsed());
        return false;
    }

private:
    void record(qint64 value, qint64 at)
    {
        if (value >= 0) {
            paints.push_back({value, at});
            highest = std::max(highest, value);
        }
    }
    void harvest()
    {
        if (pendingAt < 0)
            return;
        const qint64 at = pendingAt;
        pendingAt = -1;
        record(afterReader(), at);
    }

    QWidget *widget;
    Reader reader;
    AfterReader afterReader;
    qint64 pendingAt = -1;
    std::vector<std::pair<qint64, qint64>> paints;
    qint64 highest = -1;
};

// The sequence number of the last flood line the raw pane's latest paint drew: its last painted
// row, or above it past the window's own markers (the link lost at the end of a run); -1 when
// there is none.
inline qint64 paintedBottomRow(const LogPane *pane)
{
    const qint64 last = pane->lastPaintedRow();
    for (qint64 row = last; row >= 0 && row > last - 64; --row) {
        const QString text = pane->rowText(row);
        if (text.isEmpty() || QStringView(text).mid(stampLength).startsWith(u"[TRACEWELL] "))
            continue;
        return sequenceAt(text, stampLength);
    }
    return -1;
}

// With several links, whose sequence numbers repeat one another's: the line of the raw pane's
// store that the latest paint drew in its last row; -1 when it drew no row.
inline qint64 paintedBottomLine(const LogPane *pane)
{
    const qint64 last = pane->lastPaintedRow();
    return last >= 0 ? pane->lineOfRow(last) : -1;
}

// The same for the table: the sequence number that starts the first field of its bottom row.
inline qint64 paintedBottomTableRow(QTableWidget *table, const QPaintEvent &paint)
{
    const QWidget *viewport = table->viewport();
    int row = table->rowAt(viewport->height() - 1);
    if (row < 0)
        row = table->rowCount() - 1;
    const QTableWidgetItem *item = row >= 0 ? table->item(row, 0) : nullptr;
    if (!item)
        return -1;
    const QRect cell = table->visualItemRect(item);
    if (cell.bottom() < 0 || cell.top() >= viewport->height()
        || !paint.region().intersects(QRect(0, cell.top(), viewport->width(), cell.height())))
        return -1;
    return sequenceAt(item->text(), 0);
}

enum class Showing { Raw, Table, Plot };

inline const char *showingName(Showing showing)
{
    switch (showing) {
    case Showing::Raw:
        return "raw";
    case Showing::Table:
        return "table";
    case Showing::Plot:
        return "plot";
    }
    return "";
}

// Makes the Plot tab the current one with four series of the flood profile's tags ticked, before
// any line arrives: each graph takes its points as they come.
inline void showPlots(MainWindow &window)
{
    auto *plot = window.findChild<PlotView *>();
    window.findChild<QTabWidget *>()->setCurrentWidget(plot);
    plot->plotSeries(QStringLiteral("WDG"), QStringLiteral("free"));
    plot->plotSeries(QStringLiteral("TEMP"), QStringLiteral("cpu"));
    plot->plotSeries(QStringLiteral("TEMP"), QStringLiteral("fan"));
    plot->plotSeries(QStringLiteral("VIDEO"), QStringLiteral("frames"), true);
}

struct PlottedTag
{
    QString tag;
    QString field;
    QString inLine; // how the tag stands after the sequence number
};

inline const PlottedTag plotted[] = {
        {QStringLiteral("WDG"), QStringLiteral("free"), QStringLiteral(" [WDG] ")},
        {QStringLiteral("TEMP"), QStringLiteral("cpu"), QStringLiteral(" [TEMP] ")},
        {QStringLiteral("TEMP"), QStringLiteral("fan"), QStringLiteral(" [TEMP] ")},
        {QStringLiteral("VIDEO"), QStringLiteral("frames"), QStringLiteral(" [VIDEO] ")},
};

// The lines of one link that the raw pane holds: whether its flood lines are 0 to count-1, each
// once and in order, and the lines of each plotted tag.
struct SourceContents
{
    qint64 next = 0;      // the sequence number the next line should have had
    qint64 misplaced = 0; // lines out of order, repeated or after a gap
    qint64 tagLines[std::size(plotted)] = {};
    // The last line of each count of comma-separated fields: with several links, the table
    // shows one link's rows, those with as many fields as its columns.
    std::map<qsizetype, QString> lastOfFields;

    bool holds(qint64 count) const { return next == count && misplaced == 0; }
};

// What the raw pane holds, link by link (the window's own "[TRACEWELL]" markers and the link's
// notices aside), and the last comma-separated line, a row of the table.
struct PaneContents
{
    std::vector<SourceContents> sources;
    qint64 foreign = 0; // rows that are neither flood lines of a link nor markers
    QString firstProblem;
    qint64 lastTableLine = -1; // its sequence number

    explicit PaneContents(int links)
        : sources(size_t(links))
    {}
    bool holds(qint64 count) const
    {
        return foreign == 0
               && std::all_of(sources.begin(), sources.end(), [count](const SourceContents &s) {
                      return s.holds(count);
                  });
    }
    qint64 tagLines(size_t tag) const
    {
        qint64 lines = 0;
        for (const SourceContents &source : sources)
            lines += source.tagLines[tag];
        return lines;
    }
    // Lines of all links that were where they should be.
    qint64 inOrder() const
    {
        qint64 lines = 0;
        for (const SourceContents &source : sources)
            lines += source.next - source.misplaced;
        return lines;
    }
    qint64 misplaced() const
    {
        qint64 lines = 0;
        for (const SourceContents &source : sources)
            lines += source.misplaced;
        return lines;
    }

    // Takes one flood line (the text after its stamp) of a link.
    void take(int source, qint64 sequence, QStringView text)
    {
        SourceContents &contents = sources[size_t(source)];
        if (sequence != contents.next) {
            if (firstProblem.isEmpty())
                firstProblem = QStringLiteral("line %1 where %2 was due")
                                       .arg(sequence)
                                       .arg(contents.next);
            ++contents.misplaced;
        }
        contents.next = sequence + 1;
        const QStringView body = text.mid(10);
        for (size_t i = 0; i < std::size(plotted); ++i)
            contents.tagLines[i] += body.startsWith(plotted[i].inLine) ? 1 : 0;
        if (body.startsWith(u','))
            lastTableLine = sequence;
        if (sources.size() > 1)
            contents.lastOfFields[text.count(u',') + 1] = text.toString();
    }
    void takeForeign(const QString &text)
    {
        if (firstProblem.isEmpty())
            firstProblem = QStringLiteral("row \"%1\"").arg(text.left(80));
        ++foreign;
    }
};

// One link's pane as its rows read.
inline PaneContents paneContents(const LogPane *pane)
{
    PaneContents contents(1);
    const qint64 rows = pane->rowCount();
    for (qint64 row = 0; row < rows; ++row) {
        const QString text = pane->rowText(row);
        const qint64 sequence = sequenceAt(text, stampLength);
        if (sequence < 0) {
            if (QStringView(text).mid(stampLength).startsWith(u"[TRACEWELL] "))
                continue;
            contents.takeForeign(text);
            continue;
        }
        contents.take(0, sequence, QStringView(text).mid(stampLength));
    }
    return contents;
}

// Several links' pane, line by line from the store it draws, which knows each line's link.
inline PaneContents storeContents(const LineStore &store, int links)
{
    PaneContents contents(links);
    const qint64 lines = store.lineCount();
    for (qint64 i = 0; i < lines; ++i) {
        const LineKind kind = store.kind(i);
        if (kind == LineKind::LinkNotice || kind == LineKind::ProgramNotice)
            continue;
        const StoredLine line = store.line(i);
        if (line.text.startsWith(u"[TRACEWELL] "))
            continue;
        const qint64 sequence = kind == LineKind::Received ? sequenceAt(line.text, 0) : -1;
        if (sequence < 0 || line.source < 0 || line.source >= links)
            contents.takeForeign(line.text);
        else
            contents.take(line.source, sequence, line.text);
    }
    return contents;
}

// The links' lines a store holds (the window's own "[TRACEWELL]" markers aside), counted as
// they come; cheap enough to ask every pass.
struct StoreProgress
{
    qint64 scanned = 0;
    qint64 received = 0;
    qint64 lastReceived = -1;

    qint64 advance(const LineStore &store)
    {
        const qint64 lines = store.lineCount();
        store.scan(scanned, lines, false, [&](qint64 index, int, QByteArrayView text) {
            if (store.kind(index) == LineKind::Received && !text.startsWith("[TRACEWELL] ")) {
                ++received;
                lastReceived = index;
            }
            return true;
        });
        scanned = lines;
        return received;
    }
};

// The sequence number of the last flood line in the pane, -1 for none.
inline qint64 lastLineInPane(const LogPane *pane)
{
    for (qint64 row = pane->rowCount() - 1; row >= 0; --row) {
        const QString text = pane->rowText(row);
        const qint64 sequence = sequenceAt(text, stampLength);
        if (sequence >= 0)
            return sequence;
        if (!text.isEmpty() && !QStringView(text).mid(stampLength).startsWith(u"[TRACEWELL] "))
            return -1;
    }
    return -1;
}

// What the session log holds: whether its received lines are the flood lines 0 to count-1, each
// once and in order. Session markers ("--- Session started: …") and link markers after a time
// stamp ("hh:mm:ss.zzz --- link lost: …") are no received lines; a received line is
// "hh:mm:ss.zzz  " and the line.
struct LogContents
{
    qint64 lines = 0;
    qint64 next = 0;
    qint64 misplaced = 0;
    qint64 foreign = 0;

    bool holds(qint64 count) const
    {
        return lines == count && next == count && misplaced == 0 && foreign == 0;
    }
};

inline LogContents logContents(const QString &path)
{
    LogContents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.foreign = -1;
        return contents;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        if (line == u"\n" || line.startsWith(u"---") || QStringView(line).mid(12, 5) == u" --- ")
            continue;
        const qint64 sequence = sequenceAt(line, 14);
        if (sequence < 0) {
            ++contents.foreign;
            continue;
        }
        ++contents.lines;
        contents.misplaced += sequence == contents.next ? 0 : 1;
        contents.next = sequence + 1;
    }
    return contents;
}

// Points the plot's store holds of a tag's field, over every series of it.
inline qint64 plottedPoints(const SeriesStore &store, const PlottedTag &tag)
{
    qint64 points = 0;
    for (int i = 0; i < store.count(); ++i) {
        if (store.tag(i) == tag.tag && store.field(i) == tag.field)
            points += qint64(store.series(i).appended());
    }
    return points;
}

// Closes every box the window raises during a run ("Session log stopped: No space left on
// device", a link's error), which would otherwise wait for a user for good, and keeps what the
// first one said: a run that raised one has failed.
class BoxWatch : public QObject
{
public:
    BoxWatch()
    {
        timer.setInterval(100);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (said.isEmpty()) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                said = box ? box->text() : QString::fromLatin1(modal->metaObject()->className());
            }
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        });
        timer.start();
    }
    // What the first box said; empty when none came.
    QString said;

private:
    QTimer timer;
};

// Received lines the window skipped, over every link.
inline qint64 linesNotShown(MainWindow &window, int links)
{
    if (links == 1)
        return ::linesNotShown(window);
    qint64 skipped = 0;
    for (int slot = 0; slot < LinkSet::maxLinks; ++slot) {
        if (const LinkSession *session = window.links()->session(slot))
            skipped += session->linesNotShown();
    }
    return skipped;
}

// Opens one more link beside those in use, as "Add link…" does, to a demo target on the port,
// logging to the path; false when the window did not open it.
inline bool addTargetLink(MainWindow &window, quint16 port, const QString &log)
{
    LinkSettings settings;
    settings.kind = LinkSettings::Tcp;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.logPath = log;
    return port != 0 && window.addLink(settings);
}

// One steady run at the rate for the seconds, the window showing the tab: whether the window
// showed every line in time and each session log holds every line of its link. With several
// links (the Raw tab showing) each has a demo target of its own at rate / links lines per
// second, of a seed of its own: the first connected through the connect dialog, the others
// added beside it as "Add link…" adds them; the run passes when the last line of all is painted
// in time and the pane holds every line of every link once and in order.
inline bool keepsUp(int rate, int seconds, Showing showing, int links = 1)
{
    // Every rate starts with the window as a first start lays it out.
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.sync();
    }
    Q_ASSERT(links == 1 || showing == Showing::Raw);
    QTemporaryDir dir;
    QStringList logPaths;
    for (int slot = 0; slot < links; ++slot)
        logPaths.append(dir.filePath(links == 1 ? QStringLiteral("session.log")
                                                : QStringLiteral("session-%1.log").arg(slot)));
    const int linkRate = rate / links;
    const qint64 count = qint64(linkRate) * seconds;
    const qint64 deadline = seconds * 1000 + 500;
    bool shown = false;
    QString report;
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "window not exposed\n");
        LogPane *pane = rawPane(window);
        const LineStore &lineStore = window.findChild<RawView *>()->store();
        auto *table = window.findChild<TableView *>()->findChild<QTableWidget *>();
        auto *plotView = window.findChild<PlotView *>();
        std::unique_ptr<PaintRecord> painted;
        // The plot's revision at its last replot: what its next paint shows.
        auto replotted = std::make_shared<qint64>(-1);
        switch (showing) {
        case Showing::Raw:
            if (links == 1)
                painted = std::make_unique<PaintRecord>(
                        pane->viewport(),
                        PaintRecord::AfterReader([pane] { return paintedBottomRow(pane); }));
            else
                painted = std::make_unique<PaintRecord>(
                        pane->viewport(),
                        PaintRecord::AfterReader([pane] { return paintedBottomLine(pane); }));
            break;
        case Showing::Table:
            window.findChild<QTabWidget *>()->setCurrentWidget(window.findChild<TableView *>());
            painted = std::make_unique<PaintRecord>(table->viewport(),
                                                    [table](const QPaintEvent &paint) {
                                                        return paintedBottomTableRow(table, paint);
                                                    });
            break;
        case Showing::Plot:
            showPlots(window);
            QObject::connect(
                    plotView->plot(), &QCustomPlot::afterReplot, plotView, [plotView, replotted] {
                        *replotted = qint64(plotView->store().revision());
                    });
            painted = std::make_unique<PaintRecord>(
                    plotView->plot(), [replotted](const QPaintEvent &) { return *replotted; });
            break;
        }
        // Every target listens before the first link opens, so that the links open within
        // moments of each other: each target paces itself from its first line.
        std::vector<std::unique_ptr<QProcess>> targets;
        std::vector<quint16> ports;
        for (int slot = 0; slot < links; ++slot) {
            targets.push_back(std::make_unique<QProcess>());
            ports.push_back(startDemoTarget(
                    *targets.back(), linkRate, count, QStringLiteral("flood"), 7 + slot));
        }
        for (int slot = 0; slot < links; ++slot) {
            const bool opened
                    = ports[size_t(slot)] != 0
                      && (slot == 0 ? connectWindow(window, ports[0], logPaths[0])
                                    : addTargetLink(window, ports[size_t(slot)], logPaths[slot]));
            if (!opened) {
                std::fprintf(stderr,
                             "cannot start the demo target%s\n",
                             links == 1 ? ""
                                        : qPrintable(QStringLiteral(" of link %1").arg(slot + 1)));
                return false;
            }
        }
        const BoxWatch boxes;
        QElapsedTimer clock;
        clock.start();
        while (pane->rowCount() < 1 && clock.elapsed() < 10000)
            QTest::qWait(1);
        // The target paces itself from its first line; a window that keeps up paints the last
        // line within moments of its sending.
        painted->restartClock();
        // What the last paint must show: the last line (with several links, the last line of
        // all, known once every line is in), the table's last row or the plot's revision once
        // the last line is in; known for the table and the plot only then.
        qint64 goal = showing == Showing::Raw && links == 1 ? count - 1 : -1;
        StoreProgress progress;
        while (painted->clock.elapsed() < deadline) {
            if (goal < 0 && links > 1) {
                if (progress.advance(lineStore) >= count * links)
                    goal = progress.lastReceived;
            } else if (goal < 0 && lastLineInPane(pane) == count - 1) {
                if (showing == Showing::Table) {
                    const QList<QStringList> rows = window.findChild<TableView *>()->storedRows();
                    goal = rows.isEmpty() ? 0 : sequenceAt(rows.last().value(0), 0);
                } else {
                    goal = qint64(plotView->store().revision());
                }
            }
            if (goal >= 0 && painted->highestShown() >= goal
                && (showing != Showing::Plot
                    || painted->highestShown() >= qint64(plotView->store().revision())))
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (showing == Showing::Plot && goal >= 0)
            goal = qint64(plotView->store().revision());
        const qint64 paintedAt = goal >= 0 ? painted->firstAt(goal) : -1;
        const PaneContents contents
                = links == 1 ? paneContents(pane) : storeContents(lineStore, links);
        const qint64 notShown = linesNotShown(window, links);
        shown = paintedAt >= 0 && paintedAt <= deadline && contents.holds(count) && notShown == 0;
        report = QStringLiteral("%1 of %2 lines in order in the raw pane")
                         .arg(contents.holds(count) ? count * links : contents.inOrder())
                         .arg(count * links);
        if (!contents.firstProblem.isEmpty())
            report += QStringLiteral(" (first: %1; %2 misplaced, %3 foreign)")
                              .arg(contents.firstProblem)
                              .arg(contents.misplaced())
                              .arg(contents.foreign);
        const char *what = showing == Showing::Raw     ? "last line"
                           : showing == Showing::Table ? "last table row"
                                                       : "last plot values";
        report += paintedAt >= 0 ? QStringLiteral(", %1 painted after %2 s")
                                           .arg(QLatin1String(what))
                                           .arg(double(paintedAt) / 1000.0, 0, 'f', 2)
                                 : QStringLiteral(", %1 not painted in %2 s (%3 at most)")
                                           .arg(QLatin1String(what))
                                           .arg(double(deadline) / 1000.0, 0, 'f', 1)
                                           .arg(painted->highestShown());
        if (notShown != 0)
            report += QStringLiteral(", %1 not shown").arg(notShown);
        if (!boxes.said.isEmpty()) {
            report += QStringLiteral(", the window said \"%1\"").arg(boxes.said);
            shown = false;
        }
        // The views not showing are live all the same: the plot's store holds every value of
        // the four series, the table the last row the flood sent, the tag monitor its tags.
        {
            const SeriesStore &store = plotView->store();
            if (showing == Showing::Plot && plotView->plottedSeries().size() != 4) {
                report += QStringLiteral(", %1 series plotted, not 4")
                                  .arg(plotView->plottedSeries().size());
                shown = false;
            }
            const QList<QStringList> rows = window.findChild<TableView *>()->storedRows();
            if (links == 1) {
                const qint64 lastRow = rows.isEmpty() ? -1 : sequenceAt(rows.last().value(0), 0);
                if (lastRow != contents.lastTableLine) {
                    report += QStringLiteral(", the table's last row is line %1, not %2")
                                      .arg(lastRow)
                                      .arg(contents.lastTableLine);
                    shown = false;
                }
            } else {
                auto *tableView = window.findChild<TableView *>();
                const int source = tableView->shownSource();
                const QString lastRow = rows.isEmpty() ? QString() : rows.last().join(u',');
                QString due;
                if (source >= 0 && source < links) {
                    const auto &last = contents.sources[size_t(source)].lastOfFields;
                    const auto found = last.find(tableView->columnNames().size());
                    due = found == last.end() ? QString() : found->second;
                }
                if (lastRow != due) {
                    report += QStringLiteral(", the table's last row (link %1) is \"%2\", not "
                                             "\"%3\"")
                                      .arg(source + 1)
                                      .arg(lastRow, due);
                    shown = false;
                }
            }
            auto *monitor = window.findChild<TagWidget *>();
            for (const PlottedTag &tag : plotted) {
                if (!monitor->panel(tag.tag)) {
                    report += QStringLiteral(", no [%1] in the tag monitor").arg(tag.tag);
                    shown = false;
                }
            }
            for (size_t i = 0; i < std::size(plotted); ++i) {
                const qint64 points = plottedPoints(store, plotted[i]);
                if (points != contents.tagLines(i)) {
                    report += QStringLiteral(", [%1] %2: %3 points of %4 lines")
                                      .arg(plotted[i].tag, plotted[i].field)
                                      .arg(points)
                                      .arg(contents.tagLines(i));
                    shown = false;
                }
            }
        }
        for (const std::unique_ptr<QProcess> &target : targets) {
            target->kill();
            target->waitForFinished();
        }
        window.close();
    }
    bool logged = true;
    for (int slot = 0; slot < links; ++slot) {
        const LogContents log = logContents(logPaths[slot]);
        if (log.holds(count))
            continue;
        logged = false;
        report += QStringLiteral(", the log%1 holds %2 lines (%3 out of order, %4 other rows)")
                          .arg(links == 1 ? QString() : QStringLiteral(" of link %1").arg(slot + 1))
                          .arg(log.lines)
                          .arg(log.misplaced)
                          .arg(log.foreign);
    }
    const bool passed = shown && logged;
    std::fprintf(stderr,
                 "  rate %d, %s%s tab: %s: %s\n",
                 rate,
                 links == 1 ? "" : qPrintable(QStringLiteral("%1 links, ").arg(links)),
                 showingName(showing),
                 qPrintable(report),
                 passed ? "kept up" : "failed");
    return passed;
}

// The highest rate the window keeps up with (over every link), each rate tried once: doubling
// from 5,000 until a rate fails, then 10 % steps up from the last that passed until one fails.
inline double absorb(Showing showing, int links = 1)
{
    // Far beyond what the link worker alone takes: the ladder ends with a failure, never here.
    constexpr int maxRate = 5'120'000;
    constexpr int seconds = 10;
    int passed = 0;
    int failed = 0;
    for (int rate = 5000; rate <= maxRate; rate *= 2) {
        if (!keepsUp(rate, seconds, showing, links)) {
            failed = rate;
            break;
        }
        passed = rate;
    }
    if (passed == 0)
        return 0;
    for (double step = passed * 1.1;; step *= 1.1) {
        const int rate = int(std::lround(step / 100.0)) * 100;
        if ((failed > 0 && rate >= failed) || rate > maxRate
            || !keepsUp(rate, seconds, showing, links))
            break;
        passed = rate;
    }
    return passed;
}

} // namespace absorbladder
