#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <memory>

class AudioTap;
class QThread;

// The sound of a recording: ffmpeg's second input, a pipe of 48 kHz stereo 16-bit samples that
// runs without a break from the moment ffmpeg took the first video frame, written by a thread of
// its own. What the audio passthrough captures is placed by its capture time on the same
// monotonic clock; where nothing was captured the pipe carries silence, so ffmpeg's sample count
// stays the time since the first frame. Nothing here waits for ffmpeg: while it does not read,
// samples are dropped, counted and replaced by silence of their length.
class RecordingAudio
{
public:
    static constexpr unsigned int rate = 48000;
    static constexpr int channels = 2;
    // The descriptor the child reads the samples from.
    static constexpr int childFd = 3;
    // Silence is written this far behind the clock, so that samples still on their way from the
    // capture (a period and the thread's wake-up) find their place free.
    static constexpr int silenceLagMs = 200;
    // Samples that may wait for ffmpeg in this process beyond the pipe's own buffer.
    static constexpr int mostPendingMs = 2000;

    RecordingAudio();
    ~RecordingAudio();
    RecordingAudio(const RecordingAudio &) = delete;
    RecordingAudio &operator=(const RecordingAudio &) = delete;

    // ffmpeg's options for this input, placed before the output options.
    static QStringList inputArguments();

    // Makes the pipe and returns the end the child reads, or -1; the counts start anew.
    int prepare();
    // The child has its end: this process closes it and the writer starts, reading the tap
    // (which may be null: silence only).
    void start(std::shared_ptr<AudioTap> tap);
    // Where the video writer says when ffmpeg took the first frame, in AudioTap::nowNs() time.
    std::shared_ptr<std::atomic<qint64>> originClock() const { return origin; }
    // Requests the end at this moment: the samples captured until now and the silence up to it
    // are written, then the pipe closes. stop() waits for that; both are safe to run twice.
    void requestStop();
    void stop();

    // Frames of captured sound in the pipe, and those lost: the tap's ring full, the pipe
    // behind, or come too late for their place.
    quint64 heardFrames() const;
    quint64 droppedFrames() const;
    // Frames written to the pipe so far, silence included.
    quint64 writtenFrames() const;

    struct State;

private:
    std::shared_ptr<State> state;
    std::shared_ptr<std::atomic<qint64>> origin;
    QThread *writer = nullptr;
    int childEnd = -1;
    quint64 lastHeard = 0;
    quint64 lastDropped = 0;
    quint64 lastWritten = 0;
};
