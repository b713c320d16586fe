#include "recordingaudio.h"
#include "audiotap.h"
#include "threadstop.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr qint64 frameBytes = RecordingAudio::channels * 2;
constexpr qint64 mostPendingBytes
        = qint64(RecordingAudio::rate) * frameBytes * RecordingAudio::mostPendingMs / 1000;
// A block found within this of where the stream stands goes on at once: the capture times
// jitter by a wake-up or two, and closing such a gap or overlap would only click.
constexpr qint64 toleranceFrames = RecordingAudio::rate * 20 / 1000;
// Writes of up to PIPE_BUF bytes are whole or not at all: silence stays in whole frames.
constexpr int silenceChunkBytes = 4096;
// How long the end waits for ffmpeg to take what is left.
constexpr int finishMs = 1000;
constexpr int tickMs = 10;

qint64 framesAt(qint64 ns, qint64 originNs)
{
    const qint64 since = ns - originNs;
    // Rounded down, also before the origin.
    const qint64 scaled = since * qint64(RecordingAudio::rate);
    return scaled >= 0 ? scaled / 1000000000 : -((-scaled + 999999999) / 1000000000);
}

} // namespace

struct RecordingAudio::State
{
    int fd = -1;
    std::shared_ptr<AudioTap> tap;
    std::shared_ptr<std::atomic<qint64>> origin;
    std::atomic<qint64> stopAt{-1};
    // Frames of the stream, written or waiting to be; the next block's place is measured here.
    std::atomic<quint64> position{0};
    std::atomic<quint64> heard{0};
    std::atomic<quint64> dropped{0};

    // The writer's own.
    QByteArray pending;
    // Silence owed to the pipe after the pending bytes: while it is owed, captured samples
    // become silence as well, so what follows stays in its place.
    qint64 owedSilenceBytes = 0;

    void append(const qint16 *samples, qint64 frames)
    {
        if (frames <= 0)
            return;
        if (owedSilenceBytes > 0 || pending.size() >= mostPendingBytes) {
            owedSilenceBytes += frames * frameBytes;
            dropped.fetch_add(quint64(frames));
        } else {
            pending.append(reinterpret_cast<const char *>(samples), frames * frameBytes);
            heard.fetch_add(quint64(frames));
        }
        position.fetch_add(quint64(frames));
    }

    void addSilence(qint64 frames)
    {
        if (frames <= 0)
            return;
        if (owedSilenceBytes > 0 || pending.size() >= mostPendingBytes)
            owedSilenceBytes += frames * frameBytes;
        else
            pending.append(QByteArray(frames * frameBytes, '\0'));
        position.fetch_add(quint64(frames));
    }

    // Puts a block where its capture time says, resampled to the stream's rate if the card runs
    // at another.
    void place(const AudioTap::Block &block, qint64 originNs)
    {
        const qint16 *samples = block.samples;
        qint64 frames = block.frames;
        std::vector<qint16> converted;
        if (block.rate != rate && block.rate > 0 && frames > 1) {
            const qint64 out = (frames * rate + block.rate / 2) / block.rate;
            converted.resize(std::size_t(out * channels));
            for (qint64 i = 0; i < out; ++i) {
                const double at = double(i) * double(block.rate) / double(rate);
                const qint64 left = qMin(qint64(at), frames - 1);
                const qint64 right = qMin(left + 1, frames - 1);
                const double part = at - double(left);
                for (int c = 0; c < channels; ++c) {
                    const double value = block.samples[left * channels + c] * (1 - part)
                                         + block.samples[right * channels + c] * part;
                    converted[std::size_t(i * channels + c)] = qint16(qRound(value));
                }
            }
            samples = converted.data();
            frames = out;
        }
        const qint64 start = framesAt(block.capturedNs, originNs);
        const qint64 at = qint64(position.load());
        if (start > at + toleranceFrames) {
            addSilence(start - at);
        } else if (start < at - toleranceFrames) {
            // Late: its place is taken. What falls before the stream's start is no loss.
            const qint64 skip = qMin(at - start, frames);
            dropped.fetch_add(quint64(qMax<qint64>(0, start + skip - qMax<qint64>(start, 0))));
            samples += skip * channels;
            frames -= skip;
        }
        append(samples, frames);
    }

    // Writes what the pipe takes now. Returns false once ffmpeg has gone.
    bool flush()
    {
        while (!pending.isEmpty()) {
            const ssize_t n = ::write(fd, pending.constData(), std::size_t(pending.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno == EAGAIN;
            pending.remove(0, n);
        }
        static const char zeros[silenceChunkBytes] = {};
        while (owedSilenceBytes > 0) {
            const ssize_t n
                    = ::write(fd, zeros, std::size_t(qMin<qint64>(owedSilenceBytes, sizeof zeros)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno == EAGAIN;
            owedSilenceBytes -= n;
        }
        return true;
    }

    void run()
    {
        // A write to an ffmpeg that has ended fails with EPIPE instead of ending the program.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const qint64 lagNs = qint64(silenceLagMs) * 1000000;
        for (;;) {
            const qint64 end = stopAt.load();
            const qint64 originNs = origin->load();
            if (originNs < 0) {
                // Everything captured so far comes before the first frame ffmpeg takes.
                while (tap && tap->peek())
                    tap->release();
                if (end >= 0)
                    break;
                QThread::msleep(tickMs / 2);
                continue;
            }
            while (const AudioTap::Block *block = tap ? tap->peek() : nullptr) {
                if (end < 0 || block->capturedNs < end)
                    place(*block, originNs);
                tap->release();
            }
            const qint64 until = end >= 0 ? end : AudioTap::nowNs() - lagNs;
            addSilence(framesAt(until, originNs) - qint64(position.load()));
            if (!flush())
                break;
            if (end >= 0) {
                QDeadlineTimer deadline(finishMs);
                while ((!pending.isEmpty() || owedSilenceBytes > 0) && !deadline.hasExpired()) {
                    QThread::msleep(2);
                    if (!flush())
                        break;
                }
                break;
            }
            QThread::msleep(tickMs);
        }
        ::close(fd);
        fd = -1;
    }
};

RecordingAudio::RecordingAudio() = default;

RecordingAudio::~RecordingAudio()
{
    stop();
    if (childEnd >= 0)
        ::close(childEnd);
}

QStringList RecordingAudio::inputArguments()
{
    return {// Raw samples have nothing to probe; probing would hold the first frames back.
            QStringLiteral("-probesize"),
            QStringLiteral("32"),
            QStringLiteral("-f"),
            QStringLiteral("s16le"),
            QStringLiteral("-ar"),
            QString::number(rate),
            QStringLiteral("-ac"),
            QString::number(channels),
            QStringLiteral("-i"),
            QStringLiteral("pipe:%1").arg(childFd)};
}

int RecordingAudio::prepare()
{
    stop();
    if (childEnd >= 0)
        ::close(childEnd);
    childEnd = -1;
    lastHeard = lastDropped = lastWritten = 0;
    origin = std::make_shared<std::atomic<qint64>>(-1);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // The writer never waits for ffmpeg.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    state = std::make_shared<State>();
    state->fd = fds[1];
    state->origin = origin;
    childEnd = fds[0];
    return childEnd;
}

void RecordingAudio::start(std::shared_ptr<AudioTap> tap)
{
    if (childEnd >= 0)
        ::close(childEnd);
    childEnd = -1;
    if (!state || writer)
        return;
    state->tap = std::move(tap);
    if (state->tap)
        state->tap->open();
    const std::shared_ptr<State> target = state;
    writer = QThread::create([target] { target->run(); });
    writer->start();
}

void RecordingAudio::requestStop()
{
    if (!state)
        return;
    qint64 unset = -1;
    state->stopAt.compare_exchange_strong(unset, AudioTap::nowNs());
}

void RecordingAudio::stop()
{
    if (!state)
        return;
    requestStop();
    if (writer) {
        if (ThreadStop::await(writer, "recording sound", QDeadlineTimer(3 * finishMs)))
            delete writer;
        else
            QObject::connect(writer, &QThread::finished, writer, &QObject::deleteLater);
        writer = nullptr;
    } else if (state->fd >= 0) {
        ::close(state->fd);
        state->fd = -1;
    }
    if (state->tap)
        state->tap->close();
    lastHeard = state->heard.load();
    lastWritten = state->position.load();
    lastDropped = droppedFrames();
    state.reset();
}

quint64 RecordingAudio::droppedFrames() const
{
    if (!state)
        return lastDropped;
    return state->dropped.load() + (state->tap ? state->tap->droppedFrames() : 0);
}

quint64 RecordingAudio::heardFrames() const
{
    return state ? state->heard.load() : lastHeard;
}

quint64 RecordingAudio::writtenFrames() const
{
    return state ? state->position.load() : lastWritten;
}
