#pragma once

#include "recordingaudio.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class AudioTap;
class QImage;
class QObject;
class QProcess;
class QThread;

// Runs ffmpeg on raw BGRA frames for a recording and feeds it frames through a pipe of its own,
// written by a thread that waits for ffmpeg as long as it takes; only a bounded number of frames
// may wait for that thread: a frame beyond the bound is skipped whole, never cut or reordered.
// With a sound tap, ffmpeg's second input is the recording's sound (RecordingAudio), which starts
// at the moment ffmpeg has taken the first frame, the time ffmpeg's clock for the video starts.
class RecordingFeed
{
public:
    // Frames that may wait for ffmpeg, about 8 MB each at 1920x1080: a slow encoder costs
    // skipped frames instead of memory.
    static constexpr int maxBacklogFrames = 8;
    // ffmpeg reads its first frame some 200 ms after its start and encodes the first second at
    // about half its later rate, on a busy machine for longer: the frames that pile up meanwhile
    // (9 at 1080p60 on a quiet machine, 50 on a busy one, measured) are worked off once it is up
    // to speed. So up to a second of 60 frames/s may wait (about 500 MB at 1920x1080) until,
    // after the first seconds, ffmpeg has caught up to the steady bound.
    static constexpr int startBacklogFrames = 60;
    static constexpr int startBacklogMs = 3000;
    // How long a stop waits for the writer to hand ffmpeg the frames still waiting.
    static constexpr int stopWaitMs = 3000;

    RecordingFeed();
    ~RecordingFeed();
    RecordingFeed(const RecordingFeed &) = delete;
    RecordingFeed &operator=(const RecordingFeed &) = delete;

    // ffmpeg's arguments; with sound, the samples on descriptor 3 become an AAC track.
    static QStringList arguments(int width, int height, const QString &file, bool sound = false);

    // Starts ffmpeg in the process, its standard input the feed's pipe and its console output
    // going nowhere, and the thread that writes the pipe; the counts begin anew. With a tap the
    // recording has a sound track, silent where the tap brought nothing.
    void start(QProcess *process,
               int width,
               int height,
               const QString &file,
               std::shared_ptr<AudioTap> sound = {});
    // Hands the frame to the writer unless that would make the backlog exceed the bound; never
    // waits and never copies the pixels.
    bool write(const QImage &frame);
    // Ends the input: the frames waiting are written, then the pipe is closed and the thread
    // ends. A writer that ffmpeg keeps waiting past stopWaitMs has ffmpeg ended under it.
    // Safe to run twice.
    void stop(QProcess *process);
    // Bytes of the frames handed to the writer and not yet in the pipe.
    qint64 backlogBytes() const;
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
    // Whether the running or last recording has a sound track, and what went into it: frames of
    // captured sound, and those dropped (ffmpeg behind, or too late for their place).
    bool hasSound() const { return withSound; }
    quint64 heardSoundFrames() const { return audio.heardFrames(); }
    quint64 droppedSoundFrames() const { return audio.droppedFrames(); }

    struct Pipe;

private:
    std::shared_ptr<Pipe> pipe;
    QThread *writer = nullptr;
    QObject *writerContext = nullptr;
    qint64 written = 0;
    int skipped = 0;
    int dropped = 0;
    QElapsedTimer clock;
    qint64 firstWrite = -1;
    qint64 lastWrite = -1;
    // ffmpeg has caught up after its start: the steady bound holds from then on.
    bool settled = false;
    bool withSound = false;
    RecordingAudio audio;
};
