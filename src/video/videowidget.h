#pragma once

#include "videoscreenshots.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class AudioPassthrough;
class FullscreenVideoView;
class QComboBox;
class QLabel;
class QPushButton;
class QThread;
class V4l2Worker;
class VideoRecorder;

// The video panel: lists the capture devices, starts and stops capture through its worker, paints
// the live picture letterboxed below its control rows, freezes it, saves screenshots, records
// the live frames to MP4 through ffmpeg and plays the grabber's sound through the default output.
class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoWidget(QWidget *parent = nullptr);
    ~VideoWidget() override;

    // Closes the fullscreen view, ends a recording, stops the audio passthrough and capture and
    // ends the worker's thread; runs once.
    void shutdown();

    void setAutoScreenshotDir(const QString &dir);
    void setLastScreenshotDir(const QString &dir);
    void setLastVideoDir(const QString &dir);
    // Where the sysfs tree is mounted ("/sys"); it tells which sound card is the grabber's.
    void setSysfsRoot(const QString &root);
    // Captured frames handed back to the driver unconverted while the panel was busy.
    quint64 droppedFrames() const;
    // Frames painted since construction, and whether a stream runs.
    quint64 shownFrames() const { return framesShown; }
    bool isCapturing() const { return capturing; }
    // Requests the firmware may have waiting for the saver; more are answered as skipped.
    static constexpr int maxPendingScreenshots = VideoScreenshots::maxPending;
    int pendingScreenshots() const;
    quint64 skippedScreenshots() const;
    // Bytes of recorded frames still waiting for ffmpeg.
    qint64 recordingBacklogBytes() const;

signals:
    void autoScreenshotResult(bool success, const QString &message);
    void lastScreenshotDirChanged(const QString &dir);
    void lastVideoDirChanged(const QString &dir);
    // Outcome of a screenshot the user saved with the screenshot button.
    void manualScreenshotResult(bool success, const QString &message);

public slots:
    void onNewFrame(const QImage &frame);
    void clearFrame();
    void saveAutoScreenshot(const QString &filename);
    void onStartStop();
    void onFreeze(bool frozen);
    void onScreenshot();
    void onRecordToggled(bool checked);
    void onFullscreenToggle();
    void onAudioToggled(bool checked);
    void refreshDeviceList();
    void refreshAudioDevices();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onCaptureStarted(const QString &device, int width, int height, const QString &format);
    void onCaptureStopped();
    void onCaptureError(const QString &message);
    void showStartButton();
    // Enables each control while it has something to act on, with a tooltip saying why not.
    void updateControls();
    // Switches the passthrough off; safe to run twice, unchecking the button runs it again.
    void stopAudio();
    void rescale();
    QPushButton *makeButton(const QString &text, const QString &tooltip);

    QThread *workerThread = nullptr;
    V4l2Worker *worker = nullptr;
    QImage currentFrame;
    QImage scaledFrame;
    bool frozen = false;
    // A clear arrived while frozen; it is carried out when the user resumes.
    bool clearWhileFrozen = false;
    bool capturing = false;
    quint64 framesShown = 0;
    // The last stream ended in an error (set by errorOccurred, cleared by the next start).
    bool captureFailed = false;
    bool shutdownDone = false;
    QComboBox *deviceCombo = nullptr;
    QPushButton *startStopButton = nullptr;
    QPushButton *freezeButton = nullptr;
    QPushButton *screenshotButton = nullptr;
    QPushButton *recordButton = nullptr;
    QPushButton *fullscreenButton = nullptr;
    QLabel *statusLabel = nullptr;
    QComboBox *audioDeviceCombo = nullptr;
    QPushButton *audioButton = nullptr;
    AudioPassthrough *audio = nullptr;
    QPointer<FullscreenVideoView> fullscreenView;
    VideoRecorder *recorder = nullptr;
    VideoScreenshots *screenshots = nullptr;
};
