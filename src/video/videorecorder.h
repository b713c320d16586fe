#pragma once

#include "recordingfeed.h"
#include "videosavedialog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

class AudioTap;
class QImage;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

// The video panel's recording: the record button's states, the save dialog and the folder it
// remembers, ffmpeg and the feed of frames and sound into it, the time it has run, and what the
// finished file holds, said in the panel's status line.
class VideoRecorder : public QObject
{
    Q_OBJECT

public:
    // The frames the capture has dropped so far: those it drops while recording are frames
    // missing from the file.
    using DroppedFrames = std::function<quint64()>;

    // The button and the status line are the panel's; the dialogs open over the panel, which
    // owns the recorder. ffmpeg and ffprobe run as the panel's children; the handlers of their
    // ends are the recorder's and go with it.
    VideoRecorder(QPushButton *button, QLabel *status, QWidget *panel, DroppedFrames dropped);
    // A file being rewritten without its silent track keeps its sound: the rewrite is given up.
    ~VideoRecorder() override;

    // The symbols of the record button; the one that stops a recording is not the capture's stop.
    static const QString recordSymbol;
    static const QString stopSymbol;

    bool isRecording() const { return recording; }
    // What the audio passthrough captures while a recording runs goes into its sound track. A
    // recording during which the tap brought nothing keeps no sound track.
    void setAudioTap(std::shared_ptr<AudioTap> audioTap) { tap = std::move(audioTap); }
    // Frames of sound dropped from the running or last recording.
    quint64 droppedSoundFrames() const { return feed.droppedSoundFrames(); }
    qint64 backlogBytes() const { return feed.backlogBytes(); }
    // The folder the save dialog starts in, as the settings store keeps it.
    void setLastVideoDir(const QString &dir);

    // Asks for a file and records the frames of frame's size that follow.
    void start(const QImage &frame);
    // Ends the running recording; safe to run twice (unchecking the button runs it again).
    void stop();
    // Hands a frame to a running recording; a frame of another size ends it.
    void record(const QImage &frame);
    // Whether the panel's capture ended in an error: a recording it ends says so with the file.
    void setCaptureFailed(bool failed) { captureFailed = failed; }
    // The panel is closing: a running recording ends, and no file is looked at any more.
    void shutdown();
    // Enables the button while there is a picture to record or a recording to end.
    void updateButton(bool picture);

signals:
    void lastVideoDirChanged(const QString &dir);

private:
    void onProcessError(QProcess *process, QProcess::ProcessError error);
    void onProcessFinished(QProcess *process,
                           const QString &file,
                           int exitCode,
                           QProcess::ExitStatus status);
    // Reads what the finished file holds and says so in the status line.
    void probe(const QString &file, const QString &lead);
    // Rewrites the finished file without its sound track, which holds nothing but silence, then
    // probes it; a file that cannot be rewritten keeps the silent track.
    void dropSilentTrack(const QString &file, const QString &lead);
    // "Recording to FILE — 00:12", while the status line still shows the recording.
    void showElapsed();
    // frames < 0: the file is gone. `lead` says why the recording ended, if not by a plain stop.
    void showOutcome(const QString &file,
                     const QString &lead,
                     qint64 frames,
                     qint64 durationMs,
                     int skipped,
                     int notTaken);
    // skipped: at the backlog bound; notTaken: dropped by the capture while the panel was busy.
    QString skippedFramesNote(int skipped, int notTaken) const;
    QString droppedSoundNote() const;

    QPushButton *button;
    QLabel *status;
    QWidget *panel;
    DroppedFrames droppedFrames;
    const VideoSaveDialog saveDialog{DialogFolder::Recording,
                                     QT_TRANSLATE_NOOP("VideoWidget", "Save recording as"),
                                     QStringLiteral("mp4"),
                                     QT_TRANSLATE_NOOP("VideoWidget", "MP4 Video (*.mp4)")};
    QProcess *process = nullptr;
    bool recording = false;
    int width = -1;
    int height = -1;
    // Why the running recording ended, when it was not a plain stop; said with the file's fate.
    QString endLead;
    RecordingFeed feed;
    std::shared_ptr<AudioTap> tap;
    QTimer *clock = nullptr;
    QElapsedTimer elapsed;
    QString recordingPath;
    // The rewrite of a finished file without its silent track, and the file it writes.
    QProcess *remux = nullptr;
    QString remuxPart;
    // The status line's text the clock last set; another text there is left alone.
    QString elapsedText;
    // The capture's dropped count when the running recording started.
    quint64 droppedAtStart = 0;
    bool captureFailed = false;
    bool picture = false;
    bool closing = false;
};
