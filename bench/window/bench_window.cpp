// The main window under the demo target's output over loopback TCP, on a visible X display
// (the program starts itself under xvfb-run when no DISPLAY is set):
//   ceiling         a bare QPlainTextEdit fed the way the raw view feeds its pane: two char
//                   formats per line, 1,000 lines per pass in one edit block, one scroll a pass
//   absorption      the highest steady --rate of the demo target, stepped up, at which the window
//                   shows every line in time for 10 s with every view live and a session log
//   plot            the same with the Plot tab showing four ticked series of the target's tags,
//                   stepped down from the rate found without plots, and the ratio of the two
//   responsiveness  longest gap between repaints and longest delay of a posted input event
//                   during a flood as fast as the target can write, and how much the process grows
//                   and whether the session log holds every line the target sent
//   long line       repaint gap while 100 MB without a line feed arrive
//   hostile         longest repaint gap over hostile streams: random bytes, 100 MB without a
//                   line feed, lone carriage returns, a flood of clear-screens, NUL bytes
//   memory          bytes per line that the raw view holds after many lines
//   cpu             the CPU time of the whole process (every thread) while the window, Raw tab
//                   showing, is connected to the demo target printing 20 lines/s, and while it
//                   is connected to a peer that sends nothing; 30 s each, three runs
// Usage: bench_window [flood-seconds] [memory-lines] [parts, default
// ceiling,absorb,plot,flood,longline,hostile,memory,cpu] [hostile streams, default all]
#include "appsetup.h"
#include "connectdialog.h"
#include "loopbackpeer.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "plotview.h"
#include "rawview.h"
#include "xdisplay.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The CPU time of the whole process so far, every thread, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Connects the window through the connect dialog, as a user does.
bool connectWindow(MainWindow &window, quint16 port, const QString &log)
{
    ModalDriver driver([port, log](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->tabs->setCurrentIndex(1);
        dialog->hostEdit->setText(QStringLiteral("127.0.0.1"));
        dialog->portSpin->setValue(port);
        dialog->logFileEdit->setText(log);
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    return driver.answered();
}

// Starts the demo target on a free port (rate 0: as fast as the window takes its lines; count
// 0: endless) and connects the window to it with a session log (none for an empty path).
bool startTarget(MainWindow &window,
                 QProcess &target,
                 int rate,
                 qint64 count,
                 const QString &log,
                 const QString &profile = QStringLiteral("flood"))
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
                         QStringLiteral("7"),
                         QStringLiteral("--listen-once")});
    target.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    target.setReadChannel(QProcess::StandardError);
    target.start();
    if (!target.waitForStarted(5000) || !target.waitForReadyRead(5000))
        return false; // it names its address on stderr once it listens
    return connectWindow(window, port, log);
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

QPlainTextEdit *rawPane(MainWindow &window)
{
    return window.findChild<RawView *>()->findChild<QPlainTextEdit *>();
}

// Lines in the raw view's pane, not counting those still waiting for a pass.
qint64 shownLines(MainWindow &window)
{
    return rawPane(window)->document()->blockCount() - 1;
}

QString statusText(MainWindow &window, const char *name)
{
    auto *label = window.statusBar()->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

// The running count of lines the window did not show, from its status bar.
qint64 linesNotShown(MainWindow &window)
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

LogCount floodLog(const QString &path)
{
    LogCount count;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    std::vector<bool> seen;
    qint64 highest = -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("---") || line == "\n" || line.mid(14, 4) == "--- ")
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

qint64 logLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // Session markers, and link markers after a time stamp, are no received lines.
        if (!line.startsWith("---") && line != "\n" && line.mid(14, 4) != "--- ")
            ++lines;
    }
    return lines;
}

double ceiling(qint64 lines)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.document()->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("Monospace"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    edit.setFont(font);
    edit.resize(880, 640);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        std::fprintf(stderr, "ceiling pane not exposed\n");
    QTextCharFormat stampFormat;
    stampFormat.setForeground(QColor(0x60, 0x60, 0x60));
    QTextCharFormat textFormat;
    textFormat.setForeground(QColor(0xd4, 0xd4, 0xd4));
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0;
    while (done < lines) {
        const QString stamp = QStringLiteral("[%1]  ").arg(
                QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")));
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        for (int i = 0; i < 1000; ++i, ++done) {
            cursor.insertText(stamp, stampFormat);
            cursor.insertText(QStringLiteral("%1 [WDG] uptime=%2 free=30412 state=run\n")
                                      .arg(done, 10, 10, QChar(u'0'))
                                      .arg(done % 99991),
                              textFormat);
        }
        cursor.endEditBlock();
        QScrollBar *bar = edit.verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    return double(done) / (double(clock.nsecsElapsed()) / 1e9);
}

// Makes the Plot tab the current one with four series of the flood profile's tags ticked, before
// any line arrives: each graph takes its points as they come.
void showPlots(MainWindow &window)
{
    auto *plot = window.findChild<PlotView *>();
    auto *tabs = window.findChild<QTabWidget *>();
    tabs->setCurrentWidget(plot);
    plot->plotSeries(QStringLiteral("WDG"), QStringLiteral("free"));
    plot->plotSeries(QStringLiteral("TEMP"), QStringLiteral("cpu"));
    plot->plotSeries(QStringLiteral("TEMP"), QStringLiteral("fan"));
    plot->plotSeries(QStringLiteral("VIDEO"), QStringLiteral("frames"), true);
}

// Series the Plot tab draws, to check that the plotted run plotted.
qsizetype plottedCount(MainWindow &window)
{
    return window.findChild<PlotView *>()->plottedSeries().size();
}

// One steady run of the demo target at the given rate for the given seconds: whether the
// window showed every line in time and the session log holds every line.
bool keepsUp(int rate, int seconds, bool plots)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("session.log"));
    const qint64 count = qint64(rate) * seconds;
    bool shownInTime = false;
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "window not exposed\n");
        if (plots)
            showPlots(window);
        QProcess target;
        if (!startTarget(window, target, rate, count, logPath)) {
            std::fprintf(stderr, "cannot start the demo target\n");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (shownLines(window) == 0 && clock.elapsed() < 10000)
            QTest::qWait(1);
        clock.start();
        // The target paces itself from its first line; a window that keeps up shows the last
        // line within moments of its sending.
        const qint64 deadline = seconds * 1000 + 500;
        while (shownLines(window) < count && clock.elapsed() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shownInTime = shownLines(window) >= count && linesNotShown(window) == 0;
        if (plots && plottedCount(window) != 4) {
            std::fprintf(stderr,
                         "  rate %d: %lld series plotted, not 4\n",
                         rate,
                         qlonglong(plottedCount(window)));
            shownInTime = false;
        }
        std::fprintf(stderr,
                     "  rate %d%s: %lld of %lld lines shown after %.2f s\n",
                     rate,
                     plots ? " with plots" : "",
                     qlonglong(shownLines(window)),
                     qlonglong(count),
                     double(clock.elapsed()) / 1000.0);
        target.kill();
        target.waitForFinished();
        window.close();
    }
    const qint64 logged = logLines(logPath);
    if (logged != count)
        std::fprintf(stderr, "  rate %d: the log holds %lld lines\n", rate, qlonglong(logged));
    return shownInTime && logged == count;
}

const std::vector<int> absorbRates{5000,
                                   10000,
                                   15000,
                                   20000,
                                   25000,
                                   30000,
                                   35000,
                                   40000,
                                   45000,
                                   50000,
                                   60000,
                                   70000,
                                   80000,
                                   100000,
                                   120000};

// A shared machine stalls now and then: a rate counts as failed only when it fails twice.
bool keepsUpTwice(int rate, bool plots)
{
    return keepsUp(rate, 10, plots) || keepsUp(rate, 10, plots);
}

double absorb()
{
    int best = 0;
    for (int rate : absorbRates) {
        if (!keepsUpTwice(rate, false))
            break;
        best = rate;
    }
    return best;
}

// The highest rate of the steps, at most the one found without plots, that the window takes with
// the plots showing, stepped down from that rate.
double absorbWithPlots(double withoutPlots)
{
    auto step = std::find_if(absorbRates.rbegin(), absorbRates.rend(), [&](int rate) {
        return rate <= withoutPlots;
    });
    for (; step != absorbRates.rend(); ++step) {
        if (keepsUpTwice(*step, true))
            return *step;
    }
    return 0;
}

void responsiveness(int seconds)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QTemporaryDir dir;
    PaintWatch paints;
    rawPane(window)->viewport()->installEventFilter(&paints);
    InputProbe probe;

    QProcess target;
    if (!startTarget(window, target, 0, 0, dir.filePath(QStringLiteral("flood.log")))) {
        std::fprintf(stderr, "cannot start the demo target\n");
        return;
    }
    while (shownLines(window) < 1000)
        QTest::qWait(1);
    const long rssStart = rssKiB();
    const qint64 linesStart = shownLines(window);

    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            QCoreApplication::postEvent(&probe,
                                        new InputProbe::Stamped(std::chrono::steady_clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    paints.clock.start();
    paints.last = -1;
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
    const qint64 shown = shownLines(window) - linesStart;
    const qint64 notShown = linesNotShown(window);
    target.kill();
    target.waitForFinished();
    QCoreApplication::processEvents();
    window.close();
    const LogCount logged = floodLog(dir.filePath(QStringLiteral("flood.log")));

    figure("window.flood_seconds", elapsed, "s");
    figure("window.flood_lines_per_s", double(shown) / elapsed, "lines/s");
    figure("window.max_repaint_gap_ms", double(paints.longest), "ms");
    figure("window.repaints_per_s", double(paints.paints) / elapsed, "1/s");
    figure("window.max_input_delay_ms", double(probe.longestUs.load()) / 1000.0, "ms");
    figure("window.rss_growth_mb", double(rssPeak - rssStart) / 1024.0, "MiB");
    figure("window.rss_growth_per_shown_line",
           double(rssPeak - rssStart) * 1024.0 / double(shown),
           "bytes/line");
    figure("window.lines_not_shown", double(notShown), "lines");
    figure("window.log_lines", double(logged.lines), "lines");
    figure("window.log_lines_missing", double(logged.missing), "lines");
}

// Each hostile stream into the window with every view live: the longest repaint gap from the
// first byte until the window has shown the drop that follows the stream's end.
void hostile(const QByteArrayList &only)
{
    struct Stream
    {
        const char *name;
        std::function<std::function<bool(QByteArray &)>()> make;
    };
    const auto repeated = [](const QByteArray &unit, qint64 total) {
        return [unit, total] {
            auto left = std::make_shared<qint64>(total);
            return std::function<bool(QByteArray &)>([unit, left](QByteArray &chunk) {
                if (*left <= 0)
                    return false;
                const qint64 units
                        = std::min<qint64>(*left, std::max<qint64>(1, 1048576 / unit.size()));
                chunk = unit.repeated(units);
                *left -= units;
                return true;
            });
        };
    };
    const std::vector<Stream> streams{
            {"random_bytes",
             [] {
                 auto left = std::make_shared<qint64>(10000000);
                 auto random = std::make_shared<QRandomGenerator>(7);
                 return std::function<bool(QByteArray &)>([left, random](QByteArray &chunk) {
                     if (*left <= 0)
                         return false;
                     chunk.resize(std::min<qint64>(*left, 1048576));
                     random->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
                     *left -= chunk.size();
                     return true;
                 });
             }},
            {"no_line_feed", repeated(QByteArray(1024, 'x'), 100 * 1024)},
            // Ten lone carriage returns in each line: 10^6 of them.
            {"lone_cr", repeated("a\rb\rc\rd\re\rf\rg\rh\ri\rj\rk\n", 100000)},
            {"clear_screens", repeated("shown before the clear\n\x1b[2J", 1000000)},
            {"nul_bytes", repeated(QByteArray(1024, '\0'), 1024)},
    };

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    PaintWatch paints;
    rawPane(window)->viewport()->installEventFilter(&paints);
    auto *raw = window.findChild<RawView *>();
    qint64 worst = 0;
    for (const Stream &stream : streams) {
        if (!only.isEmpty() && !only.contains(stream.name))
            continue;
        // The previous stream's drop marker must not count for this one.
        raw->clear();
        LoopbackPeer peer(stream.make());
        ConnectionSettings link;
        link.isNetwork = true;
        link.host = QStringLiteral("127.0.0.1");
        link.port = peer.port;
        window.openLink(link);
        paints.clock.start();
        paints.last = -1;
        paints.longest = 0;
        QElapsedTimer clock;
        clock.start();
        // The drop's marker comes after everything the stream held.
        const auto dropShown = [&] {
            const QTextBlock last = rawPane(window)->document()->lastBlock().previous();
            return peer.finished && raw->waitingCount() == 0
                   && last.text().contains(QLatin1String("[TRACEWELL] link lost"));
        };
        while (!dropShown() && clock.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::fprintf(stderr,
                     "  %s: %lld bytes in %.2f s, longest repaint gap %lld ms, %lld lines not "
                     "shown\n",
                     stream.name,
                     qlonglong(peer.sent.load()),
                     double(clock.elapsed()) / 1000.0,
                     qlonglong(paints.longest),
                     qlonglong(linesNotShown(window)));
        worst = std::max(worst, paints.longest);
    }
    figure("window.hostile_max_gap_ms", double(worst), "ms");
}

// 100 MB without a line feed, which the link hands on in pieces of 65,536 characters: the
// longest repaint gap of the raw view while it takes them.
void longLine()
{
    constexpr qint64 total = 100LL * 1024 * 1024;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 queued = 0;
    const QByteArray chunk(1024 * 1024, 'x');
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        const auto feed = [&, peer] {
            while (queued < total && peer->bytesToWrite() < 4 * chunk.size()) {
                peer->write(chunk);
                queued += chunk.size();
            }
        };
        QObject::connect(peer, &QTcpSocket::bytesWritten, peer, feed);
        feed();
    });

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    PaintWatch paints;
    rawPane(window)->viewport()->installEventFilter(&paints);
    ModalDriver driver([&server](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->tabs->setCurrentIndex(1);
        dialog->hostEdit->setText(QStringLiteral("127.0.0.1"));
        dialog->portSpin->setValue(server.serverPort());
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    const qint64 pieces = total / (64 * 1024);
    QElapsedTimer clock;
    clock.start();
    // Counted as lines, not as the pane's rows: the view shows a long line in several rows.
    auto *raw = window.findChild<RawView *>();
    const auto shownPieces = [raw] { return qint64(raw->lineCount() - raw->waitingCount()); };
    while (shownPieces() == 0 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    paints.clock.start();
    paints.last = -1;
    clock.start();
    // The window may skip pieces it falls too far behind for; they are counted.
    while (shownPieces() + linesNotShown(window) < pieces - 1 && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    figure("window.long_line_pieces", double(shownPieces()), "lines");
    figure("window.long_line_pieces_not_shown", double(linesNotShown(window)), "lines");
    figure("window.long_line_seconds", double(clock.elapsed()) / 1000.0, "s");
    figure("window.long_line_max_repaint_gap_ms", double(paints.longest), "ms");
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
        if (i % 2000 == 0)
            QCoreApplication::processEvents();
    }
    while (view.findChild<QPlainTextEdit *>()->document()->blockCount() <= lines)
        QCoreApplication::processEvents();
    const long after = rssKiB();
    figure("rawview.lines", lines, "lines");
    figure("rawview.bytes_per_line", double(after - before) * 1024.0 / lines, "bytes/line");
}

// Paint events per widget (widget<parent>) and their size, to tell what repaints.
class PaintCount : public QObject
{
public:
    std::map<QString, qint64> counts;
    std::map<QString, qint64> areas;
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            QString name = QString::fromLatin1(object->metaObject()->className());
            if (object->parent())
                name += u'<' + QString::fromLatin1(object->parent()->metaObject()->className());
            ++counts[name];

            areas[name] += qint64(r.width()) * r.height();
        }
        return false;
    }
    void print(double seconds) const
    {
        for (const auto &[name, n] : counts) {
            if (double(n) / seconds < 1)
                continue;
            std::fprintf(stderr,
                         "    %-50s %8.1f paints/s %8lld px each\n",
                         qPrintable(name),
                         double(n) / seconds,
                         qlonglong(areas.at(name) / n));
        }
    }
};

// The window as a first start lays it out, Raw tab showing, connected either to the demo target
// printing 20 lines/s (realistic profile, no session log) or to a peer on 127.0.0.1 that accepts
// and sends nothing: the CPU time of the whole process over the given seconds, in percent of one
// core. The event loop waits as the program's own does; nothing here polls.
double cpuPercent(bool lines, int seconds)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QProcess target;
    QTcpServer silent;
    QList<QTcpSocket *> peers;
    if (lines) {
        if (!startTarget(window, target, 20, 0, QString(), QStringLiteral("realistic"))) {
            std::fprintf(stderr, "cannot start the demo target\n");
            return -1;
        }
    } else {
        silent.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *peer = silent.nextPendingConnection())
                peers.append(peer);
        });
        if (!connectWindow(window, silent.serverPort(), QString())) {
            std::fprintf(stderr, "cannot connect the window\n");
            return -1;
        }
    }
    auto *raw = window.findChild<RawView *>();
    const auto settle = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Connected, the boot banner shown, the first repaints done.
    settle(3000);
    // The target clears the screen now and then, which sets the view's count back to 0.
    qint64 shown = 0;
    int counted = raw->lineCount();
    const QMetaObject::Connection counting = QObject::connect(raw, &RawView::caughtUp, raw, [&] {
        const int now = raw->lineCount();
        shown += now >= counted ? now - counted : now;
        counted = now;
    });
    PaintCount paints;
    qApp->installEventFilter(&paints);

    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    settle(seconds * 1000);
    const double cpu = cpuSeconds() - cpuStart;
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(counting);
    qApp->removeEventFilter(&paints);
    paints.print(elapsed);
    std::fprintf(stderr,
                 "  %s: %.2f s of CPU in %.2f s, %lld lines shown\n",
                 lines ? "20 lines/s" : "idle",
                 cpu,
                 elapsed,
                 qlonglong(shown));
    if (lines && (shown < 18 * seconds || raw->waitingCount() > 0))
        std::fprintf(stderr, "  the window did not show the lines in time\n");
    if (!lines && shown != 0)
        std::fprintf(stderr, "  lines arrived from a silent peer\n");
    if (lines) {
        target.kill();
        target.waitForFinished();
    }
    window.close();
    return 100.0 * cpu / elapsed;
}

void cpu(int seconds)
{
    for (const bool lines : {true, false}) {
        constexpr int runCount = 3;
        std::vector<double> runs;
        runs.reserve(runCount);
        for (int run = 0; run < runCount; ++run)
            runs.push_back(cpuPercent(lines, seconds));
        const std::string name
                = lines ? "window.cpu_percent_20_lines_per_s" : "window.cpu_percent_idle";
        figure(name.c_str(), median(runs), "% of one core");
        figure((name + "_min").c_str(), *std::min_element(runs.begin(), runs.end()), "%");
        figure((name + "_max").c_str(), *std::max_element(runs.begin(), runs.end()), "%");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const int floodSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    const int memoryLines = argc > 2 ? QByteArray(argv[2]).toInt() : 300000;
    const QByteArrayList parts
            = QByteArray(argc > 3 ? argv[3]
                                  : "ceiling,absorb,plot,flood,longline,hostile,memory,cpu")
                      .split(',');

    double top = 0;
    if (parts.contains("ceiling")) {
        top = ceiling(300000);
        figure("window.ceiling_lines_per_s", top, "lines/s");
    }
    if (parts.contains("absorb") || parts.contains("plot")) {
        const double absorbed = absorb();
        figure("window.absorb_lines_per_s", absorbed, "lines/s");
        if (top > 0)
            figure("window.ratio_to_ceiling", absorbed / top, "x");
        if (parts.contains("plot")) {
            const double plotted = absorbWithPlots(absorbed);
            figure("plot.absorb_lines_per_s", plotted, "lines/s");
            figure("plot.absorb_ratio", absorbed > 0 ? plotted / absorbed : 0, "x");
        }
    }
    if (parts.contains("flood"))
        responsiveness(floodSeconds);
    if (parts.contains("longline"))
        longLine();
    if (parts.contains("hostile"))
        hostile(argc > 4 ? QByteArray(argv[4]).split(',') : QByteArrayList());
    if (parts.contains("memory"))
        memoryPerLine(memoryLines);
    if (parts.contains("cpu"))
        cpu(floodSeconds);
    return 0;
}
