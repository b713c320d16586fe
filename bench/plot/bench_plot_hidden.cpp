// What the plot costs while its tab is hidden, on a visible X display (started under xvfb-run when
// there is none):
//   store   a shown window whose tab widget shows another tab, the Plot tab fed 200,000 tag values
//           in passes of 1,000: the user-interface thread's CPU per value, and the CPU every other
//           thread of the process spent meanwhile (pooled threads woken by the feeding would show
//           there; the process and thread clocks differ by a few microseconds, so a figure of
//           about zero may come out slightly negative)
//   flood   the main window as a first start lays it out (the Plot tab hidden), connected to a
//           loopback target that sends four tags of two numbers each as fast as the link takes
//           them: values the plot stored per second, the user-interface thread's CPU share and
//           that of all other threads (the link thread and the loopback sender included)
// Three runs each: median printed, min and max in the comment line before.
// Usage: bench_plot_hidden [seconds-per-flood-run]

#include "appsetup.h"
#include "connectdialog.h"
#include "loopbackpeer.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "plotview.h"
#include "xdisplay.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

void spreadFigure(const char *name, std::vector<double> runs, const char *unit)
{
    std::sort(runs.begin(), runs.end());
    std::printf("# %s runs: %.3g, %.3g, %.3g %s\n", name, runs[0], runs[1], runs[2], unit);
    figure(name, runs[1], unit);
}

double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Of the calling thread.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Cost
{
    double guiSeconds = 0;
    double otherSeconds = 0;
    double wallSeconds = 0;
};

class CostClock
{
public:
    CostClock()
        : gui(threadSeconds())
        , process(processSeconds())
    {
        wall.start();
    }
    Cost stop() const
    {
        Cost cost;
        cost.guiSeconds = threadSeconds() - gui;
        cost.otherSeconds = processSeconds() - process - cost.guiSeconds;
        cost.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        return cost;
    }

private:
    double gui;
    double process;
    QElapsedTimer wall;
};

QString tagValue(int tag, qint64 i)
{
    return QStringLiteral("raw=%1 volt=%2.%3V")
            .arg(2048 + (i * 7919 + tag) % 1500)
            .arg(i % 4)
            .arg((i * 104729) % 1000, 3, 10, QLatin1Char('0'));
}

void storeRuns()
{
    constexpr int values = 200'000;
    constexpr int pass = 1'000;
    QStringList tags;
    std::vector<QStringList> text(4);
    for (int t = 0; t < 4; ++t) {
        tags.append(QStringLiteral("ADC%1").arg(t));
        for (int i = 0; i < 4096; ++i)
            text[size_t(t)].append(tagValue(t, i));
    }
    std::vector<double> perValue;
    std::vector<double> other;
    for (int run = 0; run < 3; ++run) {
        QTabWidget tabs;
        tabs.addTab(new QLabel(QStringLiteral("raw")), QStringLiteral("Raw"));
        auto *plot = new PlotView(&tabs);
        tabs.addTab(plot, QStringLiteral("Plot"));
        tabs.resize(1400, 800);
        tabs.show();
        if (!QTest::qWaitForWindowExposed(&tabs))
            std::exit(1);
        QTest::qWait(200);
        int fed = 0;
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            for (int end = fed + pass; fed < end; ++fed)
                plot->addTagValue(tags[fed % 4], text[size_t(fed % 4)][(fed / 4) % 4096]);
            if (fed >= values)
                feeder.stop();
        });
        const CostClock clock;
        feeder.start(0);
        while (feeder.isActive())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const Cost cost = clock.stop();
        if (plot->store().count() != 8 || plot->store().series(0).size() != values / 4) {
            std::fprintf(stderr, "bench_plot_hidden: the store lost values\n");
            std::exit(1);
        }
        perValue.push_back(cost.guiSeconds * 1e9 / values);
        other.push_back(cost.otherSeconds * 1e3);
    }
    spreadFigure("plot.hidden_store_gui_ns_per_value", perValue, "ns");
    spreadFigure("plot.hidden_store_other_threads_cpu_ms", other, "ms");
}

void floodRuns(double seconds)
{
    // Built beforehand, so that the sender's own work is little more than the sending.
    std::vector<QByteArray> chunks(64);
    for (size_t c = 0; c < chunks.size(); ++c) {
        for (qint64 line = qint64(c) * 256; line < qint64(c + 1) * 256; ++line) {
            const int tag = int(line % 4);
            chunks[c] += "[ADC" + QByteArray::number(tag) + "] " + tagValue(tag, line).toLatin1()
                         + "\r\n";
        }
    }
    std::atomic<bool> stop{false};
    size_t next = 0;
    LoopbackPeer peer([&](QByteArray &chunk) {
        chunk = chunks[next++ % chunks.size()];
        return !stop.load();
    });

    MainWindow window;
    window.resize(1500, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::exit(1);
    auto *plot = window.findChild<PlotView *>();
    ModalDriver driver([&peer](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>("portSpin")->setValue(peer.port);
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    QTest::qWait(1500); // connected and settled
    if (plot->isVisible() || plot->store().revision() == 0) {
        std::fprintf(stderr, "bench_plot_hidden: the flood did not reach a hidden plot\n");
        std::exit(1);
    }

    std::vector<double> rate;
    std::vector<double> gui;
    std::vector<double> other;
    for (int run = 0; run < 3; ++run) {
        const quint64 before = plot->store().revision();
        const CostClock clock;
        QTest::qWait(int(seconds * 1000));
        const Cost cost = clock.stop();
        rate.push_back(double(plot->store().revision() - before) / cost.wallSeconds);
        gui.push_back(100 * cost.guiSeconds / cost.wallSeconds);
        other.push_back(100 * cost.otherSeconds / cost.wallSeconds);
    }
    stop = true;
    spreadFigure("plot.hidden_flood_values_per_s", rate, "values/s");
    spreadFigure("plot.hidden_flood_gui_cpu_percent", gui, "%");
    spreadFigure("plot.hidden_flood_other_threads_cpu_percent", other, "%");
    window.close();
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_plot_hidden");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    setUpApplication(app);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::printf("# platform %s\n", qPrintable(QGuiApplication::platformName()));
    storeRuns();
    floodRuns(seconds);
    return 0;
}
