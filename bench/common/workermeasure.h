#pragma once

// The link worker alone over loopback TCP: the demo target's flood profile read, parsed, batched
// (and logged, with a session log) by a SerialWorker on a thread of its own, its batches taken on
// the calling thread as the main window takes them. The window benchmarks measure the same
// beside their own figures, as the reference of the same run.
#include "receivedline.h"
#include "serialworker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace workermeasure {

constexpr int runTimeoutMs = 60000;

struct RunResult
{
    bool ok = false;
    double seconds = 0;
    qint64 lines = 0;
    qint64 bytes = 0;
    qint64 peakRssKiB = 0;
};

// The demo target serving the flood profile: every connection gets `lines` numbered lines.
class FloodTarget
{
public:
    FloodTarget(qint64 lines, const QString &program)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program,
                      {"--port",
                       "0",
                       "--profile",
                       "flood",
                       "--seed",
                       "1",
                       "--count",
                       QString::number(lines)});
        QByteArray banner;
        QDeadlineTimer deadline(5000);
        while (process.waitForStarted(5000) && !banner.contains('\n') && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            banner += process.readAllStandardError();
        }
        const auto match = QRegularExpression("127\\.0\\.0\\.1:(\\d+)").match(QString(banner));
        port = match.hasMatch() ? match.captured(1).toUShort() : 0;
    }
    ~FloodTarget()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    FloodTarget(const FloodTarget &) = delete;
    FloodTarget &operator=(const FloodTarget &) = delete;

    QProcess process;
    quint16 port = 0;
};

// Counts what the worker emits, on the thread that made it: its batches as the main window
// receives them (each reported shown at once), or its signal per line.
class Receiver : public QObject
{
public:
    Receiver(SerialWorker *source, qint64 total)
        : worker(source)
        , expected(total)
    {}

    void onBatch(const DisplayBatch &batch)
    {
        for (const ReceivedLine &item : batch) {
            // Skipped lines were read, parsed and logged all the same: they count as taken.
            if (item.kind == ReceivedLine::NotShown) {
                notShown += item.notShown;
                lines += item.notShown;
            }
            if (item.kind != ReceivedLine::Line)
                continue;
            if (!item.tag.isEmpty())
                ++tags;
            onNewLine(item.text);
        }
        SerialWorker *w = worker;
        QMetaObject::invokeMethod(
                w, [w] { w->batchesShown(1); }, Qt::QueuedConnection);
    }

    void onNewLine(const QString &line)
    {
        if (sequenceOf(line) != lines)
            ++outOfOrder;
        ++lines;
        if (lines == expected && seconds == 0) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            done.quit();
        }
    }
    void onTag(const QString &, const QString &) { ++tags; }

    static qint64 sequenceOf(const QString &line)
    {
        if (line.size() < 10)
            return -1;
        qint64 value = 0;
        for (int i = 0; i < 10; ++i) {
            const char16_t c = line.at(i).unicode();
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    }

    SerialWorker *worker;
    qint64 expected;
    qint64 notShown = 0;
    QElapsedTimer clock;
    QEventLoop done;
    qint64 lines = 0;
    qint64 tags = 0;
    qint64 outOfOrder = 0;
    double seconds = 0;
};

// One run of the worker reading `lines` lines from the target's port, with a session log when
// logPath is not empty; batched as the window takes them, or one signal per line. The result's
// bytes are left 0 (the caller knows the stream's bytes per line).
inline RunResult workerRun(quint16 port, qint64 lines, bool batched, const QString &logPath)
{
    auto *thread = new QThread;
    auto *worker = new SerialWorker;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);

    Receiver receiver(worker, lines);
    if (batched) {
        QObject::connect(worker, &SerialWorker::batchReady, &receiver, &Receiver::onBatch);
    } else {
        QObject::connect(worker, &SerialWorker::newLine, &receiver, &Receiver::onNewLine);
        QObject::connect(worker, &SerialWorker::tagDetected, &receiver, &Receiver::onTag);
    }
    thread->start();

    QMetaObject::invokeMethod(
            worker, [worker] { worker->setAutoReconnect(false); }, Qt::QueuedConnection);
    if (!logPath.isEmpty())
        QMetaObject::invokeMethod(
                worker, "setLogFile", Qt::QueuedConnection, Q_ARG(QString, logPath));
    QTimer::singleShot(runTimeoutMs, &receiver.done, &QEventLoop::quit);
    receiver.clock.start();
    QMetaObject::invokeMethod(worker,
                              "openNetwork",
                              Qt::QueuedConnection,
                              Q_ARG(QString, QStringLiteral("127.0.0.1")),
                              Q_ARG(quint16, port));
    receiver.done.exec();

    QMetaObject::invokeMethod(worker, "closePort", Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete thread;

    RunResult result;
    result.lines = receiver.lines;
    result.seconds = receiver.seconds;
    result.ok = receiver.lines >= lines && receiver.outOfOrder == 0 && receiver.tags > 0;
    if (receiver.notShown > 0)
        std::fprintf(stderr,
                     "worker run: %lld lines not handed to the receiver (it fell behind)\n",
                     static_cast<long long>(receiver.notShown));
    if (!result.ok)
        std::fprintf(stderr,
                     "worker run: got %lld of %lld lines, %lld out of order, %lld not shown\n",
                     static_cast<long long>(receiver.lines),
                     static_cast<long long>(lines),
                     static_cast<long long>(receiver.outOfOrder),
                     static_cast<long long>(receiver.notShown));
    return result;
}

// Lines per second of the worker with a session log written, `runs` runs of `lines` lines each
// (every run's figure, failed runs left out).
inline std::vector<double>
workerWithLogRates(const QString &targetProgram, qint64 lines, int runs, const QString &logPath)
{
    std::vector<double> rates;
    FloodTarget target(lines, targetProgram);
    if (target.port == 0) {
        std::fprintf(stderr, "worker run: the demo target did not start\n");
        return rates;
    }
    for (int i = 0; i < runs; ++i) {
        QFile::remove(logPath);
        const RunResult result = workerRun(target.port, lines, true, logPath);
        if (result.ok && result.seconds > 0)
            rates.push_back(double(result.lines) / result.seconds);
    }
    QFile::remove(logPath);
    return rates;
}

} // namespace workermeasure
