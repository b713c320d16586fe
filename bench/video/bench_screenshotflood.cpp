// A target that asks for screenshots flat out: [SCREENSHOT] requests for one name reach the video
// panel, with a 1920x1080 picture, either all in one pass of the event loop (as a burst of lines
// arrives) or one every 10 ms. Figures: the longest time the GUI thread did not get back to its
// event loop (a 1 ms heartbeat timer) while the requests were answered, the time until every
// request was answered, and how many were saved and skipped. Reference: one PNG of the same
// picture encoded on one thread, the cost the GUI thread paid per request when it saved them
// itself. Three runs each; min / median / max.

#include "videowidget.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QImage testPicture()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (x * y / 64) & 0xFF);
    }
    return image;
}

struct Run
{
    double blockMs = 0;
    double answeredMs = 0;
    int saved = 0;
    int skipped = 0;
};

Run flood(const QImage &picture, int requests, int intervalMs)
{
    QTemporaryDir folder;
    VideoWidget panel;
    panel.setAutoScreenshotDir(folder.path());
    panel.onNewFrame(picture);
    Run run;
    int answers = 0;
    QObject::connect(&panel, &VideoWidget::autoScreenshotResult, &panel, [&](bool success) {
        ++answers;
        (success ? run.saved : run.skipped) += 1;
    });
    QElapsedTimer clock;
    qint64 lastBeat = 0;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastBeat);
        lastBeat = now;
    });
    heartbeat.start();
    QEventLoop loop;
    int sent = 0;
    QTimer sender;
    sender.setInterval(intervalMs);
    QObject::connect(&sender, &QTimer::timeout, [&] {
        const int count = intervalMs == 0 ? requests : 1;
        for (int n = 0; n < count && sent < requests; ++n, ++sent)
            panel.saveAutoScreenshot(QStringLiteral("flood.png"));
        if (sent == requests)
            sender.stop();
    });
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (answers == requests && panel.pendingScreenshots() == 0)
            loop.quit();
    });
    clock.start();
    sender.start();
    done.start();
    loop.exec();
    run.answeredMs = clock.nsecsElapsed() / 1e6;
    const qint64 now = clock.nsecsElapsed();
    run.blockMs = std::max(longest, now - lastBeat) / 1e6;
    if (QDir(folder.path()).entryList(QDir::Files).size() != run.saved)
        std::fprintf(stderr, "files on disk differ from the saved count\n");
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *name, std::vector<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%s = %.1f %s (min %.1f, max %.1f)\n",
                name,
                median(values),
                unit,
                values.front(),
                values.back());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QImage picture = testPicture();

    std::vector<double> encode;
    for (int n = 0; n < 3; ++n) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QElapsedTimer timer;
        timer.start();
        QImageWriter(&buffer, "png").write(picture);
        encode.push_back(timer.nsecsElapsed() / 1e6);
    }
    print("screenshot.png_encode_1080p_ms", encode, "ms");

    struct Case
    {
        const char *name;
        int requests;
        int intervalMs;
    };
    for (const Case &c : {Case{"burst_1000", 1000, 0},
                          Case{"burst_10000", 10000, 0},
                          Case{"every_10ms_300", 300, 10}}) {
        std::vector<double> block, answered, saved, skipped;
        for (int n = 0; n < 3; ++n) {
            const Run run = flood(picture, c.requests, c.intervalMs);
            block.push_back(run.blockMs);
            answered.push_back(run.answeredMs);
            saved.push_back(run.saved);
            skipped.push_back(run.skipped);
        }
        const QByteArray prefix = QByteArray("screenshot.") + c.name;
        print(prefix + ".gui_block_max_ms", block, "ms");
        print(prefix + ".all_answered_ms", answered, "ms");
        print(prefix + ".saved", saved, "files");
        print(prefix + ".skipped", skipped, "requests");
    }
    return 0;
}
