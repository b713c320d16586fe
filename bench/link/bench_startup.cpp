/*
 * Measures the time from starting a process to the first frame of the main window, by running its
 * own executable repeatedly. As the driver, it puts a monotonic start time into the environment,
 * starts itself with --child and reads one line from the child's standard output. The child shows
 * the real window, and FirstFrameWatch prints the two times and quits. The driver measures
 * offscreen first; if xvfb-run is found, it then starts a second driver under it with --xcb.
 */
#include "appsetup.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr const char *startEnv = "TRACEWELL_BENCH_START_NS";

// This clock is shared by the processes of one machine and is not set back, so the child can
// subtract a time the driver took.
qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Quits the application on the window's first expose or paint, printing the time from the
// moment the driver started this process.
class FirstFrameWatch : public QObject
{
public:
    explicit FirstFrameWatch(qint64 processStartNs, qint64 mainEnteredNs)
        : startNs(processStartNs)
        , mainNs(mainEnteredNs)
    {}

    // Watches both the widget and its native window, so whichever event comes first counts and
    // seen keeps the later ones from printing again. A filter runs before the object handles the
    // event, so the time is the event's arrival and not the end of painting.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && (event->type() == QEvent::Expose || event->type() == QEvent::Paint)) {
            seen = true;
            const qint64 now = monotonicNs();
            std::printf(
                    "shown_ms %.3f main_ms %.3f\n", (now - startNs) / 1e6, (now - mainNs) / 1e6);
            std::fflush(stdout);
            // Quitting from the event loop lets the current event be delivered first.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    qint64 startNs;
    qint64 mainNs;
    bool seen = false;
};

int runChild(int argc, char *argv[])
{
    // Taken before QApplication is built, so that main_ms includes its construction.
    const qint64 mainNs = monotonicNs();
    bool fromDriver = false;
    qint64 startNs = qgetenv(startEnv).toLongLong(&fromDriver);
    // Started by hand there is no driver time, and both figures then count from main.
    if (!fromDriver)
        startNs = mainNs;
    QApplication app(argc, argv);
    setUpApplication(app);
    FirstFrameWatch watch(startNs, mainNs);
    MainWindow window;
    window.installEventFilter(&watch);
    window.show();
    // The native window does not exist before show(), so its filter can only be installed here.
    if (window.windowHandle())
        window.windowHandle()->installEventFilter(&watch);
    // Gives up after 20 s, inside the driver's limit of 30 s. The exit code is still 0 but no line
    // is printed, so the driver adds no value for this run.
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return app.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Starts this program as the application N times on the given platform.
int runDriver(const QString &self, const QString &platform, const QString &name, int runs)
{
    // Keeps the user's own settings out of the measurement. The runs of one driver share the
    // directory, so a later start finds what an earlier one left there.
    QTemporaryDir config;
    QTemporaryDir runtime;
    std::vector<double> shown, fromMain;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        // Taken right before the start, so the figure includes creating the process.
        const qint64 start = monotonicNs();
        env.insert(startEnv, QString::number(start));
        child.setProcessEnvironment(env);
        child.start(self, {"--child"});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            std::fprintf(stderr,
                         "bench_startup: run %d on %s failed: %s\n",
                         i + 1,
                         qPrintable(platform),
                         child.readAllStandardError().constData());
            child.kill();
            child.waitForFinished();
            continue;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        // The child's line "shown_ms 212.500 main_ms 180.250" splits into four fields, with the
        // numbers in the second and fourth.
        if (fields.size() == 4 && fields[0] == "shown_ms") {
            shown.push_back(fields[1].toDouble());
            fromMain.push_back(fields[3].toDouble());
        }
    }
    // Failed runs are merely skipped; the driver fails when none is left. Both lists grow
    // together, so this check also covers fromMain for median.
    if (shown.empty())
        return 1;
    std::printf("%s.runs = %zu runs\n", qPrintable(name), shown.size());
    std::printf("%s.median_ms = %.1f ms\n", qPrintable(name), median(shown));
    std::printf("%s.min_ms = %.1f ms\n",
                qPrintable(name),
                *std::min_element(shown.begin(), shown.end()));
    std::printf("%s.max_ms = %.1f ms\n",
                qPrintable(name),
                *std::max_element(shown.begin(), shown.end()));
    std::printf("%s.from_main_median_ms = %.1f ms\n", qPrintable(name), median(fromMain));
    // Puts these figures out before the driver under xvfb-run writes to the same output.
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Looked for before any application object exists, because the child builds a QApplication of
    // its own and the parser below does not know --child.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return runChild(argc, argv);
    }

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Time from process start to the main window shown.");
    parser.addHelpOption();
    parser.addOptions({
            {"runs", "Starts per platform (the median is printed).", "N", "9"},
            {"xcb", "Measure on the X display in DISPLAY (used under xvfb-run)."},
    });
    parser.process(app);
    const int runs = parser.value("runs").toInt();
    const QString self = QCoreApplication::applicationFilePath();

    // This is the inner driver: it returns here, so it never starts xvfb-run again.
    if (parser.isSet("xcb"))
        return runDriver(self, "xcb", "startup_xvfb", runs);

    int status = runDriver(self, "offscreen", "startup", runs);
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (!xvfbRun.isEmpty()) {
        QProcess xvfb;
        xvfb.setProcessChannelMode(QProcess::ForwardedChannels);
        xvfb.start(xvfbRun,
                   {"-a",
                    "-s",
                    "-screen 0 1600x1000x24",
                    self,
                    "--xcb",
                    "--runs",
                    QString::number(runs)});
        // A failure here is reported but leaves the exit status to the offscreen runs.
        if (!xvfb.waitForFinished(300000) || xvfb.exitCode() != 0)
            std::fprintf(stderr, "bench_startup: the run under xvfb-run failed\n");
    }
    std::printf("startup.target_ms = 300 ms\n");
    return status;
}
