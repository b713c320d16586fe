// Switching off a passthrough whose capture device delivers nothing: the time from the stop
// request until the thread has ended, median of several runs. Target: under 300 ms.
#include "alsafixture.h"
#include "audiothread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    // The thread's line about the accepted format would come once per run.
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    AlsaFixture alsa;
    if (!alsa.install()) {
        std::fprintf(stderr, "bench_audio: cannot set up the ALSA test configuration\n");
        return 1;
    }
    constexpr int runs = 15;
    std::vector<double> stops;
    for (int run = 0; run < runs; ++run) {
        AudioThread thread(QStringLiteral("silent"));
        bool failed = false;
        QObject::connect(&thread, &AudioThread::errorOccurred, [&failed](const QString &message) {
            std::fprintf(stderr, "bench_audio: %s\n", qPrintable(message));
            failed = true;
        });
        thread.start();
        // Well inside the wait for data, at a different point of it in each run.
        QThread::msleep(250 + 17 * run);
        QElapsedTimer clock;
        clock.start();
        thread.requestInterruption();
        if (!thread.wait(5000) || failed) {
            std::fprintf(stderr, "bench_audio: the passthrough did not stop\n");
            return 1;
        }
        stops.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(stops.begin(), stops.end());
    std::printf("audio.stop_ms = %.1f ms\n", stops[stops.size() / 2]);
    std::printf("audio.stop_ms_max = %.1f ms\n", stops.back());
    return 0;
}
