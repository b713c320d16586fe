// The main window under a flood from the demo target over loopback TCP, offscreen:
//   absorption      lines/s sustained until every line is shown in the raw view
//   responsiveness  longest gap between repaints and longest delay of a posted input event
//                   during a long flood, and how much the process grows meanwhile
//   memory          bytes per line that the raw view holds after many lines
// Usage: bench_window [absorb-lines] [flood-seconds] [memory-lines]

#include "appsetup.h"
#include "connectdialog.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

// Starts the demo target's flood on a free port and connects the window to it.
bool startFlood(MainWindow &window, QProcess &target, qint64 count)
{
    const quint16 port = freePort();
    target.setProgram(QStringLiteral(TARGET_SIM_PATH));
    target.setArguments({QStringLiteral("--port"),
                         QString::number(port),
                         QStringLiteral("--profile"),
                         QStringLiteral("flood"),
                         QStringLiteral("--rate"),
                         QStringLiteral("0"),
                         QStringLiteral("--count"),
                         QString::number(count),
                         QStringLiteral("--seed"),
                         QStringLiteral("7"),
                         QStringLiteral("--listen-once")});
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start();
    if (!target.waitForStarted(5000))
        return false;
    QTest::qWait(300); // until it listens; a refused first attempt would only cost a reconnect
    ModalDriver driver([port](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->tabs->setCurrentIndex(1);
        dialog->hostEdit->setText(QStringLiteral("127.0.0.1"));
        dialog->portSpin->setValue(port);
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    return driver.answered();
}

// Records the longest gap between two paints of the raw view's text pane.
class PaintWatch : public QObject
{
public:
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 paints = 0;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 now = clock.elapsed();
            if (last >= 0)
                longest = std::max(longest, now - last);
            last = now;
            ++paints;
        }
        return false;
    }
};

// An event posted from another thread every 20 ms, standing in for user input: how long it
// waits before the window's thread handles it.
class InputProbe : public QObject
{
public:
    static constexpr QEvent::Type probeType = QEvent::Type(QEvent::User + 17);
    std::atomic<qint64> longestUs{0};
    std::atomic<qint64> handled{0};

    struct Stamped : QEvent
    {
        explicit Stamped(std::chrono::steady_clock::time_point t)
            : QEvent(probeType)
            , sent(t)
        {}
        std::chrono::steady_clock::time_point sent;
    };

    bool event(QEvent *e) override
    {
        if (e->type() != probeType)
            return QObject::event(e);
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - static_cast<Stamped *>(e)->sent);
        longestUs = std::max<qint64>(longestUs.load(), waited.count());
        ++handled;
        return true;
    }
};

void absorb(qint64 lines)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    auto *raw = window.findChild<RawView *>();
    QProcess target;
    if (!startFlood(window, target, lines)) {
        std::fprintf(stderr, "cannot start the demo target\n");
        return;
    }
    QElapsedTimer clock;
    while (raw->lineCount() == 0)
        QTest::qWait(1);
    clock.start();
    while (raw->lineCount() < lines && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    figure("window.absorb_lines", double(raw->lineCount()), "lines");
    figure("window.absorb_lines_per_s", double(raw->lineCount()) / seconds, "lines/s");
    target.kill();
    target.waitForFinished();
}

void responsiveness(int seconds)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    auto *raw = window.findChild<RawView *>();
    auto *pane = raw->findChild<QAbstractScrollArea *>();
    PaintWatch paints;
    pane->viewport()->installEventFilter(&paints);
    InputProbe probe;

    QProcess target;
    if (!startFlood(window, target, 0)) {
        std::fprintf(stderr, "cannot start the demo target\n");
        return;
    }
    while (raw->lineCount() < 1000)
        QTest::qWait(1);
    const long rssStart = rssKiB();
    const int linesStart = raw->lineCount();

    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            QCoreApplication::postEvent(&probe,
                                        new InputProbe::Stamped(std::chrono::steady_clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    paints.clock.start();
    QElapsedTimer clock;
    clock.start();
    long rssPeak = rssStart;
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        rssPeak = std::max(rssPeak, rssKiB());
    }
    stop = true;
    poster.join();
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const int shown = raw->lineCount() - linesStart;
    target.kill();
    target.waitForFinished();
    QCoreApplication::processEvents();

    figure("window.flood_seconds", elapsed, "s");
    figure("window.flood_lines_per_s", double(shown) / elapsed, "lines/s");
    figure("window.max_repaint_gap_ms", double(paints.longest), "ms");
    figure("window.repaints_per_s", double(paints.paints) / elapsed, "1/s");
    figure("window.max_input_delay_ms", double(probe.longestUs.load()) / 1000.0, "ms");
    figure("window.rss_growth_mb", double(rssPeak - rssStart) / 1024.0, "MiB");
    figure("window.rss_growth_per_shown_line",
           double(rssPeak - rssStart) * 1024.0 / shown,
           "bytes/line");
}

void memoryPerLine(int lines)
{
    RawView view;
    view.resize(900, 600);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        std::fprintf(stderr, "view not exposed\n");
    const long before = rssKiB();
    for (int i = 0; i < lines; ++i) {
        view.appendLine(QStringLiteral("%1 [WDG] uptime=%2 free=30412 task=idle")
                                .arg(i, 10, 10, QChar(u'0'))
                                .arg(i));
        if (i % 4096 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const long after = rssKiB();
    figure("rawview.lines", lines, "lines");
    figure("rawview.bytes_per_line", double(after - before) * 1024.0 / lines, "bytes/line");
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const qint64 absorbLines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300000;
    const int floodSeconds = argc > 2 ? QByteArray(argv[2]).toInt() : 30;
    const int memoryLines = argc > 3 ? QByteArray(argv[3]).toInt() : 1000000;

    absorb(absorbLines);
    responsiveness(floodSeconds);
    memoryPerLine(memoryLines);
    return 0;
}
