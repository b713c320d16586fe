// The main window, visible on an X display (under xvfb-run when no DISPLAY is set), fed hostile
// streams by a target on 127.0.0.1 one after the other, each over a link of its own:
//   screenshots_1e3, screenshots_1e4  [SCREENSHOT] requests while the fake grabber streams
//   tags_1e4, tags_1e5                that many distinct tag names
//   pairs_1e5                         one tag line with 10^5 key=value pairs
//   plot_1e308                        [P] x=1e308 and [P] x=-1e308 in turn, plotted
// For each: the longest time the GUI thread leaves a ping unanswered (a ping posted every 20 ms,
// see guiprobe.h), from the connection until the window has shown the link's end after the
// stream; over runs of each stream min, median and max. Also the process's RSS after 10^5 tag
// names.
// Usage: bench_hostile [runs, default 3] [streams, default all, comma-separated]
#include "appsetup.h"
#include "fakev4l2.h"
#include "guiprobe.h"
#include "linksettings.h"
#include "logpane.h"
#include "loopbackpeer.h"
#include "mainwindow.h"
#include "plotview.h"
#include "rawview.h"
#include "videowidget.h"
#include "xdisplay.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

void figure(const QByteArray &name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name.constData(), value, unit);
    std::fflush(stdout);
}

double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Lines made by line(i) for i from 0 to count - 1, about a mebibyte at a time.
LoopbackPeer::Producer numberedLines(qint64 count, std::function<QByteArray(qint64)> line)
{
    auto next = std::make_shared<qint64>(0);
    return [count, next, line = std::move(line)](QByteArray &chunk) {
        if (*next >= count)
            return false;
        chunk.clear();
        while (*next < count && chunk.size() < 1024 * 1024)
            chunk += line((*next)++);
        return true;
    };
}

LoopbackPeer::Producer onceOnly(QByteArray bytes)
{
    auto done = std::make_shared<bool>(false);
    return [bytes = std::move(bytes), done](QByteArray &chunk) {
        if (*done)
            return false;
        chunk = bytes;
        *done = true;
        return true;
    };
}

struct Stream
{
    const char *name;
    std::function<LoopbackPeer::Producer()> make;
    bool video = false;
    bool plot = false;
};

std::vector<Stream> streams()
{
    const auto screenshots = [](qint64 count) {
        return [count] {
            return numberedLines(count, [](qint64 i) {
                return QByteArrayLiteral("[SCREENSHOT] shot") + QByteArray::number(i % 1000)
                       + QByteArrayLiteral(".png\n");
            });
        };
    };
    const auto tags = [](qint64 count) {
        return [count] {
            return numberedLines(count, [](qint64 i) {
                return QByteArrayLiteral("[T") + QByteArray::number(i) + QByteArrayLiteral("] v=")
                       + QByteArray::number(i) + '\n';
            });
        };
    };
    return {
            {"screenshots_1e3", screenshots(1000), true, false},
            {"screenshots_1e4", screenshots(10000), true, false},
            {"tags_1e4", tags(10000)},
            {"tags_1e5", tags(100000)},
            {"pairs_1e5",
             [] {
                 QByteArray line("[WIDE]");
                 for (int i = 0; i < 100000; ++i)
                     line += " k" + QByteArray::number(i) + '=' + QByteArray::number(i);
                 return onceOnly(line + '\n');
             }},
            {"plot_1e308",
             [] {
                 return numberedLines(100000, [](qint64 i) {
                     return i % 2 ? QByteArrayLiteral("[P] x=-1e308\n")
                                  : QByteArrayLiteral("[P] x=1e308\n");
                 });
             },
             false,
             true},
    };
}

bool startVideo(MainWindow &window)
{
    auto *video = window.findChild<VideoWidget *>();
    auto *devices = video->findChild<QComboBox *>(QStringLiteral("deviceCombo"));
    const int device = devices->findText(QStringLiteral("/dev/video0"), Qt::MatchContains);
    devices->setCurrentIndex(std::max(device, 0));
    auto *startStop = video->findChild<QPushButton *>(QStringLiteral("startStopButton"));
    startStop->click();
    // Running once the first frame is on screen: the save of a request then has a picture.
    return QTest::qWaitFor(
            [&] {
                const FakeV4l2Stats stats = fakev4l2_stats("/dev/video0");
                return stats.streaming && stats.framesDelivered > 5;
            },
            10000);
}

void stopVideo(MainWindow &window)
{
    auto *video = window.findChild<VideoWidget *>();
    auto *startStop = video->findChild<QPushButton *>(QStringLiteral("startStopButton"));
    if (fakev4l2_stats("/dev/video0").streaming)
        startStop->click();
    if (!QTest::qWaitFor([] { return !fakev4l2_stats("/dev/video0").streaming; }, 10000))
        std::fprintf(stderr, "  the fake grabber did not stop\n");
}

// One run of one stream into the window: the longest unanswered ping, or -1 when the window
// did not show the link's end within five minutes.
double runOnce(MainWindow &window, const Stream &stream, GuiProbe &probe)
{
    auto *raw = window.findChild<RawView *>();
    const LogPane *pane = raw->pane();
    window.findChild<QAction *>(QStringLiteral("clearAction"))->trigger();
    QTest::qWait(300);

    LoopbackPeer peer(stream.make());
    LinkSettings link;
    link.kind = LinkSettings::Tcp;
    link.host = QStringLiteral("127.0.0.1");
    link.port = peer.port;
    probe.start();
    window.openLink(link);
    QElapsedTimer clock;
    clock.start();
    // The link's end is shown after everything the stream held. The outcomes of the last
    // screenshots still being saved may follow it, each a notice line of its own.
    const auto endShown = [&] {
        if (!peer.finished || raw->waitingCount() != 0)
            return false;
        for (qint64 row = pane->rowCount() - 1; row >= 0 && row >= pane->rowCount() - 32; --row) {
            if (pane->rowText(row).contains(QLatin1String("[TRACEWELL] link lost")))
                return true;
        }
        return false;
    };
    while (!endShown() && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool done = endShown();
    // The pings queued meanwhile are answered, and counted, before the probe stops.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    probe.stop();
    QCoreApplication::processEvents();
    std::fprintf(stderr,
                 "  %s: %lld bytes in %.2f s, longest unanswered ping %.1f ms%s\n",
                 stream.name,
                 qlonglong(peer.sent.load()),
                 double(clock.elapsed()) / 1000.0,
                 probe.longestMs(),
                 done ? "" : " (the end was not shown in time)");
    return done ? probe.longestMs() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_hostile");
    if (!fakev4l2_active()) {
        // The fake grabber must come before libc; start again with it preloaded.
        setenv("LD_PRELOAD", FAKEV4L2_LIBRARY, 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    const QByteArrayList only = argc > 2 ? QByteArray(argv[2]).split(',') : QByteArrayList();

    FakeV4l2Config camera;
    fakev4l2_default_config(&camera);
    camera.formats[0] = V4L2_PIX_FMT_YUYV;
    camera.formats[1] = camera.formats[2] = 0;
    camera.width = 640;
    camera.height = 480;
    camera.fps = 30;
    if (fakev4l2_add("/dev/video0", &camera) != 0)
        qFatal("bench_hostile: cannot set up the fake grabber");

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QTemporaryDir shots;
    window.findChild<VideoWidget *>()->setAutoScreenshotDir(shots.path());

    GuiProbe probe;
    double worst = 0;
    for (const Stream &stream : streams()) {
        if (!only.isEmpty() && !only.contains(stream.name))
            continue;
        if (stream.video && !startVideo(window)) {
            std::fprintf(stderr, "  %s: the fake grabber did not start\n", stream.name);
            continue;
        }
        if (stream.plot) {
            auto *plot = window.findChild<PlotView *>();
            window.findChild<QTabWidget *>()->setCurrentWidget(plot);
            plot->plotSeries(QStringLiteral("P"), QStringLiteral("x"));
        }
        std::vector<double> gaps;
        bool allDone = true;
        for (int run = 0; run < runs; ++run) {
            const double gap = runOnce(window, stream, probe);
            allDone = allDone && gap >= 0;
            gaps.push_back(gap >= 0 ? gap : 300000.0);
            if (QByteArray(stream.name) == "tags_1e5" && run == 0)
                figure("hostile.rss_mb_tags_1e5", rssMiB(), "MiB");
        }
        if (stream.video)
            stopVideo(window);
        if (stream.plot)
            window.findChild<QTabWidget *>()->setCurrentIndex(0);
        for (const QString &file : QDir(shots.path()).entryList(QDir::Files))
            QFile::remove(QDir(shots.path()).filePath(file));
        std::sort(gaps.begin(), gaps.end());
        const QByteArray name = QByteArray("hostile.gap_ms_") + stream.name;
        figure(name, gaps[gaps.size() / 2], "ms");
        figure(name + "_min", gaps.front(), "ms");
        figure(name + "_max", gaps.back(), "ms");
        if (!allDone)
            std::fprintf(stderr, "  %s: a run did not finish; counted as 300000 ms\n", stream.name);
        worst = std::max(worst, gaps.back());
    }
    figure("hostile.max_gap_ms", worst, "ms");
    window.close();
    return 0;
}
