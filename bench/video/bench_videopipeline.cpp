// End to end: the fake device streams 1080p at 60 frames/s into the video panel; frames shown
// per second, CPU used, and what a blocked GUI thread costs in dropped frames and memory.
#include "fakev4l2.h"
#include "videowidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/videodev2.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Plays a 1920x1080 stream from the fake device at 60 frames/s through a VideoWidget, once per
// pixel format, and prints frame rates, CPU load, dropped frames and memory growth. main first
// makes sure the fake device is preloaded, then calls run for YUYV, NV12 and MJPEG. run starts the
// capture, lets it settle, and takes its figures as differences between counters read before and
// after a stretch of time. PaintCounter, installed as an event filter on the panel, supplies the
// count of frames shown.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the panel, which still has to paint itself.
        return false;
    }
};

// User plus system time of the whole process over all its threads, so the load that run prints can
// pass 100 % of one core.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory from the VmRSS line, which the kernel gives in KiB; -1 when the file cannot be
// opened or has no such line.
long rssKiB()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    }
    if (status)
        std::fclose(status);
    return kib;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void run(const char *name, uint32_t format, int seconds)
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = format;
    config.formats[1] = config.formats[2] = 0;
    config.width = 1920;
    config.height = 1080;
    config.fps = 60;
    config.staticFrames = 1;
    fakev4l2_reset();
    fakev4l2_add("/dev/video0", &config);

    VideoWidget panel;
    PaintCounter counter;
    panel.installEventFilter(&counter);
    panel.resize(480, 325);
    panel.show();
    auto *label = panel.findChild<QLabel *>("statusLabel");
    panel.findChild<QPushButton *>("startStopButton")->click();
    QElapsedTimer waiting;
    waiting.start();
    // The status text naming the device is the sign that capture runs; the wait ends after about 5
    // s at the latest. spin keeps events flowing, so the label can change meanwhile.
    while (!label->text().startsWith("/dev/video0") && waiting.elapsed() < 5000)
        spin(10);
    // One more second keeps the start-up out of the counters read next.
    spin(1000);

    const long long delivered0 = fakev4l2_stats("/dev/video0").framesDelivered;
    const int paints0 = counter.paints;
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    spin(seconds * 1000);
    // Rates use the measured time, since spin can overrun: 303 frames in 5.05 s are 60.0 frames/s.
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    const long long delivered = fakev4l2_stats("/dev/video0").framesDelivered - delivered0;
    std::printf("pipeline.%s.device_frames_per_s = %.1f frames/s\n", name, delivered / wall);
    std::printf("pipeline.%s.frames_shown_per_s = %.1f frames/s\n",
                name,
                (counter.paints - paints0) / wall);
    std::printf("pipeline.%s.cpu_percent = %.1f %% of one core\n", name, 100.0 * cpu / wall);

    // The GUI thread blocked for 2 s, as by a modal dialog or a slow save.
    const quint64 dropped0 = panel.droppedFrames();
    const long rssBefore = rssKiB();
    // Stops this thread's event loop while other threads go on; at 60 frames/s about 120 frames
    // fall due meanwhile.
    QThread::sleep(2);
    const long rssBlocked = rssKiB();
    // Lets the panel handle what queued up, so the last memory reading and the dropped count
    // include the catching up.
    spin(500);
    const long rssAfter = rssKiB();
    std::printf("pipeline.%s.dropped_while_blocked_2s = %llu frames\n",
                name,
                (unsigned long long)(panel.droppedFrames() - dropped0));
    std::printf("pipeline.%s.rss_growth_while_blocked = %ld KiB\n", name, rssBlocked - rssBefore);
    std::printf("pipeline.%s.rss_growth_after_catching_up = %ld KiB\n", name, rssAfter - rssBefore);
    std::fflush(stdout);
    panel.shutdown();
}

} // namespace

int main(int argc, char **argv)
{
    if (!fakev4l2_active()) {
        // The fake device must come before libc; start again with it preloaded.
        setenv("LD_PRELOAD", FAKEV4L2_LIBRARY, 1);
        // On success this does not return: main runs again from the top with the same arguments.
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::printf("pipeline.machine_cores = %ld cores\n", sysconf(_SC_NPROCESSORS_ONLN));
    run("yuyv", V4L2_PIX_FMT_YUYV, seconds);
    run("nv12", V4L2_PIX_FMT_NV12, seconds);
    run("mjpeg", V4L2_PIX_FMT_MJPEG, seconds);
    return 0;
}
