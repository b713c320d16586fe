#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QImage;
class QProcess;

// Runs ffmpeg on raw BGRA frames for a recording and feeds it frames, keeping only a few of them
// waiting for ffmpeg: a frame beyond that bound is skipped whole, never cut or reordered.
class RecordingFeed
{
public:
    // Frames that may wait in the process's write buffer, about 8 MB each at 1920x1080: a slow
    // encoder costs skipped frames instead of memory.
    static constexpr int maxBacklogFrames = 8;

    static QStringList arguments(int width, int height, const QString &file);

    // Starts ffmpeg in the process with its console output going nowhere; the counts begin anew.
    void start(QProcess *process, int width, int height, const QString &file);
    // Writes the frame's pixels as one block unless that would make the backlog exceed the bound.
    bool write(QProcess *process, const QImage &frame);
    qint64 framesWritten() const { return written; }
    // Time from the first frame written to the last, in milliseconds.
    qint64 writtenSpanMs() const { return written > 0 ? lastWrite - firstWrite : 0; }
    // Frames of the recording lost before they reached the feed: the capture dropped them while
    // the panel was too busy to take them.
    void addDroppedFrames(int frames) { dropped += frames; }
    // The frames skipped at the backlog bound since the start or the last take.
    int takeSkippedFrames();
    // The frames dropped before the feed since the start or the last take.
    int takeDroppedFrames();

private:
    qint64 written = 0;
    int skipped = 0;
    int dropped = 0;
    QElapsedTimer clock;
    qint64 firstWrite = -1;
    qint64 lastWrite = -1;
};
