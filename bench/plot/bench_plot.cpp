// The Plot tab on a visible X display (started under xvfb-run when there is none), 8 series:
//   following   100,000 points each, 1,000 new points per second per series, the newest 60 s
//   whole       the whole history of 100,000 points each, and of 1,000,000 points each
// A frame is the view's own work (new points, summaries, axes) plus the replot it queues; the
// CPU share counts the whole process, feeding included.
//   burst       100,000 distinct tag names of one key each in one pass into a shown view: the
//               pass, the frame that lists them, and a frame with one new value afterwards
//               (three runs each, median printed, min and max in the comment line before)
// Usage: bench_plot [seconds-per-run]

#include "plotview.h"
#include "xdisplay.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int tagCount = 4; // two keys each: eight series
constexpr int pointsPerSecond = 1000;
constexpr int valueCycle = 4096;

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

// Tag values that vary like sensor readings, built once so that feeding costs little.
struct Values
{
    QStringList tags;
    std::vector<QStringList> text;

    Values()
    {
        for (int t = 0; t < tagCount; ++t) {
            tags.append(QStringLiteral("ADC%1").arg(t));
            QStringList cycle;
            for (int i = 0; i < valueCycle; ++i) {
                const double phase = 2 * M_PI * i / valueCycle;
                const int raw = 2048 + int(1500 * std::sin(phase * (t + 1)) + (i * 7919) % 97);
                const double volt = 3.3 * std::cos(phase * 3 + t) + ((i * 104729) % 50) / 1000.0;
                cycle.append(QStringLiteral("raw=%1 volt=%2V").arg(raw).arg(volt, 0, 'f', 3));
            }
            text.push_back(cycle);
        }
    }
};

// Times the frames of a view: its frame timer's event up to the end of its refresh, and the
// replot that follows.
class FrameClock : public QObject
{
public:
    std::vector<double> framesMs;
    std::vector<double> replotsMs;
    QElapsedTimer clock;
    qint64 refreshStart = -1;
    double refreshMs = 0;
    qint64 replotStart = 0;
    bool recording = false;

    FrameClock(PlotView &view)
    {
        clock.start();
        auto *timer = view.findChild<QTimer *>(QStringLiteral("frameTimer"));
        timer->installEventFilter(this);
        // Connected after the view's own refresh, so this runs when it is done.
        connect(timer, &QTimer::timeout, this, [this] {
            if (refreshStart >= 0)
                refreshMs += double(clock.nsecsElapsed() - refreshStart) / 1e6;
            refreshStart = -1;
        });
        connect(view.plot(), &QCustomPlot::beforeReplot, this, [this] {
            replotStart = clock.nsecsElapsed();
        });
        connect(view.plot(), &QCustomPlot::afterReplot, this, [this] {
            const double replot = double(clock.nsecsElapsed() - replotStart) / 1e6;
            if (recording) {
                replotsMs.push_back(replot);
                framesMs.push_back(refreshMs + replot);
            }
            refreshMs = 0;
        });
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            refreshStart = clock.nsecsElapsed();
        return false;
    }
};

struct Run
{
    double frameP99 = 0;
    double frameMean = 0;
    double replotP99 = 0;
    double replotMean = 0;
    double cpuPercent = 0;
    double framesPerSecond = 0;
};

Run measure(PlotView &view, const Values &values, qint64 history, bool whole, double seconds)
{
    view.clear();
    view.findChild<QRadioButton *>(QString::fromLatin1(whole ? "wholeButton" : "newestButton"))
            ->setChecked(true);
    // The history ends now, one point per millisecond and series.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    for (qint64 i = 0; i < history; ++i) {
        const double time = now - double(history - i) / pointsPerSecond;
        for (int t = 0; t < tagCount; ++t)
            view.addTagValue(values.tags[t], values.text[size_t(t)][int(i % valueCycle)], time);
    }
    for (int t = 0; t < tagCount; ++t) {
        view.plotSeries(values.tags[t], QStringLiteral("raw"));
        view.plotSeries(values.tags[t], QStringLiteral("volt"), true);
    }
    view.follow();

    FrameClock frames(view);
    qint64 fed = history;
    QElapsedTimer feedClock;
    feedClock.start();
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 due = history + feedClock.elapsed() * pointsPerSecond / 1000;
        for (; fed < due; ++fed) {
            for (int t = 0; t < tagCount; ++t)
                view.addTagValue(values.tags[t], values.text[size_t(t)][int(fed % valueCycle)]);
        }
    });
    feeder.start(5);
    QTest::qWait(1000); // settle
    frames.recording = true;
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(int(seconds * 1000));
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuStart;
    frames.recording = false;
    feeder.stop();

    Run run;
    run.frameP99 = percentile(frames.framesMs, 0.99);
    run.frameMean = mean(frames.framesMs);
    run.replotP99 = percentile(frames.replotsMs, 0.99);
    run.replotMean = mean(frames.replotsMs);
    run.cpuPercent = 100.0 * cpu / elapsed;
    run.framesPerSecond = double(frames.framesMs.size()) / elapsed;
    return run;
}

struct Burst
{
    double feedMs = 0;
    double frameMs = 0;
    double laterFrameMs = 0;
};

// A frame as the user gets it: the view's refresh, the replot it queued and the list's paint.
double frameMs(PlotView &view)
{
    QElapsedTimer clock;
    clock.start();
    view.refresh();
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

Burst burst()
{
    constexpr int names = 100'000;
    PlotView view(nullptr);
    view.resize(1400, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return {};
    QStringList tags;
    tags.reserve(names);
    for (int i = 0; i < names; ++i)
        tags.append(QStringLiteral("SENSOR%1").arg(i));
    const QString value = QStringLiteral("v=1");
    Burst run;
    QElapsedTimer clock;
    clock.start();
    for (const QString &tag : std::as_const(tags))
        view.addTagValue(tag, value);
    run.feedMs = double(clock.nsecsElapsed()) / 1e6;
    run.frameMs = frameMs(view);
    view.addTagValue(tags.last(), QStringLiteral("v=2"));
    run.laterFrameMs = frameMs(view);
    return run;
}

void burstFigure(const char *name, std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    std::printf("# %s runs: %.3g, %.3g, %.3g ms\n", name, runs[0], runs[1], runs[2]);
    figure(name, runs[1], "ms");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        runOnXDisplay(argc, argv, "bench_plot");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::printf("# platform %s, 8 series, %d new points/s each, %.0f s per run\n",
                qPrintable(QGuiApplication::platformName()),
                pointsPerSecond,
                seconds);

    const Values values;
    PlotView view(nullptr);
    view.resize(1400, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "bench_plot: the window was not shown\n");
        return 1;
    }

    const Run follow = measure(view, values, 100'000, false, seconds);
    figure("plot.replot_ms_p99", follow.frameP99, "ms");
    figure("plot.replot_ms_mean", follow.frameMean, "ms");
    figure("plot.replot_library_ms_p99", follow.replotP99, "ms");
    figure("plot.replot_library_ms_mean", follow.replotMean, "ms");
    figure("plot.cpu_percent", follow.cpuPercent, "%");
    figure("plot.frames_per_s", follow.framesPerSecond, "frames/s");

    const Run whole = measure(view, values, 100'000, true, seconds);
    figure("plot.replot_all_ms_p99", whole.frameP99, "ms");
    figure("plot.replot_all_library_ms_p99", whole.replotP99, "ms");
    figure("plot.replot_all_cpu_percent", whole.cpuPercent, "%");

    const Run million = measure(view, values, 1'000'000, true, seconds);
    figure("plot.replot_all_1m_ms_p99", million.frameP99, "ms");
    figure("plot.replot_all_1m_library_ms_p99", million.replotP99, "ms");
    figure("plot.replot_all_1m_cpu_percent", million.cpuPercent, "%");
    figure("plot.replot_all_1m_frames_per_s", million.framesPerSecond, "frames/s");

    view.hide();
    std::vector<double> feed;
    std::vector<double> frame;
    std::vector<double> later;
    for (int i = 0; i < 3; ++i) {
        const Burst run = burst();
        feed.push_back(run.feedMs);
        frame.push_back(run.frameMs);
        later.push_back(run.laterFrameMs);
    }
    burstFigure("plot.burst_100k_names_feed_ms", feed);
    burstFigure("plot.burst_100k_names_frame_ms", frame);
    burstFigure("plot.after_burst_frame_ms", later);
    return 0;
}
