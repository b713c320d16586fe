// Recording end to end: the fake device streams 1920x1080 through the capture worker into the
// video panel, which feeds the real ffmpeg; frames written to ffmpeg per second, frames skipped by
// the backlog bound, and the growth of the resident set while the recording runs.
#include "fakev4l2.h"
#include "modaldriver.h"
#include "videowidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <linux/videodev2.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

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

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double megabytes(long kib)
{
    return double(kib) * 1024.0 / 1e6;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &condition, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        spin(10);
    }
    return true;
}

// Records `seconds` from a 1920x1080 stream at `fps`; returns false when something did not work.
bool run(int fps, int seconds, const QString &folder)
{
    const QString rate = QStringLiteral("1080p%1").arg(fps);
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = V4L2_PIX_FMT_YUYV;
    config.formats[1] = config.formats[2] = 0;
    config.width = 1920;
    config.height = 1080;
    config.fps = fps;
    config.staticFrames = 1;
    fakev4l2_reset();
    fakev4l2_add("/dev/video0", &config);

    VideoWidget panel;
    panel.resize(480, 325);
    panel.show();
    auto *status = panel.findChild<QLabel *>("statusLabel");
    auto *record = panel.findChild<QPushButton *>("recordButton");
    panel.findChild<QPushButton *>("startStopButton")->click();
    if (!waitFor([status] { return status->text().startsWith("/dev/video0"); })
        || !waitFor([] { return fakev4l2_stats("/dev/video0").framesDelivered >= 5; })) {
        std::fprintf(stderr, "bench_recording: the capture did not start\n");
        return false;
    }
    spin(1000);

    const QString file = folder + QStringLiteral("/%1.mp4").arg(rate);
    ModalDriver answer(
            [&file](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                dialog->findChild<QLineEdit *>("fileNameEdit")->setText(file);
                static_cast<QDialog *>(dialog)->accept();
            },
            10000,
            "QFileDialog");
    record->click();
    QProcess *ffmpeg = panel.findChild<QProcess *>("recordProcess");
    if (!record->isChecked() || !ffmpeg) {
        std::fprintf(stderr,
                     "bench_recording: the recording did not start: %s\n",
                     qPrintable(status->text()));
        return false;
    }
    qint64 bytesWritten = 0;
    QObject::connect(ffmpeg, &QProcess::bytesWritten, [&bytesWritten](qint64 bytes) {
        bytesWritten += bytes;
    });

    const long long delivered0 = fakev4l2_stats("/dev/video0").framesDelivered;
    long rssAtTwo = -1, rssMax = -1;
    QTimer sampler;
    QElapsedTimer clock;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (clock.elapsed() < 2000)
            return;
        const long rss = rssKiB();
        if (rssAtTwo < 0)
            rssAtTwo = rss;
        rssMax = std::max(rssMax, rss);
    });
    const double cpu0 = cpuSeconds();
    clock.start();
    sampler.start(250);
    spin(seconds * 1000);
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const qint64 written = bytesWritten;
    const double cpu = cpuSeconds() - cpu0;
    const long rssEnd = rssKiB();
    sampler.stop();
    const long long delivered = fakev4l2_stats("/dev/video0").framesDelivered - delivered0;

    QElapsedTimer stopClock;
    stopClock.start();
    record->click();
    const double stopMs = double(stopClock.nsecsElapsed()) / 1e6;
    const QRegularExpressionMatch skippedNote
            = QRegularExpression(QStringLiteral("\\((\\d+) frames? skipped")).match(status->text());
    const int skipped = skippedNote.hasMatch() ? skippedNote.captured(1).toInt() : 0;
    const qint64 frameBytes = qint64(1920) * 1080 * 4;

    std::printf("recording.device_fps_%s = %.1f frames/s\n", qPrintable(rate), delivered / wall);
    std::printf("recording.fps_%s = %.1f frames/s\n",
                qPrintable(rate),
                double(written) / double(frameBytes) / wall);
    std::printf("recording.skipped_%s = %d frames\n", qPrintable(rate), skipped);
    std::printf("recording.cpu_percent_%s = %.1f %% of one core\n",
                qPrintable(rate),
                100.0 * cpu / wall);
    std::printf("recording.stop_ms_%s = %.0f ms\n", qPrintable(rate), stopMs);
    if (fps == 60) {
        std::printf("recording.rss_growth_mb = %.1f MB\n", megabytes(rssEnd - rssAtTwo));
        std::printf("recording.rss_max_growth_mb = %.1f MB\n", megabytes(rssMax - rssAtTwo));
    }
    std::fflush(stdout);
    if (!waitFor([&panel] { return panel.findChild<QProcess *>("recordProcess") == nullptr; })) {
        std::fprintf(stderr, "bench_recording: ffmpeg did not end\n");
        return false;
    }
    panel.shutdown();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!fakev4l2_active()) {
        // The fake device must come before libc; start again with it preloaded.
        setenv("LD_PRELOAD", FAKEV4L2_LIBRARY, 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 20;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const bool ok = run(30, seconds, folder.path()) && run(60, seconds, folder.path());
    return ok ? 0 : 1;
}
