// The main window under a flood from the demo target over loopback TCP, on a visible X display
// (the program starts itself under xvfb-run when no DISPLAY is set):
//   flood           longest gap between repaints and longest delay of a posted input event
//                   during a flood as fast as the target can write, and how much the process grows
//                   and whether the session log holds every line the target sent
//   memory          bytes per line that the raw view holds after many lines
// Usage: bench_window_flood [flood-seconds, 30] [memory-lines, 300000] [parts, flood,memory]
#include "appsetup.h"
#include "windowbench.h"
#include "xdisplay.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

void responsiveness(int seconds)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QTemporaryDir dir;
    PaintWatch paints;
    rawPane(window)->viewport()->installEventFilter(&paints);
    InputProbe probe;

    QProcess target;
    if (!startTarget(window, target, 0, 0, dir.filePath(QStringLiteral("flood.log")))) {
        std::fprintf(stderr, "cannot start the demo target\n");
        return;
    }
    while (shownLines(window) < 1000)
        QTest::qWait(1);
    const long rssStart = rssKiB();
    const qint64 linesStart = shownLines(window);

    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            QCoreApplication::postEvent(&probe,
                                        new InputProbe::Stamped(std::chrono::steady_clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    paints.clock.start();
    paints.last = -1;
    QElapsedTimer clock;
    clock.start();
    long rssPeak = rssStart;
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        rssPeak = std::max(rssPeak, rssKiB());
    }
    stop = true;
    poster.join();
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const qint64 shown = shownLines(window) - linesStart;
    const qint64 notShown = linesNotShown(window);
    target.kill();
    target.waitForFinished();
    QCoreApplication::processEvents();
    window.close();
    const LogCount logged = floodLog(dir.filePath(QStringLiteral("flood.log")));

    figure("window.flood_seconds", elapsed, "s");
    figure("window.flood_lines_per_s", double(shown) / elapsed, "lines/s");
    figure("window.max_repaint_gap_ms", double(paints.longest), "ms");
    figure("window.repaints_per_s", double(paints.paints) / elapsed, "1/s");
    figure("window.max_input_delay_ms", double(probe.longestUs.load()) / 1000.0, "ms");
    figure("window.rss_growth_mb", double(rssPeak - rssStart) / 1024.0, "MiB");
    figure("window.rss_growth_per_shown_line",
           double(rssPeak - rssStart) * 1024.0 / double(shown),
           "bytes/line");
    figure("window.lines_not_shown", double(notShown), "lines");
    figure("window.log_lines", double(logged.lines), "lines");
    figure("window.log_lines_missing", double(logged.missing), "lines");
}

// Each hostile stream into the window with every view live: the longest repaint gap from the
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
    while (view.findChild<QPlainTextEdit *>()->document()->blockCount() <= lines)
        QCoreApplication::processEvents();
    const long after = rssKiB();
    figure("rawview.lines", lines, "lines");
    figure("rawview.bytes_per_line", double(after - before) * 1024.0 / lines, "bytes/line");
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window_flood");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const int floodSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    const int memoryLines = argc > 2 ? QByteArray(argv[2]).toInt() : 300000;
    const QByteArrayList parts = QByteArray(argc > 3 ? argv[3] : "flood,memory").split(',');
    if (parts.contains("flood"))
        responsiveness(floodSeconds);
    if (parts.contains("memory"))
        memoryPerLine(memoryLines);
    return 0;
}
