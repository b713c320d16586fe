// The Plot tab on a visible X display (started under xvfb-run when there is none), 8 series:
//   following   100,000 points each, 1,000 new points per second per series, the newest 60 s
//   whole       the whole history of 100,000 points each, and of 1,000,000 points each
// A frame is the view's own work (new points, summaries, axes), the replot it queues and the
// plot widget's paint with the flush to the X server (see FrameClock); the replot alone and the
// paint alone are printed beside it. The CPU share counts the whole process, feeding included.
// Every configuration runs three times: median printed, min and max in the comment line before.
//   burst       100,000 distinct tag names of one key each in one pass into a shown view: the
//               pass, the frame that lists them, and a frame with one new value afterwards
// Usage: bench_plot [seconds-per-run]

#include "plotview.h"
#include "xdisplay.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// The window that holds the view: it tells when an event it was sent (not one sent while it handles
// another) has been handled. The
// window's repaint (every dirty widget painted, then the backing store handed to the X server) is
// the handling of one such event.
class Window : public QWidget
{
public:
    Window()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new PlotView(this);
        layout->addWidget(view);
    }

    PlotView *view = nullptr;
    std::function<void()> handled;

protected:
    int depth = 0;

    bool event(QEvent *event) override
    {
        ++depth;
        const bool accepted = QWidget::event(event);
        if (--depth == 0 && handled)
            handled();
        return accepted;
    }
};

// Times the frames of a view as they reach the display. A frame begins with the view's refresh
// (its frame or clock timer's event up to the end of the refresh, which queues a replot); then
// come the replot into the plot's buffer and, later, the window's repaint, in which the plot
// widget paints that buffer and the window is flushed to the X server. A filter on the plot
// widget notes the start of its Paint event; the window notes the end of the repaint that held
// it. A frame's figure is its refresh plus the time from its replot's start to that end; replots
// that one repaint shows together count as one frame, from the first of them. Repaints without a
// replot before them (exposure alone) are not frames.
class FrameClock : public QObject
{
public:
    std::vector<double> framesMs;  // refresh + replot + wait + paint and flush
    std::vector<double> replotsMs; // the library's replot into its buffer alone
    std::vector<double> paintsMs;  // from the plot's paint on to the end of the flush
    QElapsedTimer clock;
    qint64 refreshStart = -1;
    double refreshMs = 0;
    double pendingRefreshMs = 0;
    qint64 replotStart = 0;
    qint64 frameStart = -1; // the first replot not yet painted
    qint64 paintStart = -1;
    bool recording = false;
    Window &window;

    FrameClock(Window &shown)
        : window(shown)
    {
        clock.start();
        PlotView &view = *window.view;
        for (const char *name : {"frameTimer", "clockTimer"}) {
            auto *timer = view.findChild<QTimer *>(QString::fromLatin1(name));
            timer->installEventFilter(this);
            // Connected after the view's own refresh, so this runs when it is done.
            connect(timer, &QTimer::timeout, this, [this] {
                if (refreshStart >= 0)
                    refreshMs += double(clock.nsecsElapsed() - refreshStart) / 1e6;
                refreshStart = -1;
            });
        }
        connect(view.plot(), &QCustomPlot::beforeReplot, this, [this] {
            replotStart = clock.nsecsElapsed();
            if (frameStart < 0)
                frameStart = replotStart;
            pendingRefreshMs += refreshMs;
            refreshMs = 0;
        });
        connect(view.plot(), &QCustomPlot::afterReplot, this, [this] {
            if (recording)
                replotsMs.push_back(double(clock.nsecsElapsed() - replotStart) / 1e6);
        });
        view.plot()->installEventFilter(this);
        window.handled = [this] {
            if (paintStart >= 0)
                painted();
        };
    }
    ~FrameClock() override { window.handled = nullptr; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && qobject_cast<QTimer *>(watched)) {
            refreshStart = clock.nsecsElapsed();
        } else if (event->type() == QEvent::Paint && frameStart >= 0 && paintStart < 0) {
            paintStart = clock.nsecsElapsed();
        }
        return false;
    }

    void painted()
    {
        const qint64 end = clock.nsecsElapsed();
        if (recording) {
            paintsMs.push_back(double(end - paintStart) / 1e6);
            framesMs.push_back(pendingRefreshMs + double(end - frameStart) / 1e6);
        }
        pendingRefreshMs = 0;
        frameStart = -1;
        paintStart = -1;
    }
};

struct Run
{
    double frameP99 = 0;
    double frameMean = 0;
    double replotP99 = 0;
    double replotMean = 0;
    double paintP99 = 0;
    double cpuPercent = 0;
    double framesPerSecond = 0;
};

Run measure(Window &window, const Values &values, qint64 history, bool whole, double seconds)
{
    PlotView &view = *window.view;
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

    FrameClock frames(window);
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
    run.paintP99 = percentile(frames.paintsMs, 0.99);
    run.cpuPercent = 100.0 * cpu / elapsed;
    run.framesPerSecond = double(frames.framesMs.size()) / elapsed;
    return run;
}

// Prints the median of three runs, min and max in the comment line before.
void spreadFigure(const QByteArray &name, std::vector<double> runs, const char *unit)
{
    std::sort(runs.begin(), runs.end());
    std::printf(
            "# %s runs: %.3g, %.3g, %.3g %s\n", name.constData(), runs[0], runs[1], runs[2], unit);
    figure(name.constData(), runs[1], unit);
}

// Three runs of one configuration; the figures named with the prefix and a suffix each.
void measureThree(Window &window,
                  const Values &values,
                  qint64 history,
                  bool whole,
                  double seconds,
                  const char *prefix,
                  const char *cpuPrefix)
{
    std::vector<Run> runs;
    runs.reserve(3);
    for (int i = 0; i < 3; ++i)
        runs.push_back(measure(window, values, history, whole, seconds));
    auto pick = [&](double Run::*member) {
        std::vector<double> out;
        out.reserve(runs.size());
        for (const Run &run : runs)
            out.push_back(run.*member);
        return out;
    };
    const QByteArray p(prefix);
    spreadFigure(p + "_ms_p99", pick(&Run::frameP99), "ms");
    spreadFigure(p + "_ms_mean", pick(&Run::frameMean), "ms");
    spreadFigure(p + "_only_ms_p99", pick(&Run::replotP99), "ms");
    spreadFigure(p + "_only_ms_mean", pick(&Run::replotMean), "ms");
    spreadFigure(p + "_paint_ms_p99", pick(&Run::paintP99), "ms");
    const QByteArray c(cpuPrefix);
    spreadFigure(c + "cpu_percent", pick(&Run::cpuPercent), "%");
    spreadFigure(c + "frames_per_s", pick(&Run::framesPerSecond), "frames/s");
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

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_plot");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::printf("# platform %s, 8 series, %d new points/s each, %.0f s per run\n",
                qPrintable(QGuiApplication::platformName()),
                pointsPerSecond,
                seconds);

    const Values values;
    Window window;
    window.resize(1400, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_plot: the window was not shown\n");
        return 1;
    }

    measureThree(window, values, 100'000, false, seconds, "plot.replot", "plot.");
    measureThree(window, values, 100'000, true, seconds, "plot.replot_all", "plot.replot_all_");
    measureThree(
            window, values, 1'000'000, true, seconds, "plot.replot_all_1m", "plot.replot_all_1m_");

    window.hide();
    std::vector<double> feed;
    std::vector<double> frame;
    std::vector<double> later;
    for (int i = 0; i < 3; ++i) {
        const Burst run = burst();
        feed.push_back(run.feedMs);
        frame.push_back(run.frameMs);
        later.push_back(run.laterFrameMs);
    }
    spreadFigure("plot.burst_100k_names_feed_ms", feed, "ms");
    spreadFigure("plot.burst_100k_names_frame_ms", frame, "ms");
    spreadFigure("plot.after_burst_frame_ms", later, "ms");
    return 0;
}
