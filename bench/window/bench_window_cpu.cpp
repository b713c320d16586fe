// The CPU time of the whole process (every thread) while the main window, Raw tab showing, on a
// visible X display (xvfb-run when no DISPLAY is set), is connected to the demo target printing
// 20 lines/s, and while it is connected to a peer that sends nothing; three runs each.
// Usage: bench_window_cpu [seconds per run, 30]
#include "appsetup.h"
#include "windowbench.h"
#include "xdisplay.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <string>

namespace {

// Paint events per widget (widget<parent>) and their size, and the repaint passes (one per
// update request of a window), to tell what repaints.
class PaintCount : public QObject
{
public:
    std::map<QString, qint64> counts;
    std::map<QString, qint64> areas;
    qint64 passes = 0;
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && object->isWidgetType())
            ++passes;
        if (event->type() == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            QString name = QString::fromLatin1(object->metaObject()->className());
            if (object->parent())
                name += u'<' + QString::fromLatin1(object->parent()->metaObject()->className());
            ++counts[name];

            areas[name] += qint64(r.width()) * r.height();
        }
        return false;
    }
    void print(double seconds) const
    {
        std::fprintf(stderr, "    %-50s %8.1f /s\n", "repaint passes", double(passes) / seconds);
        for (const auto &[name, n] : counts) {
            if (double(n) / seconds < 1)
                continue;
            std::fprintf(stderr,
                         "    %-50s %8.1f paints/s %8lld px each\n",
                         qPrintable(name),
                         double(n) / seconds,
                         qlonglong(areas.at(name) / n));
        }
    }
};

// The window as a first start lays it out, Raw tab showing, connected either to the demo target
// printing 20 lines/s (realistic profile, no session log) or to a peer on 127.0.0.1 that accepts
// and sends nothing: the CPU time of the whole process over the given seconds, in percent of one
// core. The event loop waits as the program's own does; nothing here polls.
double cpuPercent(bool lines, int seconds)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QProcess target;
    QTcpServer silent;
    QList<QTcpSocket *> peers;
    if (lines) {
        if (!startTarget(window, target, 20, 0, QString(), QStringLiteral("realistic"))) {
            std::fprintf(stderr, "cannot start the demo target\n");
            return -1;
        }
    } else {
        silent.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *peer = silent.nextPendingConnection())
                peers.append(peer);
        });
        if (!connectWindow(window, silent.serverPort(), QString())) {
            std::fprintf(stderr, "cannot connect the window\n");
            return -1;
        }
    }
    auto *raw = window.findChild<RawView *>();
    const auto settle = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Connected, the boot banner shown, the first repaints done.
    settle(3000);
    // Lines the pane took in, frame by frame. The target clears the screen now and then, which
    // sets the pane back to no rows.
    LogPane *pane = raw->pane();
    qint64 shown = 0;
    qint64 counted = pane->rowCount();
    const QMetaObject::Connection counting = QObject::connect(pane, &LogPane::grown, pane, [&] {
        const qint64 now = pane->rowCount();
        shown += now >= counted ? now - counted : now;
        counted = now;
    });
    PaintCount paints;
    qApp->installEventFilter(&paints);

    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    settle(seconds * 1000);
    const double cpu = cpuSeconds() - cpuStart;
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(counting);
    qApp->removeEventFilter(&paints);
    paints.print(elapsed);
    std::fprintf(stderr,
                 "  %s: %.2f s of CPU in %.2f s, %lld lines shown\n",
                 lines ? "20 lines/s" : "idle",
                 cpu,
                 elapsed,
                 qlonglong(shown));
    // Shown means painted: the pane's latest paint drew its last row (or the one before, when a
    // line came in during the last frame).
    if (lines
        && (shown < 18 * seconds || raw->waitingCount() > 0
            || pane->lastPaintedRow() < pane->rowCount() - 2))
        std::fprintf(stderr, "  the window did not show the lines in time\n");
    if (!lines && shown != 0)
        std::fprintf(stderr, "  lines arrived from a silent peer\n");
    if (lines) {
        target.kill();
        target.waitForFinished();
    }
    window.close();
    return 100.0 * cpu / elapsed;
}

void cpu(int seconds)
{
    for (const bool lines : {true, false}) {
        constexpr int runCount = 3;
        std::vector<double> runs;
        runs.reserve(runCount);
        for (int run = 0; run < runCount; ++run)
            runs.push_back(cpuPercent(lines, seconds));
        const std::string name
                = lines ? "window.cpu_percent_20_lines_per_s" : "window.cpu_percent_idle";
        figure(name.c_str(), median(runs), "% of one core");
        figure((name + "_min").c_str(), *std::min_element(runs.begin(), runs.end()), "%");
        figure((name + "_max").c_str(), *std::max_element(runs.begin(), runs.end()), "%");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window_cpu");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    cpu(seconds);
    return 0;
}
