#include "videowidget.h"
#include "audiodevices.h"
#include "audiothread.h"
#include "buttonfont.h"
#include "dialogfolder.h"
#include "fullscreenvideoview.h"
#include "screenshotsaver.h"
#include "v4l2worker.h"

#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSizePolicy>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Height of the band above the video area taken by the control rows and the status label.
constexpr int controlBand = 55;
constexpr int minimumScaleSize = 9;

// Writes the image in the format its suffix names; returns why that failed, or an empty string.
QString writeImage(const QImage &image, const QString &path)
{
    QImageWriter writer(path);
    if (writer.write(image))
        return QString();
    return writer.errorString();
}

// A requested screenshot name ends at its first control character, which no file name should
// carry and which the file system would cut at a NUL anyway.
QString screenshotName(const QString &request)
{
    qsizetype end = 0;
    while (end < request.size() && request.at(end).category() != QChar::Other_Control)
        ++end;
    QString name = QFileInfo(request.left(end).trimmed()).fileName();
    // "." and ".." are no names of their own; they would become hidden files.
    if (!name.isEmpty() && name.count(QLatin1Char('.')) == name.size())
        name.clear();
    return name;
}

} // namespace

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
    recordButton = makeButton(QStringLiteral("\u23FA"),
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
    refreshAudioDevices();
    // The grabber's own sound card is offered first.
    connect(deviceCombo, &QComboBox::currentTextChanged, this, &VideoWidget::fillAudioDevices);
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

    workerThread = new QThread(this);
    worker = new V4l2Worker;
    worker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &V4l2Worker::newFrame, this, &VideoWidget::onNewFrame, Qt::QueuedConnection);
    connect(worker, &V4l2Worker::captureStarted, this, &VideoWidget::onCaptureStarted);
    connect(worker, &V4l2Worker::captureStopped, this, &VideoWidget::onCaptureStopped);
    connect(worker, &V4l2Worker::errorOccurred, this, &VideoWidget::onCaptureError);
    workerThread->start();

    saverThread = new QThread(this);
    saver = new ScreenshotSaver;
    saver->moveToThread(saverThread);
    connect(saverThread, &QThread::finished, saver, &QObject::deleteLater);
    connect(saver, &ScreenshotSaver::saved, this, [this](bool success, const QString &message) {
        --screenshotsPending;
        emit autoScreenshotResult(success, message);
    });
    saverThread->start();
}

VideoWidget::~VideoWidget()
{
    shutdown();
    // An ffmpeg that outlived its stop is killed with its QProcess, which then reports the end:
    // that must not reach a panel that is half destroyed.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly))
        process->disconnect(this);
}

QPushButton *VideoWidget::makeButton(const QString &text, const QString &tooltip)
{
    auto *button = new QPushButton(text, this);
    button->setFixedSize(32, 28);
    button->setToolTip(tooltip);
    QFont font = button->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1);
    else
        font.setPixelSize(font.pixelSize() + 1);
    button->setFont(buttonSymbolFont(font));
    return button;
}

void VideoWidget::setAutoScreenshotDir(const QString &dir)
{
    autoScreenshotDir = dir;
}

void VideoWidget::setLastScreenshotDir(const QString &dir)
{
    lastScreenshotDir = dir;
}

void VideoWidget::setLastVideoDir(const QString &dir)
{
    lastVideoDir = dir;
}

quint64 VideoWidget::droppedFrames() const
{
    return worker ? worker->droppedFrames() : 0;
}

void VideoWidget::refreshDeviceList()
{
    const QString remembered = deviceCombo->currentText();
    deviceCombo->clear();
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

void VideoWidget::onStartStop()
{
    if (shutdownDone)
        return;
    if (capturing) {
        QMetaObject::invokeMethod(worker, "stopCapture", Qt::QueuedConnection);
        return;
    }
    const QString device = deviceCombo->currentText();
    if (device.isEmpty())
        return;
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
    statusLabel->setText(tr("%1  %2\u00D7%3  %4").arg(device).arg(width).arg(height).arg(format));
    capturing = true;
    captureFailed = false;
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
    capturing = false;
    showStartButton();
    // A stream that ended in an error keeps the error in view; "Stopped" would hide what happened.
    if (!captureFailed)
        statusLabel->setText(tr("Stopped"));
    if (recording)
        stopRecording();
    if (audioRunning)
        audioButton->setChecked(false);
    if (fullscreenView)
        fullscreenView->close();
    update();
}

void VideoWidget::onCaptureError(const QString &message)
{
    statusLabel->setText(tr("Error: %1").arg(message));
    captureFailed = true;
    capturing = false;
    showStartButton();
    if (recording)
        stopRecording();
    update();
}

void VideoWidget::onNewFrame(const QImage &frame)
{
    if (worker)
        worker->frameConsumed();
    if (recording && recordProcess && recordProcess->state() == QProcess::Running) {
        if (frame.width() == recordWidth && frame.height() == recordHeight) {
            recordFeed.write(frame);
        } else {
            recordEndLead = tr("Recording stopped: frame size changed");
            statusLabel->setText(recordEndLead);
            stopRecording();
        }
    }
    if (frozen)
        return;
    ++framesShown;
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

void VideoWidget::rescale()
{
    const QSize area(width(), height() - controlBand);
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
    if (scaledFrame.isNull()) {
        painter.setPen(QColor(68, 68, 68));
        painter.drawText(rect(),
                         Qt::AlignCenter,
                         capturing ? tr("Waiting for frames\u2026") : tr("No signal"));
        return;
    }
    const int w = width();
    const int h = height();
    painter.drawImage((w - scaledFrame.width()) / 2,
                      controlBand + (h - controlBand - scaledFrame.height()) / 2,
                      scaledFrame);
    if (frozen) {
        painter.setPen(QColor(255, 204, 0));
        painter.setFont(QFont(QStringLiteral("Sans"), 9, QFont::Bold));
        painter.drawText(QRect(QPoint(4, controlBand + 4), QPoint(w - 5, h - 5)),
                         Qt::AlignRight | Qt::AlignTop,
                         tr("FREEZE"));
    }
    if (captureFailed && !capturing) {
        // The picture is the last one before the stream broke off.
        painter.setPen(QColor(224, 108, 117));
        painter.setFont(QFont(QStringLiteral("Sans"), 9, QFont::Bold));
        painter.drawText(QRect(QPoint(4, controlBand + 4), QPoint(w - 5, h - 5)),
                         Qt::AlignLeft | Qt::AlignTop,
                         tr("NOT LIVE"));
    }
}

void VideoWidget::onFreeze(bool on)
{
    frozen = on;
    if (!frozen && clearWhileFrozen)
        clearFrame();
    clearWhileFrozen = false;
    updateControls();
    update();
}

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

    recordButton->setEnabled(picture || recording || recordButton->isChecked());
    if (recording)
        recordButton->setToolTip(tr("Stop recording"));
    else if (picture)
        recordButton->setToolTip(tr("Record the live preview to an MP4 file (requires ffmpeg)"));
    else
        recordButton->setToolTip(tr("Record the live preview to an MP4 file (requires ffmpeg): "
                                    "no picture to record yet"));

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
    if (currentFrame.isNull())
        return;
    const QString folder = DialogFolder::folder(DialogFolder::ManualScreenshot, lastScreenshotDir);
    const QString proposed
            = folder + QStringLiteral("/tracewell_")
              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))
              + QStringLiteral(".png");
    const QString path
            = QFileDialog::getSaveFileName(this,
                                           tr("Save screenshot"),
                                           proposed,
                                           tr("PNG Image (*.png);;JPEG Image (*.jpg *.jpeg)"));
    if (path.isEmpty())
        return;
    const QString failure = writeImage(currentFrame, path);
    if (failure.isEmpty())
        emit manualScreenshotResult(true, tr("Screenshot saved: %1").arg(path));
    else
        emit manualScreenshotResult(false,
                                    tr("Failed to save screenshot to %1: %2").arg(path, failure));
    const QString chosenFolder = QFileInfo(path).absolutePath();
    if (chosenFolder != lastScreenshotDir) {
        lastScreenshotDir = chosenFolder;
        emit lastScreenshotDirChanged(chosenFolder);
    }
}

void VideoWidget::saveAutoScreenshot(const QString &filename)
{
    if (currentFrame.isNull()) {
        emit autoScreenshotResult(
                false, tr("[SCREENSHOT] tag received, but no video frame is available yet."));
        return;
    }
    if (autoScreenshotDir.isEmpty()) {
        emit autoScreenshotResult(false,
                                  // The folder is set in the menu; there is no such toolbar
                                  // button.
                                  tr("[SCREENSHOT] tag received, but no auto-screenshot folder is "
                                     "configured (Einstellungen \u2192 "
                                     "Screenshot-Ordner\u2026)."));
        return;
    }
    QString name = screenshotName(filename);
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".png");
    if (name.isEmpty())
        name = QStringLiteral("screenshot_%1.png")
                       .arg(QDateTime::currentDateTime().toString(
                               QStringLiteral("yyyyMMdd_hhmmss_zzz")));
    // Encoding a 1080p PNG takes about 100 ms: the saver's thread does it, and a flood of requests
    // is answered at once instead of piling up behind it.
    if (screenshotsPending >= maxPendingScreenshots) {
        ++screenshotsSkipped;
        emit autoScreenshotResult(
                false,
                tr("[SCREENSHOT] skipped: %1 requests still being saved").arg(screenshotsPending));
        return;
    }
    if (!saver)
        return;
    ++screenshotsPending;
    QMetaObject::invokeMethod(
            saver,
            [target = saver, frame = currentFrame, folder = autoScreenshotDir, name] {
                target->save(frame, folder, name);
            },
            Qt::QueuedConnection);
}

void VideoWidget::onFullscreenToggle()
{
    if (fullscreenView) {
        fullscreenView->close();
        return;
    }
    fullscreenView = new FullscreenVideoView;
    connect(fullscreenView, &FullscreenVideoView::closed, this, [this] {
        fullscreenView = nullptr;
        updateControls();
    });
    if (QScreen *panelScreen = screen())
        fullscreenView->setGeometry(panelScreen->geometry());
    fullscreenView->frame = currentFrame;
    fullscreenView->update();
    fullscreenView->showFullScreen();
    updateControls();
}

void VideoWidget::onRecordToggled(bool checked)
{
    if (checked)
        startRecording();
    else
        stopRecording();
}

void VideoWidget::startRecording()
{
    if (currentFrame.isNull()) {
        QMessageBox::warning(this,
                             tr("No signal"),
                             tr("Start the video capture first before recording."),
                             QMessageBox::Ok);
        recordButton->setChecked(false);
        return;
    }
    const QString folder = DialogFolder::folder(DialogFolder::Recording, lastVideoDir);
    const QString proposed
            = folder + QStringLiteral("/tracewell_")
              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))
              + QStringLiteral(".mp4");
    const QString path = QFileDialog::getSaveFileName(
            this, tr("Save recording as"), proposed, tr("MP4 Video (*.mp4)"));
    if (path.isEmpty()) {
        recordButton->setChecked(false);
        return;
    }
    const QString chosenFolder = QFileInfo(path).absolutePath();
    if (chosenFolder != lastVideoDir) {
        lastVideoDir = chosenFolder;
        emit lastVideoDirChanged(chosenFolder);
    }
    recordWidth = currentFrame.width();
    recordHeight = currentFrame.height();
    auto *process = new QProcess(this);
    process->setObjectName(QStringLiteral("recordProcess"));
    recordProcess = process;
    recordEndLead.clear();
    // The handlers know which process they serve: one that was given up on may end while the
    // next recording runs.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        onRecordProcessError(process, error);
    });
    connect(process,
            &QProcess::finished,
            this,
            [this, process, path](int exitCode, QProcess::ExitStatus status) {
                onRecordProcessFinished(process, path, exitCode, status);
            });
    recordFeed.start(process, recordWidth, recordHeight, path);
    if (!process->waitForStarted(3000)) {
        QMessageBox::critical(this,
                              tr("Recording failed"),
                              tr("Could not start ffmpeg. Is it installed and available on PATH?"),
                              QMessageBox::Ok);
        recordFeed.stop(process);
        process->deleteLater();
        recordProcess = nullptr;
        recordButton->setChecked(false);
        return;
    }
    recording = true;
    recordDroppedAtStart = droppedFrames();
    recordButton->setText(QStringLiteral("\u23F9"));
    updateControls();
    statusLabel->setText(tr("Recording to %1").arg(path));
}

void VideoWidget::stopRecording()
{
    // A recording ended by a broken capture says so with what is on disk.
    if (recording && recordEndLead.isEmpty() && captureFailed)
        recordEndLead = statusLabel->text();
    if (recording)
        recordFeed.addDroppedFrames(int(droppedFrames() - recordDroppedAtStart));
    recording = false;
    // Unchecking re-enters through onRecordToggled(false); that inner pass ends the process.
    recordButton->setChecked(false);
    recordButton->setText(QStringLiteral("\u23FA"));
    updateControls();
    // The frames still waiting go to ffmpeg, then its input ends; an ffmpeg that has ended
    // already lets the writer go at once.
    recordFeed.stop(recordProcess);
    if (QProcess *process = recordProcess) {
        // The finished handler may run in here: it clears the pointer and releases the process
        // with deleteLater.
        if (!process->waitForFinished(3000))
            process->terminate();
    }
}

QString VideoWidget::skippedFramesNote(int skipped, int notTaken) const
{
    if (skipped + notTaken <= 0)
        return QString();
    if (notTaken == 0) {
        if (skipped == 1)
            return tr(" (1 frame skipped: encoder too slow)");
        return tr(" (%1 frames skipped: encoder too slow)").arg(skipped);
    }
    if (skipped == 0) {
        if (notTaken == 1)
            return tr(" (1 frame skipped: not taken from the capture in time)");
        return tr(" (%1 frames skipped: not taken from the capture in time)").arg(notTaken);
    }
    return tr(" (%1 frames skipped: %2 with the encoder too slow, %3 not taken from the capture "
              "in time)")
            .arg(skipped + notTaken)
            .arg(skipped)
            .arg(notTaken);
}

void VideoWidget::onRecordProcessError(QProcess *process, QProcess::ProcessError error)
{
    // A crash is told by the finished handler that follows, with what is left of the file.
    if (process != recordProcess || error == QProcess::Crashed)
        return;
    statusLabel->setText(tr("Recording error: %1").arg(process->errorString()));
    if (recording && recordEndLead.isEmpty())
        recordEndLead = statusLabel->text();
    stopRecording();
}

void VideoWidget::onRecordProcessFinished(QProcess *process,
                                          const QString &file,
                                          int exitCode,
                                          QProcess::ExitStatus status)
{
    if (process != recordProcess) {
        process->deleteLater();
        return;
    }
    recordProcess = nullptr;
    process->deleteLater();
    // ffmpeg ended on its own while frames were still to come: the recording is over.
    if (recording)
        stopRecording();
    QString lead = recordEndLead;
    recordEndLead.clear();
    // A signal's number is the exit code QProcess gives for a killed ffmpeg.
    if (status == QProcess::CrashExit || exitCode != 0)
        lead = tr("Recording stopped: ffmpeg exited with code %1").arg(exitCode);
    if (!lead.isEmpty())
        statusLabel->setText(lead);
    if (!shutdownDone)
        probeRecording(file, lead);
}

void VideoWidget::probeRecording(const QString &file, const QString &lead)
{
    const qint64 fed = recordFeed.framesWritten();
    const qint64 fedSpanMs = recordFeed.writtenSpanMs();
    const int skipped = recordFeed.takeSkippedFrames();
    const int notTaken = recordFeed.takeDroppedFrames();
    if (!QFileInfo::exists(file)) {
        showRecordingOutcome(file, lead, -1, 0, skipped, notTaken);
        return;
    }
    // What the file holds is read from the file: the frames fed are more than a killed ffmpeg
    // wrote. Counting packets reads the fragments without decoding them.
    auto *probe = new QProcess(this);
    probe->setObjectName(QStringLiteral("recordProbe"));
    probe->setStandardErrorFile(QProcess::nullDevice());
    connect(probe,
            &QProcess::finished,
            this,
            [this, probe, file, lead, skipped, notTaken](int exitCode,
                                                         QProcess::ExitStatus status) {
                probe->deleteLater();
                qint64 frames = 0;
                double seconds = 0;
                const QStringList lines = QString::fromUtf8(probe->readAllStandardOutput())
                                                  .split(QLatin1Char('\n'));
                for (const QString &line : lines) {
                    if (line.startsWith(QLatin1String("nb_read_packets=")))
                        frames = line.section(QLatin1Char('='), 1).toLongLong();
                    else if (line.startsWith(QLatin1String("duration=")))
                        seconds = line.section(QLatin1Char('='), 1).toDouble();
                }
                if (status != QProcess::NormalExit || exitCode != 0)
                    frames = 0;
                showRecordingOutcome(file, lead, frames, qint64(seconds * 1000), skipped, notTaken);
            });
    connect(probe,
            &QProcess::errorOccurred,
            this,
            [this, probe, file, lead, fed, fedSpanMs, skipped, notTaken](
                    QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                probe->deleteLater();
                // Without ffprobe the frames fed are the best there is to say.
                showRecordingOutcome(file, lead, fed, fedSpanMs, skipped, notTaken);
            });
    probe->start(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"),
                  QStringLiteral("error"),
                  QStringLiteral("-select_streams"),
                  QStringLiteral("v:0"),
                  QStringLiteral("-count_packets"),
                  QStringLiteral("-show_entries"),
                  QStringLiteral("stream=nb_read_packets:format=duration"),
                  QStringLiteral("-of"),
                  QStringLiteral("default=noprint_wrappers=1"),
                  file});
}

void VideoWidget::showRecordingOutcome(const QString &file,
                                       const QString &lead,
                                       qint64 frames,
                                       qint64 durationMs,
                                       int skipped,
                                       int notTaken)
{
    const qint64 seconds = (durationMs + 500) / 1000;
    const QString duration = QStringLiteral("%1:%2")
                                     .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    QString fact;
    if (frames < 0)
        fact = tr("%1 is gone").arg(file);
    else if (frames == 0)
        fact = tr("%1 holds no frames").arg(file);
    else
        fact = tr("%1 keeps %2").arg(file, duration);
    QString text;
    if (!lead.isEmpty())
        text = tr("%1 \u2014 %2").arg(lead, fact);
    else if (frames <= 0)
        text = tr("Recording stopped: %1").arg(fact);
    else if (frames == 1)
        text = tr("Recorded %1: %2, 1 frame").arg(file, duration);
    else
        text = tr("Recorded %1: %2, %3 frames").arg(file, duration).arg(frames);
    // A recording started since has the status line now.
    if (!recording)
        statusLabel->setText(text + skippedFramesNote(skipped, notTaken));
}

void VideoWidget::shutdown()
{
    if (shutdownDone)
        return;
    shutdownDone = true;
    if (fullscreenView)
        fullscreenView->close();
    if (recording)
        stopRecording();
    if (audioRunning)
        stopAudio();
    if (saverThread->isRunning()) {
        // The screenshots already requested are written before the thread ends.
        QMetaObject::invokeMethod(
                saver, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
        if (!saverThread->wait(5000)) {
            saverThread->terminate();
            saverThread->wait();
        }
    }
    saver = nullptr;
    if (workerThread->isRunning()) {
        // A start may still be queued on the worker's thread or running there. The stop is queued
        // behind it and ends the thread, so the two never overlap.
        V4l2Worker *target = worker;
        QMetaObject::invokeMethod(
                worker,
                [target] {
                    target->stopCapture();
                    QThread::currentThread()->quit();
                },
                Qt::QueuedConnection);
        if (!workerThread->wait(5000)) {
            workerThread->terminate();
            workerThread->wait();
        }
    }
    // The worker was deleted when its thread finished.
    worker = nullptr;
}

void VideoWidget::refreshAudioDevices()
{
    audioCards = listAudioCaptureCards();
    fillAudioDevices();
}

void VideoWidget::fillAudioDevices()
{
    // The choice is kept by the ALSA name: a new order or a new listing never changes it.
    const QString remembered = audioDeviceCombo->currentData().toString().isEmpty()
                                       ? audioDeviceCombo->currentText()
                                       : audioDeviceCombo->currentData().toString();
    audioDeviceCombo->clear();
    for (const AudioCaptureDevice &entry :
         grabberCardsFirst(audioCards, deviceCombo->currentText(), sysfsRoot))
        audioDeviceCombo->addItem(entry.name, entry.device);
    const int index = audioDeviceCombo->findData(remembered);
    audioDeviceCombo->setCurrentIndex(index >= 0 ? index : 0);
}

void VideoWidget::setSysfsRoot(const QString &root)
{
    sysfsRoot = root;
    fillAudioDevices();
}

void VideoWidget::onAudioToggled(bool checked)
{
    if (!checked) {
        stopAudio();
        return;
    }
    if (audioThread)
        return;
    QString device = audioDeviceCombo->currentData().toString();
    if (device.isEmpty())
        device = audioDeviceCombo->currentText();
    if (device.isEmpty()) {
        audioButton->setChecked(false);
        return;
    }
    audioThread = new AudioThread(device, this);
    const QPointer<AudioThread> thread = audioThread;
    connect(audioThread, &AudioThread::errorOccurred, this, [this, thread](const QString &message) {
        // A message of a thread that was already switched off says nothing about the current one.
        if (!thread || thread != audioThread)
            return;
        statusLabel->setText(tr("Audio error: %1").arg(message));
        stopAudio();
    });
    audioThread->start(QThread::InheritPriority);
    audioRunning = true;
    audioButton->setText(QStringLiteral("\U0001F50A"));
}

void VideoWidget::stopAudio()
{
    audioRunning = false;
    AudioThread *thread = audioThread;
    audioThread = nullptr;
    if (thread) {
        thread->requestStop();
        // The loop waits for data at most AudioThread::waitMs at a time; this deadline is a last
        // resort for a thread stuck inside the ALSA library.
        if (!thread->wait(QDeadlineTimer(2000, Qt::CoarseTimer))) {
            thread->terminate();
            thread->wait();
        }
        thread->deleteLater();
    }
    audioButton->setChecked(false);
    audioButton->setText(QStringLiteral("\U0001F508"));
}
