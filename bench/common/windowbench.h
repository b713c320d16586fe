#pragma once

// What the window benchmarks share: starting the demo target and connecting the window to it
// the way a user does, reading back what the window shows, and the figures' format.
#include "connectdialog.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

inline long rssKiB()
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

// A field of /proc/self/status in KiB ("RssAnon:"), -1 when there is none.
inline long statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

// The CPU time of the whole process so far, every thread, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Connects the window through the connect dialog, as a user does.
inline bool connectWindow(MainWindow &window, quint16 port, const QString &log)
{
    ModalDriver driver([port, log](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>("portSpin")->setValue(port);
        dialog->findChild<QLineEdit *>("logFileEdit")->setText(log);
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    return driver.answered();
}

// Starts the demo target on a free port for one session (rate 0: as fast as the window takes
// its lines; count 0: endless); returns the port, 0 when it did not start.
inline quint16 startDemoTarget(QProcess &target,
                               int rate,
                               qint64 count,
                               const QString &profile = QStringLiteral("flood"),
                               int seed = 7)
{
    const quint16 port = freePort();
    target.setProgram(QStringLiteral(TARGET_SIM_PATH));
    target.setArguments({QStringLiteral("--port"),
                         QString::number(port),
                         QStringLiteral("--profile"),
                         profile,
                         QStringLiteral("--rate"),
                         QString::number(rate),
                         QStringLiteral("--count"),
                         QString::number(count),
                         QStringLiteral("--seed"),
                         QString::number(seed),
                         QStringLiteral("--listen-once")});
    target.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    target.setReadChannel(QProcess::StandardError);
    target.start();
    if (!target.waitForStarted(5000) || !target.waitForReadyRead(5000))
        return 0; // it names its address on stderr once it listens
    return port;
}

// Starts the demo target on a free port (rate 0: as fast as the window takes its lines; count
// 0: endless) and connects the window to it with a session log (none for an empty path).
inline bool startTarget(MainWindow &window,
                        QProcess &target,
                        int rate,
                        qint64 count,
                        const QString &log,
                        const QString &profile = QStringLiteral("flood"))
{
    const quint16 port = startDemoTarget(target, rate, count, profile);
    return port != 0 && connectWindow(window, port, log);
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
        explicit Stamped(std::chrono::steady_clock::time_point when)
            : QEvent(probeType)
            , sent(when)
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

inline LogPane *rawPane(MainWindow &window)
{
    return window.findChild<RawView *>()->pane();
}

// Rows in the raw view's pane, not counting lines still waiting for a pass or a frame.
inline qint64 shownLines(MainWindow &window)
{
    return rawPane(window)->rowCount();
}

// The last row of the raw pane, empty when it has none.
inline QString lastRow(const LogPane *pane)
{
    return pane->rowCount() > 0 ? pane->rowText(pane->rowCount() - 1) : QString();
}

inline QString statusText(MainWindow &window, const char *name)
{
    auto *label = window.statusBar()->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

// The running count of lines the window did not show, from its status bar.
inline qint64 linesNotShown(MainWindow &window)
{
    const QString text = statusText(window, "notShownLabel");
    return text.isEmpty() ? 0 : text.section(u':', 1).remove(u',').trimmed().toLongLong();
}

// Lines of the flood profile in the session log, and how many of those the target sent are not
// there: each line starts with its sequence number, so the log must hold 0 to the highest.
struct LogCount
{
    qint64 lines = 0;
    qint64 missing = 0;
};

inline LogCount floodLog(const QString &path)
{
    LogCount count;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    std::vector<bool> seen;
    qint64 highest = -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A received line follows its stamp after two spaces; markers of the session and the link
        // follow theirs after one.
        if (line.mid(12, 2) != "  ")
            continue;
        ++count.lines;
        // "hh:mm:ss.zzz  " and ten digits
        bool ok = false;
        const qint64 sequence = line.mid(14, 10).toLongLong(&ok);
        if (!ok || line.size() < 24)
            continue;
        if (sequence >= qint64(seen.size()))
            seen.resize(size_t(sequence + 1), false);
        seen[size_t(sequence)] = true;
        highest = std::max(highest, sequence);
    }
    for (qint64 i = 0; i <= highest; ++i)
        count.missing += seen[size_t(i)] ? 0 : 1;
    return count;
}

inline qint64 logLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // Session markers, and link markers after a time stamp and one space, are no received
        // lines: those follow their stamp after two spaces.
        if (line.mid(12, 2) == "  ")
            ++lines;
    }
    return lines;
}
