#include "recordingfeed.h"

#include <QImage>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A 1 MB pipe instead of the kernel's 64 KB: a 1080p frame goes through in 8 writes, not 127,
// each of them a pass of the event loop. The most an unprivileged process may ask for.
constexpr int pipeBytes = 1 << 20;

} // namespace

QStringList RecordingFeed::arguments(int width, int height, const QString &file)
{
    return {QStringLiteral("-y"),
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
            QStringLiteral("-"),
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
            QStringLiteral("expr:gte(t,n_forced*1)"),
            // Fragments written as they are made, each on disk at once: what was recorded stays
            // playable when ffmpeg or Tracewell dies, where a finished-at-the-end MP4 keeps
            // nothing.
            QStringLiteral("-movflags"),
            QStringLiteral("+frag_keyframe+empty_moov+default_base_moof"),
            QStringLiteral("-flush_packets"),
            QStringLiteral("1"),
            file};
}

void RecordingFeed::start(QProcess *process, int width, int height, const QString &file)
{
    written = 0;
    skipped = 0;
    dropped = 0;
    firstWrite = -1;
    lastWrite = -1;
    clock.start();
    // Nobody reads ffmpeg's console output; unread, it would pile up in memory.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier([] { fcntl(STDIN_FILENO, F_SETPIPE_SZ, pipeBytes); });
    process->start(QStringLiteral("ffmpeg"), arguments(width, height, file));
}

bool RecordingFeed::write(QProcess *process, const QImage &frame)
{
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    const qint64 rowBytes = qint64(image.width()) * 4;
    const qint64 frameBytes = rowBytes * image.height();
    if (frameBytes == 0)
        return false;
    if (process->bytesToWrite() + frameBytes > maxBacklogFrames * frameBytes) {
        ++skipped;
        return false;
    }
    const char *bits = reinterpret_cast<const char *>(image.constBits());
    if (image.bytesPerLine() == rowBytes) {
        process->write(bits, frameBytes);
    } else {
        // An image over a foreign buffer may pad its rows; the pipe carries packed rows.
        for (int y = 0; y < image.height(); ++y)
            process->write(bits + qint64(y) * image.bytesPerLine(), rowBytes);
    }
    ++written;
    lastWrite = clock.elapsed();
    if (firstWrite < 0)
        firstWrite = lastWrite;
    return true;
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
