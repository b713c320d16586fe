#include "recordingfeed.h"
#include "audiotap.h"
#include "threadstop.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The pipe into ffmpeg, shared by the GUI thread, which hands frames over, and the writer.
struct RecordingFeed::Pipe
{
    int fd = -1;
    // Bytes handed over and not yet written: the GUI thread adds, the writer subtracts.
    std::atomic<qint64> backlog{0};
    // ffmpeg stopped reading (it ended); what is still handed over is let go unwritten.
    std::atomic<bool> broken{false};
    // Set once ffmpeg has taken the first frame: where the sound starts. Null without sound.
    std::shared_ptr<std::atomic<qint64>> origin;
};

namespace {

// A pipe of up to 4 MB instead of the kernel's 64 KB, as far as the system lets an unprivileged
// process have one (1 MB by default): half a 1080p frame waits in the kernel, where ffmpeg can
// take it while the writer is between frames.
constexpr int mostPipeBytes = 4 << 20;

int largestPipeBytes()
{
    int bytes = 1 << 20;
    if (FILE *file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(file, "%d", &bytes) != 1)
            bytes = 1 << 20;
        std::fclose(file);
    }
    return qBound(1 << 16, bytes, mostPipeBytes);
}

bool writeAll(int fd, const char *bytes, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= n;
    }
    return true;
}

// ffmpeg stamps a frame with the wall clock once it has read the whole of it, and counts the
// video's time from the first frame's stamp: the moment the pipe is empty after the first frame
// is where the sound's first sample belongs.
void awaitFirstRead(RecordingFeed::Pipe &pipe)
{
    QDeadlineTimer deadline(30000);
    int waiting = 0;
    while (!pipe.broken.load() && !deadline.hasExpired()
           && ::ioctl(pipe.fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        pollfd gone{pipe.fd, 0, 0};
        // The reader closed its end: ffmpeg has ended.
        if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLERR | POLLHUP)))
            break;
        ::usleep(500);
    }
    pipe.origin->store(AudioTap::nowNs());
}

void writeFrame(RecordingFeed::Pipe &pipe, const QImage &frame, qint64 frameBytes)
{
    if (!pipe.broken.load()) {
        const QImage image = frame.convertToFormat(QImage::Format_RGB32);
        const qint64 rowBytes = qint64(image.width()) * 4;
        const char *bits = reinterpret_cast<const char *>(image.constBits());
        bool ok = true;
        if (image.bytesPerLine() == rowBytes) {
            ok = writeAll(pipe.fd, bits, rowBytes * image.height());
        } else {
            // An image over a foreign buffer may pad its rows; the pipe carries packed rows.
            for (int y = 0; ok && y < image.height(); ++y)
                ok = writeAll(pipe.fd, bits + qint64(y) * image.bytesPerLine(), rowBytes);
        }
        if (!ok)
            pipe.broken.store(true);
        else if (pipe.origin && pipe.origin->load() < 0)
            awaitFirstRead(pipe);
    }
    pipe.backlog.fetch_sub(frameBytes);
}

// The writer's thread: its event loop takes the frames in the order they were handed over.
class WriterThread : public QThread
{
protected:
    void run() override
    {
        // A write to an ffmpeg that has ended fails with EPIPE instead of a SIGPIPE, which would
        // end the whole program. A signal caused by a write goes to the thread that wrote.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        exec();
    }
};

} // namespace

RecordingFeed::RecordingFeed() = default;

RecordingFeed::~RecordingFeed()
{
    stop(nullptr);
}

QStringList RecordingFeed::arguments(int width, int height, const QString &file, bool sound)
{
    QStringList list{
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("rawvideo"),
            QStringLiteral("-pixel_format"),
            QStringLiteral("bgra"),
            QStringLiteral("-video_size"),
            QStringLiteral("%1x%2").arg(width).arg(height),
            // The arrival times are kept in the input's time base, 1/25 s unless told otherwise:
            // frames closer together than that shared one time stamp and played as one. In
            // microseconds even frames read back to back keep times of their own.
            QStringLiteral("-framerate"),
            QStringLiteral("1000000"),
            // Nothing to probe in raw frames of a given size; probing for a frame rate would
            // hold the first small frames back, and the file with them.
            QStringLiteral("-probesize"),
            QStringLiteral("32"),
            QStringLiteral("-use_wallclock_as_timestamps"),
            QStringLiteral("1"),
            QStringLiteral("-i"),
            QStringLiteral("-")};
    if (sound) {
        list << RecordingAudio::inputArguments() << QStringLiteral("-map") << QStringLiteral("0:v")
             << QStringLiteral("-map") << QStringLiteral("1:a");
    }
    list << QStringList{
            // Without it ffmpeg writes a constant 25 frames/s and drops the frames between.
            QStringLiteral("-fps_mode"),
            QStringLiteral("passthrough"),
            // The encoder keeps the input's microsecond time base instead of one of a frame rate
            // guessed from the first frames.
            QStringLiteral("-enc_time_base"),
            QStringLiteral("-1"),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            // The level x264 would derive from the microsecond time base is beyond what players
            // accept; this one covers the picture at 60 frames/s.
            QStringLiteral("-level:v"),
            QString::fromLatin1(width * height <= 1920 * 1088 ? "4.2" : "5.2"),
            // A key frame every second of arrival time: each starts a fragment of the file.
            QStringLiteral("-force_key_frames"),
            QStringLiteral("expr:gte(t,n_forced*1)")};
    if (sound) {
        list << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
             << QStringLiteral("160k");
    }
    list << QStringList{
            // Fragments written as they are made, each on disk at once: what was recorded stays
            // playable when ffmpeg or Tracewell dies, where a finished-at-the-end MP4 keeps
            // nothing.
            QStringLiteral("-movflags"),
            QStringLiteral("+frag_keyframe+empty_moov+default_base_moof"),
            QStringLiteral("-flush_packets"),
            QStringLiteral("1"),
            file};
    return list;
}

void RecordingFeed::start(QProcess *process,
                          int width,
                          int height,
                          const QString &file,
                          std::shared_ptr<AudioTap> sound)
{
    stop(nullptr);
    written = 0;
    skipped = 0;
    dropped = 0;
    firstWrite = -1;
    lastWrite = -1;
    settled = false;
    clock.start();
    // Nobody reads ffmpeg's console output; unread, it would pile up in memory.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    int fds[2];
    const int soundEnd = sound ? audio.prepare() : -1;
    withSound = soundEnd >= 0;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        // ffmpeg reads an empty input and ends with a file that holds no frames.
        process->start(QStringLiteral("ffmpeg"), arguments(width, height, file, withSound));
        audio.start(nullptr);
        return;
    }
    fcntl(fds[1], F_SETPIPE_SZ, largestPipeBytes());
    const int readEnd = fds[0];
    // In the child, between fork and exec, after QProcess has set up the standard channels:
    // only async-signal-safe calls. The copies on standard input and on the sound's descriptor
    // are not closed on exec.
    process->setChildProcessModifier([readEnd, soundEnd] {
        if (readEnd != STDIN_FILENO)
            dup2(readEnd, STDIN_FILENO);
        if (soundEnd == RecordingAudio::childFd)
            fcntl(soundEnd, F_SETFD, 0);
        else if (soundEnd >= 0)
            dup2(soundEnd, RecordingAudio::childFd);
    });
    process->start(QStringLiteral("ffmpeg"), arguments(width, height, file, withSound));
    ::close(readEnd);
    if (withSound)
        audio.start(std::move(sound));

    pipe = std::make_shared<Pipe>();
    pipe->fd = fds[1];
    if (withSound)
        pipe->origin = audio.originClock();
    writer = new WriterThread;
    writerContext = new QObject;
    writerContext->moveToThread(writer);
    QObject::connect(writer, &QThread::finished, writerContext, &QObject::deleteLater);
    writer->start();
}

bool RecordingFeed::write(const QImage &frame)
{
    const qint64 frameBytes = qint64(frame.width()) * frame.height() * 4;
    if (!pipe || frameBytes == 0 || pipe->broken.load())
        return false;
    // Lowering the bound under a long backlog would skip every frame until it is worked off.
    if (!settled && clock.elapsed() >= startBacklogMs
        && pipe->backlog.load() <= maxBacklogFrames * frameBytes)
        settled = true;
    const int bound = settled ? maxBacklogFrames : startBacklogFrames;
    if (pipe->backlog.load() + frameBytes > bound * frameBytes) {
        ++skipped;
        return false;
    }
    pipe->backlog.fetch_add(frameBytes);
    const std::shared_ptr<Pipe> target = pipe;
    QMetaObject::invokeMethod(
            writerContext,
            [target, frame, frameBytes] { writeFrame(*target, frame, frameBytes); },
            Qt::QueuedConnection);
    ++written;
    lastWrite = clock.elapsed();
    if (firstWrite < 0)
        firstWrite = lastWrite;
    return true;
}

void RecordingFeed::stop(QProcess *process)
{
    // The sound ends now; the frames still waiting were captured before.
    audio.requestStop();
    if (!writer) {
        audio.stop();
        return;
    }
    const std::shared_ptr<Pipe> target = pipe;
    // Behind the frames still waiting: closing the pipe is ffmpeg's end of input.
    QMetaObject::invokeMethod(
            writerContext,
            [target] {
                ::close(target->fd);
                target->fd = -1;
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    if (!writer->wait(QDeadlineTimer(stopWaitMs))) {
        qWarning("Recording: ffmpeg did not take the frames left within %d ms of the stop; ending "
                 "it",
                 stopWaitMs);
        // The writer waits inside write() for ffmpeg; once ffmpeg is gone the write fails and
        // the writer lets the rest go.
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!writer->wait(QDeadlineTimer(stopWaitMs)))
                process->kill();
        }
    }
    if (ThreadStop::await(writer, "recording writer", QDeadlineTimer(stopWaitMs))) {
        delete writer;
    } else {
        // Left to end on its own; the context and the thread go when it does.
        QObject::connect(writer, &QThread::finished, writer, &QObject::deleteLater);
    }
    // The context went with the thread's end.
    writerContext = nullptr;
    writer = nullptr;
    pipe.reset();
    audio.stop();
}

qint64 RecordingFeed::backlogBytes() const
{
    return pipe ? pipe->backlog.load() : 0;
}

int RecordingFeed::takeSkippedFrames()
{
    const int count = skipped;
    skipped = 0;
    return count;
}

int RecordingFeed::takeDroppedFrames()
{
    const int count = dropped;
    dropped = 0;
    return count;
}
