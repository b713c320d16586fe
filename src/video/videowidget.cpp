/*
 * Shows frames captured on a worker thread as a picture below two rows of controls, and hands the
 * same frames to a recorder, the screenshots and a fullscreen view. Frames and capture reports
 * arrive by signal on the panel's own thread, while start and stop go back to the worker as queued
 * calls. The flags capturing, frozen and captureFailed, together with currentFrame, hold the
 * state; updateControls() derives the buttons from it and has to run after a change that affects
 * them. shutdown() ends the helpers before the worker's thread, and the destructor calls it first.
 */
#include "videowidget.h"
#include "audiopassthrough.h"
#include "audiotap.h"
#include "buttonfont.h"
#include "fullscreenvideoview.h"
#include "threadstop.h"
#include "v4l2worker.h"
#include "videorecorder.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSizePolicy>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Height of the band above the video area taken by the control rows and the status label.
constexpr int controlBand = 55;
// The test in rescale() is strict, so the video area must be at least 10 by 10 pixels, which takes
// a panel height of 65 or more with the 55-pixel band.
constexpr int minimumScaleSize = 9;

} // namespace

// The order of construction matters: the device list is filled before the passthrough is handed
// its current entry, and the recorder is made after the button and label it is given.
VideoWidget::VideoWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(140);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(3);

    auto *deviceRow = new QHBoxLayout;
    deviceRow->setSpacing(4);
    deviceCombo = new QComboBox(this);
    deviceCombo->setObjectName(QStringLiteral("deviceCombo"));
    deviceCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    deviceCombo->setPlaceholderText(tr("No video device found"));
    deviceRow->addWidget(deviceCombo, 1);
    QPushButton *refreshButton = makeButton(QStringLiteral("\u21BB"), tr("Refresh device list"));
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    connect(refreshButton, &QPushButton::clicked, this, &VideoWidget::refreshDeviceList);
    deviceRow->addWidget(refreshButton);
    startStopButton = makeButton(QStringLiteral("\u25B6"), tr("Start capture"));
    startStopButton->setObjectName(QStringLiteral("startStopButton"));
    connect(startStopButton, &QPushButton::clicked, this, &VideoWidget::onStartStop);
    deviceRow->addWidget(startStopButton);
    freezeButton = makeButton(QStringLiteral("\u275A\u275A"), tr("Freeze"));
    freezeButton->setObjectName(QStringLiteral("freezeButton"));
    freezeButton->setCheckable(true);
    connect(freezeButton, &QPushButton::toggled, this, &VideoWidget::onFreeze);
    deviceRow->addWidget(freezeButton);
    screenshotButton = makeButton(QStringLiteral("\U0001F4F7"), tr("Screenshot"));
    screenshotButton->setObjectName(QStringLiteral("screenshotButton"));
    connect(screenshotButton, &QPushButton::clicked, this, &VideoWidget::onScreenshot);
    deviceRow->addWidget(screenshotButton);
    recordButton = makeButton(VideoRecorder::recordSymbol,
                              tr("Record the live preview to an MP4 file (requires ffmpeg)"));
    recordButton->setObjectName(QStringLiteral("recordButton"));
    recordButton->setCheckable(true);
    connect(recordButton, &QPushButton::toggled, this, &VideoWidget::onRecordToggled);
    deviceRow->addWidget(recordButton);
    fullscreenButton = makeButton(QStringLiteral("\u26F6"),
                                  tr("Show video fullscreen (Esc or double-click to exit)"));
    fullscreenButton->setObjectName(QStringLiteral("fullscreenButton"));
    connect(fullscreenButton, &QPushButton::clicked, this, &VideoWidget::onFullscreenToggle);
    deviceRow->addWidget(fullscreenButton);
    layout->addLayout(deviceRow);
    // This ends in updateControls(), which touches the buttons of this row, so they must exist by
    // now. The recorder is still null here, and updateControls() allows for that.
    refreshDeviceList();

    auto *audioRow = new QHBoxLayout;
    audioRow->setSpacing(4);
    audioDeviceCombo = new QComboBox(this);
    audioDeviceCombo->setObjectName(QStringLiteral("audioDeviceCombo"));
    audioDeviceCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    audioRow->addWidget(audioDeviceCombo, 1);
    QPushButton *audioRefreshButton
            = makeButton(QStringLiteral("\u21BB"), tr("Refresh audio device list"));
    audioRefreshButton->setObjectName(QStringLiteral("audioRefreshButton"));
    connect(audioRefreshButton, &QPushButton::clicked, this, &VideoWidget::refreshAudioDevices);
    audioRow->addWidget(audioRefreshButton);
    audioButton = makeButton(
            QStringLiteral("\U0001F508"),
            tr("Play the grabber's audio through the default output (requires ffmpeg/ffplay)"));
    audioButton->setObjectName(QStringLiteral("audioButton"));
    audioButton->setCheckable(true);
    connect(audioButton, &QPushButton::toggled, this, &VideoWidget::onAudioToggled);
    audioRow->addWidget(audioButton);
    layout->addLayout(audioRow);

    statusLabel = new QLabel(tr("No device started"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setStyleSheet(QStringLiteral("color: gray; font-size: 9px;"));
    layout->addWidget(statusLabel);
    layout->addStretch(1);

    audio = new AudioPassthrough(
            audioDeviceCombo, audioButton, statusLabel, deviceCombo->currentText(), this);
    refreshAudioDevices();
    // The grabber's own sound card is offered first.
    connect(deviceCombo, &QComboBox::currentTextChanged, audio, &AudioPassthrough::setVideoDevice);

    workerThread = new QThread(this);
    // Made without a parent, because Qt refuses to move an object that has one to another thread.
    // Its deletion hangs on the thread's finished signal instead.
    worker = new V4l2Worker;
    worker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &V4l2Worker::newFrame, this, &VideoWidget::onNewFrame, Qt::QueuedConnection);
    // These connections are left to Qt's default type: a signal emitted on the worker's thread is
    // queued, so the handlers may touch widgets.
    connect(worker, &V4l2Worker::captureStarted, this, &VideoWidget::onCaptureStarted);
    connect(worker, &V4l2Worker::captureStopped, this, &VideoWidget::onCaptureStopped);
    connect(worker, &V4l2Worker::errorOccurred, this, &VideoWidget::onCaptureError);
    workerThread->start();

    // The recorder gets the drop counter as a callback through droppedFrames(), which also answers
    // once the worker pointer has been reset.
    recorder = new VideoRecorder(
            recordButton, statusLabel, this, [this] { return droppedFrames(); });
    // The sound a recording gets is the passthrough's, read where it is captured.
    const auto tap = std::make_shared<AudioTap>();
    audio->setTap(tap);
    recorder->setAudioTap(tap);
    connect(recorder, &VideoRecorder::lastVideoDirChanged, this, &VideoWidget::lastVideoDirChanged);
    screenshots = new VideoScreenshots(this);
    connect(screenshots,
            &VideoScreenshots::autoScreenshotResult,
            this,
            &VideoWidget::autoScreenshotResult);
    connect(screenshots,
            &VideoScreenshots::manualScreenshotResult,
            this,
            &VideoWidget::manualScreenshotResult);
    connect(screenshots,
            &VideoScreenshots::lastScreenshotDirChanged,
            this,
            &VideoWidget::lastScreenshotDirChanged);
    // The earlier pass ran before the recorder existed; this one brings the record button into
    // line as well.
    updateControls();
}

// The children, among them the buttons and the status label, are deleted later by the base class,
// so they still exist throughout this body.
VideoWidget::~VideoWidget()
{
    shutdown();
    // An ffmpeg that outlived its stop is killed with its QProcess, which then reports the end:
    // that must not reach a recorder writing into widgets that are half destroyed.
    delete recorder;
    recorder = nullptr;
}

QPushButton *VideoWidget::makeButton(const QString &text, const QString &tooltip)
{
    auto *button = new QPushButton(text, this);
    button->setFixedSize(32, 28);
    button->setToolTip(tooltip);
    QFont font = button->font();
    // A font sized in pixels reports a point size of -1, so the size is raised in whichever unit
    // the font uses: 9 pt becomes 10 pt, 12 px becomes 13 px.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1);
    else
        font.setPixelSize(font.pixelSize() + 1);
    button->setFont(buttonSymbolFont(font));
    return button;
}

void VideoWidget::setAutoScreenshotDir(const QString &dir)
{
    screenshots->setAutoScreenshotDir(dir);
}

void VideoWidget::setLastScreenshotDir(const QString &dir)
{
    screenshots->setLastScreenshotDir(dir);
}

void VideoWidget::setLastVideoDir(const QString &dir)
{
    recorder->setLastVideoDir(dir);
}

int VideoWidget::pendingScreenshots() const
{
    return screenshots->pending();
}

quint64 VideoWidget::skippedScreenshots() const
{
    return screenshots->skipped();
}

qint64 VideoWidget::recordingBacklogBytes() const
{
    return recorder->backlogBytes();
}

// The worker pointer is null after shutdown(), and the count then reads 0 rather than the last
// value.
quint64 VideoWidget::droppedFrames() const
{
    return worker ? worker->droppedFrames() : 0;
}

// Rebuilds the list and keeps the chosen device if it is still there. With /dev/video2 selected, a
// rescan that finds video0 and video2 stays on video2; if it finds just video0, the choice falls
// to index 0; with no device the index is -1 and the placeholder shows.
void VideoWidget::refreshDeviceList()
{
    // Read before clear(), which empties the current text.
    const QString remembered = deviceCombo->currentText();
    deviceCombo->clear();
    // Device nodes count as system files for QDir and are left out without that filter. Sorting is
    // by plain name, so video10 comes before video2.
    const QStringList entries
            = QDir(QStringLiteral("/dev"))
                      .entryList({QStringLiteral("video*")}, QDir::System, QDir::Name);
    for (const QString &entry : entries)
        deviceCombo->addItem(QStringLiteral("/dev/") + entry);
    const int index = deviceCombo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // With a placeholder text the box would otherwise stay on none.
    deviceCombo->setCurrentIndex(index >= 0 ? index : (deviceCombo->count() > 0 ? 0 : -1));
    updateControls();
}

// Asks the worker to start or stop, depending on capturing. That flag is not changed here: it
// follows the worker's reports, so the button keeps its symbol until one arrives.
void VideoWidget::onStartStop()
{
    // The worker pointer is null after shutdown() and must not be used for a call.
    if (shutdownDone)
        return;
    if (capturing) {
        QMetaObject::invokeMethod(worker, "stopCapture", Qt::QueuedConnection);
        return;
    }
    const QString device = deviceCombo->currentText();
    if (device.isEmpty())
        return;
    // The old picture is dropped directly rather than through clearFrame(), which would put it off
    // while frozen. The panel shows "No signal" until the start is reported, then "Waiting for
    // frames" until a picture comes.
    currentFrame = QImage();
    scaledFrame = QImage();
    updateControls();
    update();
    QMetaObject::invokeMethod(worker,
                              "startCapture",
                              Qt::QueuedConnection,
                              Q_ARG(QString, device),
                              Q_ARG(int, 1920),
                              Q_ARG(int, 1080));
}

void VideoWidget::onCaptureStarted(const QString &device,
                                   int width,
                                   int height,
                                   const QString &format)
{
    // The size and format are those the worker reports, which need not be the 1920 by 1080 asked
    // for.
    statusLabel->setText(tr("%1  %2\u00D7%3  %4").arg(device).arg(width).arg(height).arg(format));
    capturing = true;
    // A new stream wipes the failure of the last one, here and in the recorder; otherwise the next
    // ordinary stop would leave the status label without "Stopped".
    captureFailed = false;
    recorder->setCaptureFailed(false);
    startStopButton->setText(QStringLiteral("\u25A0"));
    updateControls();
    update();
}

void VideoWidget::showStartButton()
{
    startStopButton->setText(QStringLiteral("\u25B6"));
    updateControls();
}

void VideoWidget::onCaptureStopped()
{
    // Cleared before showStartButton(), whose updateControls() picks the tooltip and the enabled
    // state from it.
    capturing = false;
    showStartButton();
    // A stream that ended in an error keeps the error in view; "Stopped" would hide what happened.
    if (!captureFailed)
        statusLabel->setText(tr("Stopped"));
    if (recorder->isRecording())
        recorder->stop();
    // Unchecking the button emits toggled, which reaches the passthrough through onAudioToggled(),
    // so button and sound change together.
    if (audio->isRunning())
        audioButton->setChecked(false);
    if (fullscreenView)
        fullscreenView->close();
    update();
}

// Marks the stream as failed before a stop report can follow, so that onCaptureStopped() leaves
// the message standing. The last picture is kept, and paintEvent() labels it as not live. Sound
// and the fullscreen view are not touched here; onCaptureStopped() deals with those.
void VideoWidget::onCaptureError(const QString &message)
{
    statusLabel->setText(tr("Error: %1").arg(message));
    captureFailed = true;
    recorder->setCaptureFailed(true);
    capturing = false;
    showStartButton();
    if (recorder->isRecording())
        recorder->stop();
    update();
}

// Takes a frame on the panel's thread: acknowledges it, records it and, unless frozen, makes it
// the current picture for the panel and the fullscreen view.
void VideoWidget::onNewFrame(const QImage &frame)
{
    // The acknowledgement comes ahead of the freeze test, so the worker gets it for frozen frames
    // too. A queued frame can still be delivered after shutdown(), when there is no worker to
    // tell.
    if (worker)
        worker->frameConsumed();
    // Recording also comes before the freeze test: a frozen panel holds its picture while the
    // recorder goes on receiving live frames.
    recorder->record(frame);
    if (frozen)
        return;
    ++framesShown;
    // The controls depend on whether there is a picture, not on which one, so they are refreshed
    // just for the first frame. The test must precede the assignment, the refresh must follow it.
    const bool first = currentFrame.isNull();
    currentFrame = frame;
    if (first)
        updateControls();
    rescale();
    update();
    if (fullscreenView) {
        fullscreenView->frame = frame;
        fullscreenView->update();
    }
}

// Fits the picture into the area below the band, keeping its proportions. A panel of 400 by 455
// leaves 400 by 400, so a 1920 by 1080 frame becomes 400 by 225. It always scales from
// currentFrame, so repeated resizing does not blur the result further.
void VideoWidget::rescale()
{
    const QSize area(width(), height() - controlBand);
    // With too small an area or no picture, scaledFrame keeps its previous content; those who drop
    // the picture therefore reset both images.
    if (area.width() > minimumScaleSize && area.height() > minimumScaleSize
        && !currentFrame.isNull())
        scaledFrame = currentFrame.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void VideoWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rescale();
}

void VideoWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(16, 16, 16));
    // Without a picture the method ends here, so the FREEZE and NOT LIVE marks appear only over an
    // image.
    if (scaledFrame.isNull()) {
        painter.setPen(QColor(68, 68, 68));
        painter.drawText(rect(),
                         Qt::AlignCenter,
                         capturing ? tr("Waiting for frames\u2026") : tr("No signal"));
        return;
    }
    const int w = width();
    const int h = height();
    // Centres the picture in the area below the band. For a 400 by 455 panel and a 400 by 225
    // picture, x is 0 and y is 55 + 175 / 2 = 142, rounded down.
    painter.drawImage((w - scaledFrame.width()) / 2,
                      controlBand + (h - controlBand - scaledFrame.height()) / 2,
                      scaledFrame);
    if (frozen) {
        painter.setPen(QColor(255, 204, 0));
        painter.setFont(QFont(QStringLiteral("Sans"), 9, QFont::Bold));
        // A QRect made from two points includes both corners: at a width of 400 it covers x from 4
        // to 395, a margin of 4 pixels on either side.
        painter.drawText(QRect(QPoint(4, controlBand + 4), QPoint(w - 5, h - 5)),
                         Qt::AlignRight | Qt::AlignTop,
                         tr("FREEZE"));
    }
    if (captureFailed && !capturing) {
        // The picture is the last one before the stream broke off.
        painter.setPen(QColor(224, 108, 117));
        painter.setFont(QFont(QStringLiteral("Sans"), 9, QFont::Bold));
        // Drawn in the corner opposite the FREEZE mark, since a frozen picture can also outlive
        // its stream and carry both.
        painter.drawText(QRect(QPoint(4, controlBand + 4), QPoint(w - 5, h - 5)),
                         Qt::AlignLeft | Qt::AlignTop,
                         tr("NOT LIVE"));
    }
}

void VideoWidget::onFreeze(bool on)
{
    frozen = on;
    // The flag is already false here, which clearFrame() needs: it would otherwise only note the
    // request again.
    if (!frozen && clearWhileFrozen)
        clearFrame();
    clearWhileFrozen = false;
    updateControls();
    update();
}

// Works out each control afresh from the current state, so it can be called at any time and as
// often as needed.
void VideoWidget::updateControls()
{
    const bool picture = !currentFrame.isNull();
    // Every stop stays reachable: a running capture, freeze, recording or fullscreen view can
    // always be ended from its button.
    startStopButton->setEnabled(capturing || deviceCombo->count() > 0);
    if (capturing)
        startStopButton->setToolTip(tr("Stop capture"));
    else if (deviceCombo->count() > 0)
        startStopButton->setToolTip(tr("Start capture"));
    else
        startStopButton->setToolTip(
                tr("Start capture: no video device found; connect a grabber and press \u21BB"));

    // A frozen panel may have lost its picture to a new start, and the button must still allow
    // resuming.
    freezeButton->setEnabled(picture || frozen);
    if (frozen) {
        freezeButton->setText(QStringLiteral("\u25B6"));
        freezeButton->setToolTip(tr("Resume live view"));
    } else {
        freezeButton->setText(QStringLiteral("\u275A\u275A"));
        freezeButton->setToolTip(picture ? tr("Freeze") : tr("Freeze: no picture to freeze yet"));
    }

    screenshotButton->setEnabled(picture);
    screenshotButton->setToolTip(picture ? tr("Screenshot")
                                         : tr("Screenshot: no picture to save yet"));

    // Null while the constructor fills the device list for the first time.
    if (recorder)
        recorder->updateButton(picture);

    fullscreenButton->setEnabled(picture || fullscreenView);
    fullscreenButton->setToolTip(
            picture || fullscreenView
                    ? tr("Show video fullscreen (Esc or double-click to exit)")
                    : tr("Show video fullscreen (Esc or double-click to exit): no picture yet"));
}

void VideoWidget::clearFrame()
{
    // A frozen picture is the user's: it stays until they resume, and the clear waits till then.
    if (frozen) {
        clearWhileFrozen = true;
        return;
    }
    currentFrame = QImage();
    scaledFrame = QImage();
    updateControls();
    update();
}

void VideoWidget::onScreenshot()
{
    // The frame goes out at its captured size, not as scaled for the panel. While frozen it is the
    // picture the user sees, not the latest one captured.
    screenshots->saveManual(currentFrame);
}

void VideoWidget::saveAutoScreenshot(const QString &filename)
{
    // Uses the same picture as the manual path, so a request by tag during a freeze gets the
    // frozen frame.
    screenshots->saveAuto(currentFrame, filename);
}

void VideoWidget::onFullscreenToggle()
{
    // Closing is enough: the handler connected below reacts to closed by dropping the pointer and
    // refreshing the button.
    if (fullscreenView) {
        fullscreenView->close();
        return;
    }
    // Created without a parent, so that it is a window of its own and can cover the screen.
    fullscreenView = new FullscreenVideoView;
    connect(fullscreenView, &FullscreenVideoView::closed, this, [this] {
        fullscreenView = nullptr;
        updateControls();
    });
    // Placed on the screen that holds the panel before going fullscreen, so it does not open on
    // another monitor.
    if (QScreen *panelScreen = screen())
        fullscreenView->setGeometry(panelScreen->geometry());
    // Handed over at once, because a frozen panel passes no further frames to the view and it
    // would stay empty.
    fullscreenView->frame = currentFrame;
    fullscreenView->update();
    fullscreenView->showFullScreen();
    updateControls();
}

void VideoWidget::onRecordToggled(bool checked)
{
    if (checked)
        recorder->start(currentFrame);
    else
        recorder->stop();
}

void VideoWidget::shutdown()
{
    if (shutdownDone)
        return;
    // Set before the first step, so that a call arriving during the steps below, or a later one
    // from the destructor, returns at once.
    shutdownDone = true;
    if (fullscreenView)
        fullscreenView->close();
    recorder->shutdown();
    if (audio->isRunning())
        stopAudio();
    screenshots->shutdown();
    // A start may still be queued on the worker's thread or running there. The stop is queued
    // behind it and ends the thread, so the two never overlap.
    V4l2Worker *target = worker;
    // The closure holds its own copy of the worker pointer, as the member is reset below.
    ThreadStop::stop(
            workerThread,
            worker,
            [target] {
                target->stopCapture();
                // Comes after stopCapture() has returned, so the thread's event loop is left with
                // the capture already ended.
                QThread::currentThread()->quit();
            },
            "video capture");
    // The worker is deleted when its thread finishes.
    worker = nullptr;
}

void VideoWidget::refreshAudioDevices()
{
    audio->refresh();
}

void VideoWidget::setSysfsRoot(const QString &root)
{
    audio->setSysfsRoot(root);
}

void VideoWidget::onAudioToggled(bool checked)
{
    audio->toggle(checked);
}

void VideoWidget::stopAudio()
{
    audio->stop();
}
