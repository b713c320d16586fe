// The main window under a flood from the demo target over loopback TCP, on a visible X display
// (the program starts itself under xvfb-run when no DISPLAY is set):
//   flood           during a flood as fast as the target can write:
//                   - real X input (XTest, through a connection of its own): a key typed into the
//                     send bar's input until its pixels change, and a resize of the window until
//                     its corner is painted again at the new size; the same at idle before the
//                     flood as the reference; the longest key is max_input_delay_ms, and
//                     beside them the delay of an event posted to the window's thread
//                     (max_posted_event_delay_ms);
//                   - the longest gap between paints of any widget of the window, the time from
//                     the last paint to the end of the flood counted as a gap too (and the same
//                     for the raw pane alone, max_raw_repaint_gap_ms);
//                   - how much the process grows (RSS and its anonymous part) and who holds it:
//                     the raw pane's line store (its rows times rawview.bytes_per_line), the link
//                     worker's socket buffer, the backlog toward the window, the rest of the
//                     resident growth; beside it the heap (mallinfo2), the heap's part that is
//                     none of these, and what is not heap;
//                   - whether the session log holds every line the target sent.
//   memory          bytes per line that the raw view holds after many lines
// Every flood run and the memory part run in a process of their own (the program runs itself),
// so that no run inherits another's heap; the figures of the runs are printed as their median
// under the figure's name, with _min and _max beside it.
// Usage: bench_window_flood [flood-seconds, 30] [memory-lines, 300000] [parts, flood,memory]
//                           [runs, 3]
#include "appsetup.h"
#include "sendbar.h"
#include "serialworker.h"
#include "windowbench.h"
#include "xdisplay.h"

#include <QMap>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <thread>

#include "xinputprobe.h"

namespace {

// Bytes the heap has handed out and not taken back, every arena and mapped chunk.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

constexpr double mib = 1024.0 * 1024.0;

// The longest gap between two paints of any widget of one window, or of one widget.
class WindowPaintWatch : public QObject
{
public:
    explicit WindowPaintWatch(QWidget *watched, bool wholeWindow)
        : target(watched)
        , whole(wholeWindow)
    {}
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 paints = 0;

    void begin()
    {
        clock.start();
        last = 0;
        longest = 0;
        paints = 0;
    }
    // The time since the last paint counts as a gap too.
    qint64 longestUntilNow() const { return std::max(longest, clock.elapsed() - last); }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        if (whole ? widget->window() != target : widget != target)
            return false;
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++paints;
        return false;
    }

private:
    QWidget *target;
    bool whole;
};

XInputProbe::Region inputRegion(MainWindow &window)
{
    QLineEdit *input = window.findChild<SendBar *>()->inputEdit;
    const QPoint at = input->mapTo(&window, QPoint(0, 0));
    const qreal ratio = window.devicePixelRatioF();
    return {int(at.x() * ratio),
            int(at.y() * ratio),
            int(input->width() * ratio),
            int(input->height() * ratio)};
}

void xinputFigures(const char *prefix, XInputProbe &probe)
{
    const std::vector<double> keys = probe.keySamples();
    const std::vector<double> resizes = probe.resizeSamples();
    std::fprintf(stderr, "%skeys:", prefix);
    for (double k : keys)
        std::fprintf(stderr, " %.0f", k);
    std::fprintf(stderr, "\n%sresizes:", prefix);
    for (double r : resizes)
        std::fprintf(stderr, " %.0f", r);
    std::fprintf(stderr, "\n");
    const auto name = [prefix](const char *figureName) { return QByteArray(prefix) + figureName; };
    figure(name("xtest_key_to_screen_ms"),
           keys.empty() ? -1 : *std::max_element(keys.begin(), keys.end()),
           "ms");
    figure(name("xtest_key_to_screen_median_ms"), keys.empty() ? -1 : median(keys), "ms");
    figure(name("xtest_key_samples"), double(keys.size()), "samples");
    figure(name("xtest_key_timeouts"), probe.keyTimeoutCount(), "samples");
    figure(name("resize_to_repaint_ms"),
           resizes.empty() ? -1 : *std::max_element(resizes.begin(), resizes.end()),
           "ms");
    figure(name("resize_to_repaint_median_ms"), resizes.empty() ? -1 : median(resizes), "ms");
    figure(name("resize_samples"), double(resizes.size()), "samples");
    figure(name("resize_timeouts"), probe.resizeTimeoutCount(), "samples");
}

void floodOnce(int seconds, double documentBytesPerLine)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QLineEdit *input = window.findChild<SendBar *>()->inputEdit;

    // Idle reference: the same window, linked to a target that says nothing (the send bar's
    // input takes keys only while a link is up).
    {
        QTcpServer quiet;
        quiet.listen(QHostAddress::LocalHost, 0);
        if (!connectWindow(window, quiet.serverPort(), QString()))
            std::fprintf(stderr, "cannot connect to the quiet target\n");
        QElapsedTimer up;
        up.start();
        while (!input->isEnabled() && up.elapsed() < 5000)
            QTest::qWait(10);
        XInputProbe idle(window.winId());
        if (!idle.isValid()) {
            std::fprintf(stderr, "no X display with XTest\n");
            return;
        }
        idle.focus();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            std::fprintf(stderr, "window not active\n");
        input->setFocus();
        QElapsedTimer wait;
        wait.start();
        while (QApplication::focusWidget() != input && wait.elapsed() < 3000)
            QTest::qWait(10);
        if (QApplication::focusWidget() != input)
            std::fprintf(stderr, "the send bar's input has no focus\n");
        input->clear();
        idle.start(inputRegion(window), 250);
        QTest::qWait(6000);
        idle.stop();
        QCoreApplication::processEvents();
        xinputFigures("window.idle_", idle);
        window.findChild<QAction *>(QStringLiteral("disconnectAction"))->trigger();
        while (input->isEnabled())
            QTest::qWait(10);
    }

    QTemporaryDir dir;
    QProcess target;
    if (!startTarget(window, target, 0, 0, dir.filePath(QStringLiteral("flood.log")))) {
        std::fprintf(stderr, "cannot start the demo target\n");
        return;
    }
    while (shownLines(window) < 1000)
        QTest::qWait(1);
    // The connect dialog had the focus; the sampler starts with a character into an empty input.
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        std::fprintf(stderr, "window not active\n");
    input->setFocus();
    input->clear();
    if (QApplication::focusWidget() != input)
        std::fprintf(stderr, "the send bar's input has no focus\n");
    const SerialWorker *worker = window.linkWorker();
    const long rssStart = rssKiB();
    const long anonStart = statusKiB("RssAnon:");
    const double heapStart = heapBytes();
    const qint64 linesStart = shownLines(window);
    const qint64 rowsStart = rawPane(window)->rowCount();

    WindowPaintWatch windowPaints(&window, true);
    WindowPaintWatch rawPaints(rawPane(window)->viewport(), false);
    qApp->installEventFilter(&windowPaints);
    rawPane(window)->viewport()->installEventFilter(&rawPaints);
    InputProbe posted;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            QCoreApplication::postEvent(&posted,
                                        new InputProbe::Stamped(std::chrono::steady_clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    XInputProbe xinput(window.winId());
    windowPaints.begin();
    rawPaints.begin();
    xinput.start(inputRegion(window), 250);
    QElapsedTimer clock;
    clock.start();
    long rssPeak = rssStart;
    long anonPeak = anonStart;
    // The memory is sampled every 20 ms, not on every return of the loop: reading
    // /proc/self/status costs the window's thread time of its own.
    qint64 sampledAt = -20;
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (clock.elapsed() - sampledAt < 20) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        sampledAt = clock.elapsed();
        rssPeak = std::max(rssPeak, rssKiB());
        anonPeak = std::max(anonPeak, statusKiB("RssAnon:"));
    }
    const qint64 windowGap = windowPaints.longestUntilNow();
    const qint64 rawGap = rawPaints.longestUntilNow();
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    // Who holds the growth, at the end of the flood.
    const long rssEnd = rssKiB();
    const long anonEnd = statusKiB("RssAnon:");
    const double heapGrowth = heapBytes() - heapStart;
    const double documentGrowth
            = double(rawPane(window)->rowCount() - rowsStart) * documentBytesPerLine;
    const double socketBuffer = double(worker->deviceBufferedBytes());
    const double backlog = double(worker->backlogBytes());
    const qint64 backlogLines = worker->backlogLines();
    const qint64 shown = shownLines(window) - linesStart;
    const qint64 notShown = linesNotShown(window);
    xinput.stop();
    stop = true;
    poster.join();
    qApp->removeEventFilter(&windowPaints);
    rawPane(window)->viewport()->removeEventFilter(&rawPaints);
    target.kill();
    target.waitForFinished();
    QCoreApplication::processEvents();
    window.close();
    const LogCount logged = floodLog(dir.filePath(QStringLiteral("flood.log")));

    figure("window.flood_seconds", elapsed, "s");
    figure("window.flood_lines_per_s", double(shown) / elapsed, "lines/s");
    figure("window.max_repaint_gap_ms", double(windowGap), "ms");
    figure("window.max_raw_repaint_gap_ms", double(rawGap), "ms");
    figure("window.repaints_per_s", double(windowPaints.paints) / elapsed, "1/s");
    figure("window.raw_repaints_per_s", double(rawPaints.paints) / elapsed, "1/s");
    // The input delay a user feels: a key typed through X until its pixels change (timeouts
    // count as the timeout); the event posted from a thread of its own beside it.
    const std::vector<double> keyDelays = xinput.keySamples();
    figure("window.max_input_delay_ms",
           keyDelays.empty() ? -1 : *std::max_element(keyDelays.begin(), keyDelays.end()),
           "ms");
    figure("window.max_posted_event_delay_ms", double(posted.longestUs.load()) / 1000.0, "ms");
    xinputFigures("window.", xinput);
    figure("window.rss_growth_mb", double(rssPeak - rssStart) / 1024.0, "MiB");
    figure("window.rss_growth_mb_flood", double(rssPeak - rssStart) / 1024.0, "MiB");
    figure("window.rss_anon_growth_mb_flood", double(anonPeak - anonStart) / 1024.0, "MiB");
    figure("window.rss_growth_mb_end", double(rssEnd - rssStart) / 1024.0, "MiB");
    figure("window.rss_anon_growth_mb_end", double(anonEnd - anonStart) / 1024.0, "MiB");
    figure("window.rss_growth_mb_document", documentGrowth / mib, "MiB");
    figure("window.rss_growth_mb_socket_buffer", socketBuffer / mib, "MiB");
    figure("window.rss_growth_mb_backlog", backlog / mib, "MiB");
    figure("window.backlog_lines", double(backlogLines), "lines");
    // The rest of the resident growth: the views' other state, the table and tag panels, the
    // heap's own overhead and pages freed but kept.
    figure("window.rss_growth_mb_other",
           (double(rssEnd - rssStart) * 1024.0 - documentGrowth - socketBuffer - backlog) / mib,
           "MiB");
    // The heap (mallinfo2) counts what it handed out, touched or not: it can exceed the
    // resident growth, and then the part not on the heap comes out negative.
    figure("window.rss_growth_mb_heap", heapGrowth / mib, "MiB");
    figure("window.rss_growth_mb_heap_other",
           (heapGrowth - documentGrowth - socketBuffer - backlog) / mib,
           "MiB");
    figure("window.rss_growth_mb_not_heap",
           (double(rssEnd - rssStart) * 1024.0 - heapGrowth) / mib,
           "MiB");
    figure("window.rss_growth_per_shown_line",
           double(rssPeak - rssStart) * 1024.0 / double(shown),
           "bytes/line");
    figure("window.lines_not_shown", double(notShown), "lines");
    figure("window.log_lines", double(logged.lines), "lines");
    figure("window.log_lines_missing", double(logged.missing), "lines");
}

void memoryPerLine(int lines)
{
    RawView view;
    view.resize(900, 600);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        std::fprintf(stderr, "view not exposed\n");
    const long before = rssKiB();
    for (int i = 0; i < lines; ++i) {
        view.appendLine(QStringLiteral("%1 [WDG] uptime=%2 free=30412 task=idle")
                                .arg(i, 10, 10, QChar(u'0'))
                                .arg(i));
        if (i % 2000 == 0)
            QCoreApplication::processEvents();
    }
    while (view.pane()->rowCount() < lines)
        QCoreApplication::processEvents();
    const long after = rssKiB();
    figure("rawview.lines", lines, "lines");
    figure("rawview.bytes_per_line", double(after - before) * 1024.0 / lines, "bytes/line");
}

// One part in a process of its own; its figures by name, in the order printed.
struct Figures
{
    QList<QByteArray> names;
    QMap<QByteArray, double> values;
    QMap<QByteArray, QByteArray> units;
};

Figures runPart(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    Figures figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 3 || words.at(1) != "=")
            continue;
        std::printf("# %s\n", line.constData());
        figures.names.append(words.at(0));
        figures.values[words.at(0)] = words.at(2).toDouble();
        figures.units[words.at(0)] = words.mid(3).join(' ');
    }
    std::fflush(stdout);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window_flood");
    XInputProbe::initThreads();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);
    // A blinking text cursor would change the input's pixels without any key.
    QGuiApplication::styleHints()->setCursorFlashTime(0);

    const int floodSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    const int memoryLines = argc > 2 ? QByteArray(argv[2]).toInt() : 300000;
    const QByteArray partList(argc > 3 ? argv[3] : "flood,memory");
    if (partList == "flood-once") {
        floodOnce(floodSeconds, argc > 4 ? QByteArray(argv[4]).toDouble() : 0);
        return 0;
    }
    if (partList == "memory-once") {
        memoryPerLine(memoryLines);
        return 0;
    }
    const QByteArrayList parts = partList.split(',');
    const int runs = std::max(1, argc > 4 ? QByteArray(argv[4]).toInt() : 3);

    // The document's share of the flood's growth is its lines at this cost per line.
    double bytesPerLine = 0;
    if (parts.contains("memory") || parts.contains("flood")) {
        const Figures memory = runPart(
                {QString::number(floodSeconds), QString::number(memoryLines), "memory-once"});
        bytesPerLine = memory.values.value("rawview.bytes_per_line");
        if (parts.contains("memory"))
            for (const QByteArray &name : memory.names)
                figure(name, memory.values[name], memory.units[name]);
    }
    if (!parts.contains("flood"))
        return 0;
    std::vector<Figures> results;
    for (int run = 0; run < runs; ++run) {
        std::printf("# flood run %d of %d\n", run + 1, runs);
        results.push_back(runPart({QString::number(floodSeconds),
                                   QString::number(memoryLines),
                                   "flood-once",
                                   QString::number(bytesPerLine, 'f', 1)}));
    }
    std::printf("# %d flood runs: median as the figure, min and max beside it\n", runs);
    for (const QByteArray &name : results.front().names) {
        std::vector<double> values;
        for (const Figures &r : results)
            if (r.values.contains(name))
                values.push_back(r.values[name]);
        const QByteArray unit = results.front().units[name];
        figure(name, median(values), unit);
        figure(name + "_min", *std::min_element(values.begin(), values.end()), unit);
        figure(name + "_max", *std::max_element(values.begin(), values.end()), unit);
    }
    return 0;
}
