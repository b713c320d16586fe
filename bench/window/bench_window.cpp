// The main window under the demo target's output over loopback TCP, on a visible X display
// (the program starts itself under xvfb-run when no DISPLAY is set):
//   ceiling   a bare QPlainTextEdit (the raw pane's font, no wrapping, no undo), 1,000 lines a
//             pass, fed three ways: one plain insertText of the pass, one appendPlainText of the
//             pass, and the raw view's way (two formatted insertions per line in one edit
//             block); each three times (min/median/max), each timed until its last line has
//             been painted; the fastest is the ceiling
//   absorb    the highest steady --rate of the demo target at which the window, laid out as at
//             a first start with the Raw output tab showing, paints the last of 10 s of lines
//             in time, its raw pane holds every line once and in order, the status bar counts
//             no line as not shown and the session log holds every line; the views that are
//             not showing are live too (the table holds the last row sent, the tag monitor the
//             flood's tags, the plot's store every value of four series)
//   table     the same with the Table view tab showing: the table must paint the row of the
//             last line it takes
//   plot      the same with the Plot tab showing four ticked series: the plot must paint every
//             value of the four series, and the ratio to the rate found for absorb
//   worker    beside absorb, the reference of the same run: the link worker alone with a session
//             log (three runs of 1,000,000 lines, bench_linkworker's measure), and absorb's
//             ratio to it
// Each rate is tried once; the rates go 5,000, 10,000, 20,000 and on doubling until one fails,
// then up in 10 % steps from the last that passed until one fails (or reaches the rate that
// failed). Per rate a line on stderr says what the window did.
// Usage: bench_window [parts, default ceiling,absorb,table,plot]
//        bench_window at=RATE   one absorb run at that rate, Raw tab showing (for profiling)
#include "appsetup.h"
#include "windowbench.h"
#include "workermeasure.h"
#include "xdisplay.h"

#include "plotview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"

#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

#include <qcustomplot.h>

#include <cmath>
#include <functional>

namespace {

// The raw pane's rows start with the time stamp "[hh:mm:ss.zzz]  ".
constexpr qsizetype stampLength = 16;
constexpr int passLines = 1000;

// The sequence number of a flood line whose ten digits start at the position, -1 for any other
// text. Every flood line goes on with a space or a comma after its number.
qint64 sequenceAt(QStringView text, qsizetype at)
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
qint64 paintedBottomRow(const LogPane *pane)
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

// The same for a bare QPlainTextEdit: the sequence number of the last flood line on screen, when
// the paint covers its row; -1 otherwise. Below it there may be the empty block after the last
// line.
qint64 paintedBottomBlock(QPlainTextEdit *edit, const QPaintEvent &paint, qsizetype at)
{
    const QWidget *viewport = edit->viewport();
    QTextBlock block = edit->cursorForPosition(QPoint(0, viewport->height() - 1)).block();
    while (block.isValid()
           && (block.text().isEmpty()
               || QStringView(block.text()).mid(at).startsWith(u"[TRACEWELL] ")))
        block = block.previous();
    if (!block.isValid())
        return -1;
    const QRect row = edit->cursorRect(QTextCursor(block));
    if (row.bottom() < 0 || row.top() >= viewport->height()
        || !paint.region().intersects(QRect(0, row.top(), viewport->width(), row.height())))
        return -1;
    return sequenceAt(block.text(), at);
}

// The same for the table: the sequence number that starts the first field of its bottom row.
qint64 paintedBottomTableRow(QTableWidget *table, const QPaintEvent &paint)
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

QPlainTextEdit *barePane()
{
    auto *edit = new QPlainTextEdit;
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->document()->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("Monospace"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    edit->setFont(font);
    edit->resize(880, 640);
    edit->show();
    if (!QTest::qWaitForWindowExposed(edit))
        std::fprintf(stderr, "ceiling pane not exposed\n");
    return edit;
}

enum class Feed { InsertText, AppendPlainText, RawViewWay };

// Lines per second into a bare pane fed one of the ways, until its last line has been painted.
double ceilingOnce(Feed feed, qint64 lines)
{
    std::unique_ptr<QPlainTextEdit> edit(barePane());
    PaintRecord painted(edit->viewport(), [pane = edit.get()](const QPaintEvent &paint) {
        return paintedBottomBlock(pane, paint, stampLength);
    });
    QTextCharFormat stampFormat;
    stampFormat.setForeground(QColor(0x60, 0x60, 0x60));
    QTextCharFormat textFormat;
    textFormat.setForeground(QColor(0xd4, 0xd4, 0xd4));
    QString pass;
    painted.restartClock();
    qint64 done = 0;
    while (done < lines) {
        // Lines read together share their stamp, as in the raw view.
        const QString stamp = QStringLiteral("[%1]  ").arg(
                QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")));
        const auto line = [](qint64 sequence) {
            return QStringLiteral("%1 [WDG] uptime=%2 free=30412 state=run\n")
                    .arg(sequence, 10, 10, QChar(u'0'))
                    .arg(sequence % 99991);
        };
        const qint64 end = std::min(lines, done + passLines);
        if (feed == Feed::RawViewWay) {
            QTextCursor cursor(edit->document());
            cursor.movePosition(QTextCursor::End);
            cursor.beginEditBlock();
            for (; done < end; ++done) {
                cursor.insertText(stamp, stampFormat);
                cursor.insertText(line(done), textFormat);
            }
            cursor.endEditBlock();
        } else {
            pass.clear();
            for (; done < end; ++done) {
                pass += stamp;
                pass += line(done);
            }
            if (feed == Feed::InsertText) {
                QTextCursor cursor(edit->document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(pass);
            } else {
                pass.chop(1); // appendPlainText starts a paragraph of its own
                edit->appendPlainText(pass);
            }
        }
        QScrollBar *bar = edit->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    while (painted.highestShown() < lines - 1 && painted.clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 at = painted.firstAt(lines - 1);
    if (at < 0) {
        std::fprintf(stderr, "ceiling: the last line was never painted\n");
        return 0;
    }
    return double(lines) / (double(std::max<qint64>(at, 1)) / 1000.0);
}

double ceilingFigure(Feed feed, const char *name)
{
    std::vector<double> runs;
    runs.reserve(3);
    for (int run = 0; run < 3; ++run)
        runs.push_back(ceilingOnce(feed, 300000));
    const std::string figureName(name);
    figure(name, median(runs), "lines/s");
    figure((figureName + "_min").c_str(), *std::min_element(runs.begin(), runs.end()), "lines/s");
    figure((figureName + "_max").c_str(), *std::max_element(runs.begin(), runs.end()), "lines/s");
    return median(runs);
}

double ceiling()
{
    const double best = std::max({
            ceilingFigure(Feed::InsertText, "window.ceiling_insert_text_lines_per_s"),
            ceilingFigure(Feed::AppendPlainText, "window.ceiling_append_plain_text_lines_per_s"),
            ceilingFigure(Feed::RawViewWay, "window.ceiling_rawview_way_lines_per_s"),
    });
    figure("window.ceiling_lines_per_s", best, "lines/s");
    return best;
}

enum class Showing { Raw, Table, Plot };

const char *showingName(Showing showing)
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
void showPlots(MainWindow &window)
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

const PlottedTag plotted[] = {
        {QStringLiteral("WDG"), QStringLiteral("free"), QStringLiteral(" [WDG] ")},
        {QStringLiteral("TEMP"), QStringLiteral("cpu"), QStringLiteral(" [TEMP] ")},
        {QStringLiteral("TEMP"), QStringLiteral("fan"), QStringLiteral(" [TEMP] ")},
        {QStringLiteral("VIDEO"), QStringLiteral("frames"), QStringLiteral(" [VIDEO] ")},
};

// What the raw pane holds: whether its flood lines are 0 to count-1, each once and in order
// (the window's own "[TRACEWELL]" markers aside), and the lines of each plotted tag.
struct PaneContents
{
    qint64 next = 0;      // the sequence number the next line should have had
    qint64 misplaced = 0; // lines out of order, repeated or after a gap
    qint64 foreign = 0;   // rows that are neither flood lines nor markers
    QString firstProblem;
    qint64 tagLines[std::size(plotted)] = {};
    qint64 lastTableLine = -1; // the last comma-separated line, a row of the table

    bool holds(qint64 count) const { return next == count && misplaced == 0 && foreign == 0; }
};

PaneContents paneContents(const LogPane *pane)
{
    PaneContents contents;
    const qint64 rows = pane->rowCount();
    for (qint64 row = 0; row < rows; ++row) {
        const QString text = pane->rowText(row);
        const qint64 sequence = sequenceAt(text, stampLength);
        if (sequence < 0) {
            if (QStringView(text).mid(stampLength).startsWith(u"[TRACEWELL] "))
                continue;
            if (contents.firstProblem.isEmpty())
                contents.firstProblem = QStringLiteral("row \"%1\"").arg(text.left(80));
            ++contents.foreign;
            continue;
        }
        if (sequence != contents.next) {
            if (contents.firstProblem.isEmpty())
                contents.firstProblem = QStringLiteral("line %1 where %2 was due")
                                                .arg(sequence)
                                                .arg(contents.next);
            ++contents.misplaced;
        }
        contents.next = sequence + 1;
        const QStringView body = QStringView(text).mid(stampLength + 10);
        for (size_t i = 0; i < std::size(plotted); ++i)
            contents.tagLines[i] += body.startsWith(plotted[i].inLine) ? 1 : 0;
        if (body.startsWith(u','))
            contents.lastTableLine = sequence;
    }
    return contents;
}

// The sequence number of the last flood line in the pane, -1 for none.
qint64 lastLineInPane(const LogPane *pane)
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

LogContents logContents(const QString &path)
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

// One steady run of the demo target at the rate for the seconds, the window showing the tab:
// whether the window showed every line in time and the session log holds every line.
bool keepsUp(int rate, int seconds, Showing showing)
{
    // Every rate starts with the window as a first start lays it out.
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.sync();
    }
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("session.log"));
    const qint64 count = qint64(rate) * seconds;
    const qint64 deadline = seconds * 1000 + 500;
    bool shown = false;
    QString report;
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "window not exposed\n");
        LogPane *pane = rawPane(window);
        auto *table = window.findChild<TableView *>()->findChild<QTableWidget *>();
        auto *plotView = window.findChild<PlotView *>();
        std::unique_ptr<PaintRecord> painted;
        // The plot's revision at its last replot: what its next paint shows.
        auto replotted = std::make_shared<qint64>(-1);
        switch (showing) {
        case Showing::Raw:
            painted = std::make_unique<PaintRecord>(
                    pane->viewport(),
                    PaintRecord::AfterReader([pane] { return paintedBottomRow(pane); }));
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
        QProcess target;
        if (!startTarget(window, target, rate, count, logPath)) {
            std::fprintf(stderr, "cannot start the demo target\n");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (pane->rowCount() < 1 && clock.elapsed() < 10000)
            QTest::qWait(1);
        // The target paces itself from its first line; a window that keeps up paints the last
        // line within moments of its sending.
        painted->restartClock();
        // What the last paint must show: the last line, the table's last row or the plot's
        // revision once the last line is in; known for the table and the plot only then.
        qint64 goal = showing == Showing::Raw ? count - 1 : -1;
        while (painted->clock.elapsed() < deadline) {
            if (goal < 0 && lastLineInPane(pane) == count - 1) {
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
        const PaneContents contents = paneContents(pane);
        const qint64 notShown = linesNotShown(window);
        shown = paintedAt >= 0 && paintedAt <= deadline && contents.holds(count) && notShown == 0;
        report = QStringLiteral("%1 of %2 lines in order in the raw pane")
                         .arg(contents.holds(count) ? count : contents.next - contents.misplaced)
                         .arg(count);
        if (!contents.firstProblem.isEmpty())
            report += QStringLiteral(" (first: %1; %2 misplaced, %3 foreign)")
                              .arg(contents.firstProblem)
                              .arg(contents.misplaced)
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
            const qint64 lastRow = rows.isEmpty() ? -1 : sequenceAt(rows.last().value(0), 0);
            if (lastRow != contents.lastTableLine) {
                report += QStringLiteral(", the table's last row is line %1, not %2")
                                  .arg(lastRow)
                                  .arg(contents.lastTableLine);
                shown = false;
            }
            auto *monitor = window.findChild<TagWidget *>();
            for (const PlottedTag &tag : plotted) {
                if (!monitor->panel(tag.tag)) {
                    report += QStringLiteral(", no [%1] in the tag monitor").arg(tag.tag);
                    shown = false;
                }
            }
            for (size_t i = 0; i < std::size(plotted); ++i) {
                const int index = store.indexOf(plotted[i].tag, plotted[i].field);
                const qint64 points = index < 0 ? 0 : qint64(store.series(index).appended());
                if (points != contents.tagLines[i]) {
                    report += QStringLiteral(", [%1] %2: %3 points of %4 lines")
                                      .arg(plotted[i].tag, plotted[i].field)
                                      .arg(points)
                                      .arg(contents.tagLines[i]);
                    shown = false;
                }
            }
        }
        target.kill();
        target.waitForFinished();
        window.close();
    }
    const LogContents logged = logContents(logPath);
    if (!logged.holds(count))
        report += QStringLiteral(", the log holds %1 lines (%2 out of order, %3 other rows)")
                          .arg(logged.lines)
                          .arg(logged.misplaced)
                          .arg(logged.foreign);
    const bool passed = shown && logged.holds(count);
    std::fprintf(stderr,
                 "  rate %d, %s tab: %s: %s\n",
                 rate,
                 showingName(showing),
                 qPrintable(report),
                 passed ? "kept up" : "failed");
    return passed;
}

// The highest rate the window keeps up with, each rate tried once: doubling from 5,000 until a
// rate fails, then 10 % steps up from the last that passed until one fails.
double absorb(Showing showing)
{
    // Far beyond what the link worker alone takes: the ladder ends with a failure, never here.
    constexpr int maxRate = 5'120'000;
    constexpr int seconds = 10;
    int passed = 0;
    int failed = 0;
    for (int rate = 5000; rate <= maxRate; rate *= 2) {
        if (!keepsUp(rate, seconds, showing)) {
            failed = rate;
            break;
        }
        passed = rate;
    }
    if (passed == 0)
        return 0;
    for (double step = passed * 1.1;; step *= 1.1) {
        const int rate = int(std::lround(step / 100.0)) * 100;
        if ((failed > 0 && rate >= failed) || rate > maxRate || !keepsUp(rate, seconds, showing))
            break;
        passed = rate;
    }
    return passed;
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const QByteArrayList parts
            = QByteArray(argc > 1 ? argv[1] : "ceiling,absorb,table,plot").split(',');
    if (parts.size() == 1 && parts.first().startsWith("at="))
        return keepsUp(parts.first().mid(3).toInt(), 10, Showing::Raw) ? 0 : 1;
    double top = 0;
    if (parts.contains("ceiling"))
        top = ceiling();
    double absorbed = 0;
    if (parts.contains("absorb") || parts.contains("plot")) {
        // The reference of the same run: the link worker alone with its session log, the most
        // the window could take from it.
        QTemporaryDir logDir;
        const std::vector<double> worker = workermeasure::workerWithLogRates(
                QStringLiteral(TARGET_SIM_PATH), 1'000'000, 3, logDir.filePath("worker.log"));
        const double workerRate = median(worker);
        if (!worker.empty()) {
            figure("window.worker_log_lines_per_s", workerRate, "lines/s");
            figure("window.worker_log_lines_per_s_min",
                   *std::min_element(worker.begin(), worker.end()),
                   "lines/s");
            figure("window.worker_log_lines_per_s_max",
                   *std::max_element(worker.begin(), worker.end()),
                   "lines/s");
        }
        absorbed = absorb(Showing::Raw);
        figure("window.absorb_lines_per_s", absorbed, "lines/s");
        if (top > 0)
            figure("window.ratio_to_ceiling", absorbed / top, "x");
        if (workerRate > 0)
            figure("window.ratio_to_worker", absorbed / workerRate, "x");
    }
    if (parts.contains("table"))
        figure("window.absorb_lines_per_s_table", absorb(Showing::Table), "lines/s");
    if (parts.contains("plot")) {
        const double withPlots = absorb(Showing::Plot);
        figure("plot.absorb_lines_per_s", withPlots, "lines/s");
        figure("plot.absorb_ratio", absorbed > 0 ? withPlots / absorbed : 0, "x");
    }
    return 0;
}
