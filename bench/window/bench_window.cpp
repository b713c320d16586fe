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
#include "absorbladder.h"
#include "appsetup.h"
#include "windowbench.h"
#include "workermeasure.h"
#include "xdisplay.h"

#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

#include <functional>

namespace {

using absorbladder::PaintRecord;
using absorbladder::sequenceAt;
using absorbladder::Showing;
using absorbladder::stampLength;

constexpr int passLines = 1000;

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
        return absorbladder::keepsUp(parts.first().mid(3).toInt(), 10, Showing::Raw) ? 0 : 1;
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
        absorbed = absorbladder::absorb(Showing::Raw);
        figure("window.absorb_lines_per_s", absorbed, "lines/s");
        if (top > 0)
            figure("window.ratio_to_ceiling", absorbed / top, "x");
        if (workerRate > 0)
            figure("window.ratio_to_worker", absorbed / workerRate, "x");
    }
    if (parts.contains("table"))
        figure("window.absorb_lines_per_s_table", absorbladder::absorb(Showing::Table), "lines/s");
    if (parts.contains("plot")) {
        const double withPlots = absorbladder::absorb(Showing::Plot);
        figure("plot.absorb_lines_per_s", withPlots, "lines/s");
        figure("plot.absorb_ratio", absorbed > 0 ? withPlots / absorbed : 0, "x");
    }
    return 0;
}
