/*
 * Compares how fast a flood of lines from a demo target over loopback TCP is received by readers
 * that do more and more work: a bare recv loop, a QTcpSocket, and the link worker with and without
 * batches and a log file. A run without any socket gives the cost of one queued signal per line.
 * main first makes a calibration run over the raw socket, and its bytes per line must be known
 * before the signal and worker runs, which turn their line counts into bytes with it. measure
 * repeats each run and prints medians, and the figures it returns feed the ratios and targets at
 * the end.
 */
#include "serialworker.h"
#include "workermeasure.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using workermeasure::FloodTarget;
using workermeasure::RunResult;
using workermeasure::runTimeoutMs;

// Writing 5 to clear_refs makes Linux set the process's VmHWM back to its current RSS. Without it
// a run would report the highest peak of the runs before it. If the file cannot be opened, the old
// peak stays.
void resetPeakRss()
{
    QFile clearRefs("/proc/self/clear_refs");
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Takes the number after the VmHWM label, which the kernel gives in kB, or 0 when the status file
// cannot be read or has no such line.
qint64 peakRssKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Line feeds read from a plain blocking socket: what the kernel and the target deliver.
RunResult rawSocketRun(quint16 port, qint64 lines)
{
    RunResult result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A target that stalls for five seconds makes recv return -1, which ends the loop below with
    // too few lines, so the run counts as failed instead of hanging.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QElapsedTimer clock;
    clock.start();
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    std::vector<char> buffer(256 * 1024);
    while (result.lines < lines) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        result.bytes += n;
        // Counting line feeds needs no reassembly: a line split over two reads is counted once, in
        // the read that holds its end.
        result.lines += std::count(buffer.data(), buffer.data() + n, '\n');
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
    ::close(fd);
    result.ok = result.lines == lines;
    return result;
}

// The same with a QTcpSocket driven by an event loop, as the worker reads.
RunResult qtSocketRun(quint16 port, qint64 lines)
{
    RunResult result;
    QTcpSocket socket;
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        const QByteArray data = socket.readAll();
        result.bytes += data.size();
        result.lines += data.count('\n');
        if (result.lines >= lines)
            loop.quit();
    });
    // An early end of the connection or the timeout also leaves the loop; the line count then
    // falls short and ok becomes false.
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(runTimeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.ok = result.lines == lines;
    return result;
}

// Bytes per line of the flood stream on the wire, as the raw socket counted them.
double wireBytesPerLine = 0;

// One queued signal with one string per line, nothing else: the most any design that hands each
// line over as its own cross-thread signal can deliver on this machine. The emitter posts in
// bursts of the lines one 16 KiB read holds, as the worker does.
class SignalSource : public QObject
{
    Q_OBJECT
public:
    // Runs in the source's own thread. A plain copy of text would only share its buffer, so the
    // string is built from the characters to pay for an allocation per line. The text has 51
    // characters, 52 bytes with a line feed.
    void emitLines(qint64 count)
    {
        const QString text = QStringLiteral("0000000001 flood line of the demo target, 52 bytes.");
        // A new string per line, as the worker cuts each line out of its buffer.
        for (qint64 i = 0; i < count; ++i)
            emit line(QString(text.constData(), text.size()));
    }
signals:
    void line(const QString &text);
};

RunResult signalCeilingRun(qint64 lines)
{
    QThread thread;
    SignalSource source;
    // With the source in another thread than the receiver, the automatic connection below queues
    // each signal.
    source.moveToThread(&thread);
    thread.start();
    QEventLoop done;
    qint64 received = 0;
    qint64 characters = 0;
    QElapsedTimer clock;
    QObject::connect(&source, &SignalSource::line, &done, [&](const QString &text) {
        characters += text.size();
        if (++received == lines)
            done.quit();
    });
    QTimer::singleShot(runTimeoutMs, &done, &QEventLoop::quit);
    clock.start();
    // 16384 / 52 gives 315 lines. For 1000000 lines that makes 3174 full bursts and a last one of
    // 190, which std::min cuts to size.
    constexpr qint64 burst = 16384 / 52;
    for (qint64 sent = 0; sent < lines; sent += burst) {
        const qint64 n = std::min(burst, lines - sent);
        // The source as context makes the lambda run in its thread. This loop only posts the
        // bursts; lines emitted meanwhile wait in this thread's queue until done.exec() handles
        // them.
        QMetaObject::invokeMethod(&source, [&source, n] { source.emitLines(n); });
    }
    done.exec();
    RunResult result;
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.lines = received;
    result.bytes = qint64(received * wireBytesPerLine);
    result.ok = received == lines && characters > 0;
    // The thread must have ended before the locals go out of scope, since destroying a running
    // QThread aborts the program.
    thread.quit();
    thread.wait();
    return result;
}

// Sets the bytes from the lines received, so that MB/s means bytes on the wire here as in the
// socket runs.
RunResult workerRun(quint16 port, qint64 lines, bool batched, const QString &logPath)
{
    RunResult result = workermeasure::workerRun(port, lines, batched, logPath);
    result.bytes = qint64(double(result.lines) * wireBytesPerLine);
    return result;
}

// Needs at least one value; measure checks that first. Failed runs are dropped, so an even count
// can occur even with five runs: 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Zero rates mean not measured, because the figure was skipped or no run succeeded; the ratios
// test for that. The peak is the highest of the successful runs, not a median.
struct Figures
{
    double linesPerSecond = 0;
    double megabytesPerSecond = 0;
    qint64 peakRssKiB = 0;
};

// Empty selects every figure. "worker" selects worker, worker_signals, worker_log and
// worker_log_signals, but not io_ceiling, so the ratios to that one are then left out.
QString onlyPrefix;

template<typename Run>
Figures measure(const char *name, int runs, Run run)
{
    if (!QString::fromLatin1(name).startsWith(onlyPrefix))
        return {};
    std::vector<double> linesPerSecond, megabytesPerSecond;
    qint64 peak = 0;
    for (int i = 0; i < runs; ++i) {
        resetPeakRss();
        const RunResult result = run();
        if (!result.ok || result.seconds <= 0) {
            std::fprintf(stderr, "bench_linkworker: %s run %d failed\n", name, i + 1);
            continue;
        }
        peak = std::max(peak, peakRssKiB());
        linesPerSecond.push_back(result.lines / result.seconds);
        megabytesPerSecond.push_back(result.bytes / result.seconds / 1e6);
    }
    Figures figures;
    if (linesPerSecond.empty())
        return figures;
    figures.linesPerSecond = median(linesPerSecond);
    figures.megabytesPerSecond = median(megabytesPerSecond);
    figures.peakRssKiB = peak;
    std::printf("%s.lines_per_s = %.0f lines/s\n", name, figures.linesPerSecond);
    std::printf("%s.mb_per_s = %.1f MB/s\n", name, figures.megabytesPerSecond);
    std::printf("%s.peak_rss = %.0f MiB\n", name, peak / 1024.0);
    std::fflush(stdout);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
            "The link worker over loopback TCP with the demo target's flood profile.");
    parser.addHelpOption();
    parser.addOptions({
            {"lines", "Lines per run.", "N", "1000000"},
            {"runs", "Runs per figure (the median is printed).", "N", "5"},
            {"target", "The demo target program.", "path", TARGET_SIM_PATH},
            {"only",
             "Measure only the figures whose name starts with this (for profiling).",
             "name"},
    });
    parser.process(app);
    const qint64 lines = parser.value("lines").toLongLong();
    const int runs = parser.value("runs").toInt();
    onlyPrefix = parser.value("only");

    FloodTarget target(lines, parser.value("target"));
    if (target.port == 0) {
        std::fprintf(stderr, "bench_linkworker: the demo target did not start\n");
        return 1;
    }
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("session.log");

    const RunResult calibration = rawSocketRun(target.port, lines);
    if (!calibration.ok) {
        std::fprintf(stderr, "bench_linkworker: the flood stream did not arrive complete\n");
        return 1;
    }
    wireBytesPerLine = double(calibration.bytes) / calibration.lines;
    std::printf("worker.lines_per_run = %lld lines\n", static_cast<long long>(lines));
    std::printf("worker.bytes_per_line = %.1f bytes\n", wireBytesPerLine);
    std::printf("worker.runs = %d runs\n", runs);
    const Figures raw
            = measure("io_ceiling", runs, [&] { return rawSocketRun(target.port, lines); });
    const Figures qt
            = measure("io_qtcpsocket", runs, [&] { return qtSocketRun(target.port, lines); });
    const Figures ceiling
            = measure("queued_signal_ceiling", runs, [&] { return signalCeilingRun(lines); });
    const Figures flow
            = measure("worker", runs, [&] { return workerRun(target.port, lines, true, {}); });
    const Figures noFlow = measure(
            "worker_signals", runs, [&] { return workerRun(target.port, lines, false, {}); });
    const Figures log = measure("worker_log", runs, [&] {
        // Each run starts without the log of the run before it.
        QFile::remove(logPath);
        return workerRun(target.port, lines, true, logPath);
    });
    const Figures logNoFlow = measure("worker_log_signals", runs, [&] {
        QFile::remove(logPath);
        return workerRun(target.port, lines, false, logPath);
    });

    const auto ratio = [&](const char *name, const Figures &figures) {
        if (raw.linesPerSecond > 0 && figures.linesPerSecond > 0)
            std::printf("%s.ratio_to_io_ceiling = %.3f x\n",
                        name,
                        figures.linesPerSecond / raw.linesPerSecond);
    };
    ratio("io_qtcpsocket", qt);
    ratio("worker", flow);
    ratio("worker_signals", noFlow);
    ratio("worker_log", log);
    ratio("worker_log_signals", logNoFlow);
    if (ceiling.linesPerSecond > 0 && flow.linesPerSecond > 0)
        std::printf("worker.ratio_to_queued_signal_ceiling = %.3f x\n",
                    flow.linesPerSecond / ceiling.linesPerSecond);
    if (flow.linesPerSecond > 0 && log.linesPerSecond > 0)
        std::printf("worker_log.ratio_to_worker = %.3f x\n",
                    log.linesPerSecond / flow.linesPerSecond);
    std::printf("worker.target_lines_per_s = 500000 lines/s\n");
    std::printf("worker_log.target_lines_per_s = 200000 lines/s\n");
    const bool met = flow.linesPerSecond >= 500000 && log.linesPerSecond >= 200000;
    std::printf("worker.targets_met = %d bool\n", met ? 1 : 0);
    if (!onlyPrefix.isEmpty())
        return 0;
    // Missed targets do not change the exit code; only a worker or worker_log figure without a
    // successful run does. With a name filter those two may be skipped on purpose, hence the
    // return above.
    return flow.linesPerSecond > 0 && log.linesPerSecond > 0 ? 0 : 1;
}

#include "bench_linkworker.moc"
