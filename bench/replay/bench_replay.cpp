// A session log of 1,000,000 lines (text, tag lines with pairs, table rows) replayed at once:
//   replay.read_lines_per_s  the log read back through the replay alone (its reader thread and
//                            the receive pipeline), to a receiver that takes every step at once
//   replay.first_screen_ms_1m_lines  from Open until the raw pane of a visible main window, laid
//                            out as a first start lays it out, paints its first replayed lines
//                            (what its viewport paints read back from the view)
//   replay.lines_per_s       the log's lines divided by the time until the pane has painted the
//                            log's last line at its bottom and every view has taken every line
//   replay.read_lines_per_s_merged_2  the same lines split over two logs (alternate lines in
//                            each), read back through one replay merging them by their stamps
//   replay.lines_per_s_merged_2  replay.lines_per_s for those two logs played together at once
//                            through the replay bar: their merged lines go to every view (the
//                            raw view too, which shows one log alone from its index)
//   replay.merged_2_ratio    the two logs' time over the one log's, in the same run
//   replay.cat_seconds       `cat` of the same file to /dev/null, in the same run: the reference
//   replay.cat_ratio         the replay's time over that of `cat`
//   replay.sparse_rss_growth_mb  growth of the process's peak RSS while a 2 GB sparse file
//                            (NUL bytes, no line feed) is replayed at once to such a receiver
//   replay.sparse_mb_per_s   how fast that file goes through
// Each run's figures come as name (median), name_min and name_max, on a visible X display (the
// program starts itself under xvfb-run when no DISPLAY is set).
// Usage: bench_replay [lines] [runs] [--window-only]
#include "appsetup.h"
#include "logpane.h"
#include "mainwindow.h"
#include "rawview.h"
#include "replaybar.h"
#include "sessionreplay.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "xdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

// The median as the figure, and the spread of the runs beside it.
void figures(const std::string &name, std::vector<double> runs, const char *unit)
{
    std::sort(runs.begin(), runs.end());
    figure(name.c_str(), runs[runs.size() / 2], unit);
    figure((name + "_min").c_str(), runs.front(), unit);
    figure((name + "_max").c_str(), runs.back(), unit);
}

// The text of the log's line i, after its stamp.
QByteArray lineText(int i)
{
    switch (i % 4) {
    case 0:
        return "[WDG] uptime=" + QByteArray::number(i) + " free=" + QByteArray::number(i % 977);
    case 1:
        return QByteArray::number(i) + "," + QByteArray::number(i % 100) + ".5,3.3";
    case 2:
        return "[PWR] vbat=3." + QByteArray::number(i % 100) + " temp=41.5";
    default:
        return "task " + QByteArray::number(i % 7) + " done in " + QByteArray::number(i % 13)
               + " ms";
    }
}

const QByteArray header("#n,temp,volt");

// The log of the given lines; of every parts-th line from the first, with the header only in
// part 0: the parts merged by their stamps are the whole log.
bool writeLog(const QString &path, int lines, int part = 0, int parts = 1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray out("\n--- Session started: 2026-12-22T09:00:00 ---\n");
    if (part == 0)
        out += "09:00:00.000  " + header + "\n";
    out.reserve(64 * 1024 * 1024);
    char stamp[32];
    for (int i = part; i < lines; i += parts) {
        const int ms = 9 * 3600000 + i; // a line a millisecond
        std::snprintf(stamp,
                      sizeof stamp,
                      "%02d:%02d:%02d.%03d  ",
                      ms / 3600000 % 24,
                      ms / 60000 % 60,
                      ms / 1000 % 60,
                      ms % 1000);
        out += stamp;
        out += lineText(i);
        out += '\n';
    }
    out += "--- Session ended: 2026-12-22T09:20:00 ---\n";
    return file.write(out) == out.size();
}

// Plays the file at once to a receiver that reports every step shown at once; the items and
// the characters of their lines, or -1 items when it did not end.
std::pair<qint64, qint64> playAlone(const QStringList &paths)
{
    SessionReplay replay;
    if (!replay.open(paths))
        return {-1, 0};
    qint64 items = 0;
    qint64 chars = 0;
    QObject::connect(&replay, &SessionReplay::itemsReady, [&](const DisplayBatch &got) {
        items += got.size();
        for (const ReceivedLine &item : got) {
            if (item.kind != ReceivedLine::Notice)
                chars += item.text.size();
        }
        replay.batchesShown(1);
    });
    QObject::connect(&replay, &SessionReplay::finished, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
    replay.start(0);
    if (QCoreApplication::exec() != 0)
        return {-1, 0};
    return {items, chars};
}

// Peak resident set size of the process so far, in kB.
qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// `cat` of the file, from its start until it has ended; -1 when it failed.
double catSeconds(const QString &path)
{
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cat.start(QStringLiteral("cat"), {path});
    if (!cat.waitForFinished(60000) || cat.exitStatus() != QProcess::NormalExit
        || cat.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// Watches the paints of the raw pane's viewport. What a paint drew is read back from the pane
// once the paint is through (its rows from the first visible one to the last painted one). The
// first screen is the first paint showing a line of the log in its place; the last, a paint with
// the log's last line on screen, the pane scrolled to its bottom and holding every line.
class PaneWatch : public QObject
{
public:
    PaneWatch(LogPane *watched, RawView *view, int lineCount)
        : pane(watched)
        , raw(view)
        , lines(lineCount)
    {
        pane->viewport()->installEventFilter(this);
    }

    QElapsedTimer clock;
    qint64 firstScreenNs = -1;
    qint64 lastScreenNs = -1;
    qint64 paints = 0;
    // The longest time between two paints before the last screen, from the first paint on.
    qint64 longestGapNs = 0;
    qint64 lastPaintNs = -1;
    // Time spent in this watch's own look at the view.
    qint64 probeNs = 0;
    // The row holding the log's header line, once seen.
    qint64 headerRow = -1;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !clock.isValid())
            return false;
        ++paints;
        const qint64 now = clock.nsecsElapsed();
        if (lastScreenNs < 0 && lastPaintNs >= 0)
            longestGapNs = std::max(longestGapNs, now - lastPaintNs);
        lastPaintNs = now;
        if (firstScreenNs >= 0 && lastScreenNs >= 0)
            return false;
        // Read once the paint itself is through, with the time it ended.
        QTimer::singleShot(0, this, [this] { look(clock.nsecsElapsed()); });
        return false;
    }

private:
    void look(qint64 paintedNs)
    {
        const qint64 start = clock.nsecsElapsed();
        const auto spent = qScopeGuard([&] { probeNs += clock.nsecsElapsed() - start; });
        if (headerRow < 0) {
            for (qint64 row = 0; row < std::min<qint64>(8, pane->rowCount()); ++row) {
                if (pane->rowText(row).endsWith(QLatin1String(header))) {
                    headerRow = row;
                    break;
                }
            }
            if (headerRow < 0)
                return;
        }
        const qint64 top = pane->firstVisibleRow();
        const qint64 bottom = pane->lastPaintedRow();
        // A log line shown in its place.
        const auto shows = [&](int i) {
            const qint64 row = headerRow + 1 + i;
            return row >= top && row <= bottom
                   && pane->rowText(row).endsWith(QLatin1String(lineText(i)));
        };
        for (qint64 row = bottom; firstScreenNs < 0 && row >= std::max(top, bottom - 2); --row) {
            const qint64 i = row - headerRow - 1;
            if (i >= 0 && i < lines && shows(int(i)))
                firstScreenNs = paintedNs;
        }
        if (lastScreenNs < 0 && shows(lines - 1)
            && pane->verticalScrollBar()->value() == pane->verticalScrollBar()->maximum()
            && pane->rowCount() == raw->lineCount())
            lastScreenNs = paintedNs;
    }

    LogPane *pane;
    RawView *raw;
    int lines;
};

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_replay");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const int lines = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // --window-only leaves out the sparse file.
    const bool windowOnly = argc > 3 && qstrcmp(argv[3], "--window-only") == 0;
    QTemporaryDir dir;
    if (!windowOnly) {
        // First, before anything else has raised the peak: nothing of a huge file is held
        // beyond a few chunks, so the peak RSS hardly grows.
        const QString sparse = dir.filePath(QStringLiteral("sparse.bin"));
        {
            QFile file(sparse);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(2) << 30)) {
                std::fprintf(stderr, "bench_replay: cannot make %s\n", qPrintable(sparse));
                return 1;
            }
        }
        const qint64 before = peakRssKb();
        QElapsedTimer sparseClock;
        sparseClock.start();
        const auto [sparseItems, sparseChars] = playAlone({sparse});
        QFile::remove(sparse);
        if (sparseItems < 0 || sparseChars != (qint64(2) << 30)) {
            std::fprintf(stderr, "bench_replay: the sparse file did not play whole\n");
            return 1;
        }
        const double seconds = double(sparseClock.nsecsElapsed()) / 1e9;
        figure("replay.sparse_rss_growth_mb", double(peakRssKb() - before) / 1024.0, "MB");
        figure("replay.sparse_mb_per_s", 2048.0 / seconds, "MB/s");
    }
    const QString path = dir.filePath(QStringLiteral("session.log"));
    if (!writeLog(path, lines)) {
        std::fprintf(stderr, "bench_replay: cannot write %s\n", qPrintable(path));
        return 1;
    }
    // The file's received lines: the header and the numbered ones.
    const int fileLines = lines + 1;
    const int csvRows = (lines + 2) / 4;
    const QString lastRow = QString::number(lines - 1 - (lines - 1 + 3) % 4);
    const auto lastOf = [lines](int kind) {
        const int i = lines - 1 - (lines - 1 + 4 - kind) % 4;
        return QString::fromLatin1(lineText(i)).section(u']', 1).trimmed();
    };
    const QString lastPower = lastOf(2);
    const QString lastWatchdog = lastOf(0);

    // The same lines in two logs, to be merged again.
    const QStringList halves{dir.filePath(QStringLiteral("half0.log")),
                             dir.filePath(QStringLiteral("half1.log"))};
    for (int part = 0; part < 2; ++part) {
        if (!writeLog(halves[part], lines, part, 2)) {
            std::fprintf(stderr, "bench_replay: cannot write %s\n", qPrintable(halves[part]));
            return 1;
        }
    }

    // Plays the log in a new main window (as play says), until every view has shown every
    // line; the time from the start of play to that, and to the first screen, in ns.
    const auto showInWindow = [&](const std::function<bool(MainWindow &)> &play,
                                  qint64 &totalNs,
                                  qint64 &firstScreenNs) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::fprintf(stderr, "bench_replay: the window was not exposed\n");
            return false;
        }
        QTest::qWait(200);
        auto *raw = window->findChild<RawView *>();
        LogPane *pane = raw->pane();
        auto *table = window->findChild<TableView *>();
        auto *tags = window->findChild<TagWidget *>();
        auto *tableWidget = table->findChild<QTableWidget *>();
        PaneWatch watch(pane, raw, fileLines - 1);
        // Every view has taken every line: the pane holds each line of the file once, after
        // the replay's marker (the session markers show none); the table and the
        // tag histories, which keep the newest rows up to their limits, end with the last ones.
        qint64 viewsNs = -1;
        QString missing;
        const auto panelEndsWith = [tags](const char *tag, const QString &value, int count) {
            TagPanel *panel = tags->panel(QLatin1String(tag));
            auto *history = panel ? panel->findChild<QPlainTextEdit *>(QStringLiteral("history"))
                                  : nullptr;
            return history && panel->historyCount() == count
                   && history->document()->lastBlock().text().endsWith(value);
        };
        const int watchdogs = std::min(TagPanel::historyLimit, (lines + 3) / 4);
        const int powers = std::min(TagPanel::historyLimit, (lines + 1) / 4);
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (viewsNs < 0) {
                const bool rawDone = window->sessionReplay()->atEnd() && watch.headerRow >= 0
                                     && raw->lineCount() == watch.headerRow + fileLines
                                     && pane->rowCount() == raw->lineCount();
                const int rows = tableWidget->rowCount();
                const QTableWidgetItem *cell = rows > 0 ? tableWidget->item(rows - 1, 0) : nullptr;
                const bool tableDone
                        = cell && cell->text() == lastRow
                          && table->storedRows().size() == std::min(table->rowLimit(), csvRows);
                const bool tagsDone = panelEndsWith("PWR", lastPower, powers)
                                      && panelEndsWith("WDG", lastWatchdog, watchdogs);
                if (rawDone && tableDone && tagsDone)
                    viewsNs = clock.nsecsElapsed();
            }
            if (viewsNs >= 0 && watch.lastScreenNs >= 0) {
                probe.stop();
                QCoreApplication::exit(0);
            }
        });
        clock.restart();
        watch.clock = clock;
        if (!play(*window))
            return false;
        probe.start();
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        timeout.start(120000);
        if (app.exec() != 0) {
            std::fprintf(stderr,
                         "bench_replay: the views did not show the log in time (pane %d of %d "
                         "lines, %lld paints, last screen %s, views %s)\n",
                         raw->lineCount(),
                         int(watch.headerRow + fileLines),
                         watch.paints,
                         watch.lastScreenNs >= 0 ? "painted" : "not painted",
                         viewsNs >= 0 ? "done" : "not done");
            const qint64 rows = pane->rowCount();
            for (qint64 row = 0; row < std::min<qint64>(4, rows); ++row)
                std::fprintf(stderr, "  %lld: %s\n", row, qPrintable(pane->rowText(row)));
            for (qint64 row = std::max<qint64>(4, rows - 3); row < rows; ++row)
                std::fprintf(stderr, "  %lld: %s\n", row, qPrintable(pane->rowText(row)));
            return false;
        }
        totalNs = std::max(viewsNs, watch.lastScreenNs);
        firstScreenNs = watch.firstScreenNs;
        std::fprintf(stderr,
                     "# %.0f ms to the first screen, %.2f s to the last line (%lld paints, at "
                     "most %.0f ms apart, %.0f ms of them in the probe)\n",
                     double(firstScreenNs) / 1e6,
                     double(totalNs) / 1e9,
                     watch.paints,
                     double(watch.longestGapNs) / 1e6,
                     double(watch.probeNs) / 1e6);
        return true;
    };

    std::vector<double> read;
    std::vector<double> readMerged;
    std::vector<double> firstScreen;
    std::vector<double> shown;
    std::vector<double> shownMerged;
    std::vector<double> mergedRatio;
    std::vector<double> cat;
    std::vector<double> ratio;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const qint64 items = playAlone({path}).first;
        if (items < 0)
            return 1;
        read.push_back(double(items) / (double(clock.nsecsElapsed()) / 1e9));
        clock.restart();
        const qint64 mergedItems = playAlone(halves).first;
        if (mergedItems != items) {
            std::fprintf(stderr,
                         "bench_replay: the two logs gave %lld items, the one %lld\n",
                         mergedItems,
                         items);
            return 1;
        }
        readMerged.push_back(double(mergedItems) / (double(clock.nsecsElapsed()) / 1e9));

        const double catTime = catSeconds(path);
        if (catTime < 0) {
            std::fprintf(stderr, "bench_replay: cat %s failed\n", qPrintable(path));
            return 1;
        }
        cat.push_back(catTime);

        qint64 totalNs = 0;
        qint64 firstNs = 0;
        std::fprintf(stderr, "# run %d, one log:\n", run + 1);
        if (!showInWindow([&](MainWindow &window) { return window.replayFile(path, 0); },
                          totalNs,
                          firstNs))
            return 1;
        const double total = double(totalNs) / 1e9;
        firstScreen.push_back(double(firstNs) / 1e6);
        shown.push_back(double(fileLines) / total);
        ratio.push_back(total / catTime);

        std::fprintf(stderr, "# run %d, two logs merged:\n", run + 1);
        if (!showInWindow(
                    [&](MainWindow &window) {
                        return window.findChild<ReplayBar *>()->play(halves, 0);
                    },
                    totalNs,
                    firstNs))
            return 1;
        const double mergedTotal = double(totalNs) / 1e9;
        shownMerged.push_back(double(fileLines) / mergedTotal);
        mergedRatio.push_back(mergedTotal / total);
    }
    figures("replay.read_lines_per_s", read, "lines/s");
    figures("replay.read_lines_per_s_merged_2", readMerged, "lines/s");
    figures("replay.first_screen_ms_1m_lines", firstScreen, "ms");
    figures("replay.lines_per_s", shown, "lines/s");
    figures("replay.lines_per_s_merged_2", shownMerged, "lines/s");
    figures("replay.merged_2_ratio", mergedRatio, "x");
    figures("replay.cat_seconds", cat, "s");
    figures("replay.cat_ratio", ratio, "x");

    return 0;
}
