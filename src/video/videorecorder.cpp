#include "videorecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// The texts are the video panel's, which shows them.
QString panelText(const char *text)
{
    return QCoreApplication::translate("VideoWidget", text);
}

// Minutes and seconds, the minutes going on past an hour: "00:12", "75:03".
QString clockText(qint64 seconds)
{
    return QStringLiteral("%1:%2")
            .arg(seconds / 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

const QString VideoRecorder::recordSymbol = QStringLiteral("\u23FA");
// A stop inside a frame (U+25A3): the capture's stop is the plain square.
const QString VideoRecorder::stopSymbol = QStringLiteral("\u25A3");

VideoRecorder::VideoRecorder(QPushButton *recordButton,
                             QLabel *statusLabel,
                             QWidget *owner,
                             DroppedFrames dropped)
    : QObject(owner)
    , button(recordButton)
    , status(statusLabel)
    , panel(owner)
    , droppedFrames(std::move(dropped))
    , clock(new QTimer(this))
{
    clock->setSingleShot(true);
    clock->setTimerType(Qt::PreciseTimer);
    connect(clock, &QTimer::timeout, this, &VideoRecorder::showElapsed);
}

VideoRecorder::~VideoRecorder()
{
    if (remux) {
        remux->disconnect(this);
        remux->kill();
        remux->waitForFinished(1000);
        QFile::remove(remuxPart);
    }
}

void VideoRecorder::setLastVideoDir(const QString &dir)
{
    saveDialog.setFolder(dir);
}

void VideoRecorder::updateButton(bool hasPicture)
{
    picture = hasPicture;
    button->setEnabled(picture || recording || button->isChecked());
    if (recording)
        button->setToolTip(panelText("Stop recording"));
    else if (picture)
        button->setToolTip(panelText("Record the live preview to an MP4 file (requires ffmpeg)"));
    else
        button->setToolTip(panelText("Record the live preview to an MP4 file (requires ffmpeg): "
                                     "no picture to record yet"));
}

void VideoRecorder::start(const QImage &frame)
{
    if (frame.isNull()) {
        QMessageBox::warning(panel,
                             panelText("No signal"),
                             panelText("Start the video capture first before recording."),
                             QMessageBox::Ok);
        button->setChecked(false);
        return;
    }
    bool folderChanged = false;
    const QString path = saveDialog.ask(panel, &folderChanged);
    if (path.isEmpty()) {
        button->setChecked(false);
        return;
    }
    if (folderChanged)
        emit lastVideoDirChanged(QFileInfo(path).absolutePath());
    width = frame.width();
    height = frame.height();
    auto *ffmpeg = new QProcess(panel);
    ffmpeg->setObjectName(QStringLiteral("recordProcess"));
    process = ffmpeg;
    endLead.clear();
    // The handlers know which process they serve: one that was given up on may end while the
    // next recording runs.
    connect(ffmpeg, &QProcess::errorOccurred, this, [this, ffmpeg](QProcess::ProcessError error) {
        onProcessError(ffmpeg, error);
    });
    connect(ffmpeg,
            &QProcess::finished,
            this,
            [this, ffmpeg, path](int exitCode, QProcess::ExitStatus exitStatus) {
                onProcessFinished(ffmpeg, path, exitCode, exitStatus);
            });
    feed.start(ffmpeg, width, height, path, tap);
    if (!ffmpeg->waitForStarted(3000)) {
        QMessageBox::critical(
                panel,
                panelText("Recording failed"),
                panelText("Could not start ffmpeg. Is it installed and available on PATH?"),
                QMessageBox::Ok);
        feed.stop(ffmpeg);
        ffmpeg->deleteLater();
        process = nullptr;
        button->setChecked(false);
        return;
    }
    recording = true;
    droppedAtStart = droppedFrames();
    button->setText(stopSymbol);
    updateButton(picture);
    recordingPath = path;
    elapsed.start();
    elapsedText.clear();
    showElapsed();
}

void VideoRecorder::showElapsed()
{
    if (!recording)
        return;
    // A message shown since (a sound error, say) stays until the recording ends.
    if (status->text() != elapsedText && !elapsedText.isEmpty())
        return;
    const qint64 ms = elapsed.elapsed();
    elapsedText = panelText("Recording to %1 \u2014 %2").arg(recordingPath, clockText(ms / 1000));
    status->setText(elapsedText);
    // The next whole second of the recording's time.
    clock->start(int(1000 - ms % 1000));
}

void VideoRecorder::record(const QImage &frame)
{
    if (!recording || !process || process->state() != QProcess::Running)
        return;
    if (frame.width() == width && frame.height() == height) {
        feed.write(frame);
        return;
    }
    endLead = panelText("Recording stopped: frame size changed");
    status->setText(endLead);
    stop();
}

void VideoRecorder::shutdown()
{
    closing = true;
    if (recording)
        stop();
}

void VideoRecorder::stop()
{
    // A recording ended by a broken capture says so with what is on disk.
    if (recording && endLead.isEmpty() && captureFailed)
        endLead = status->text();
    if (recording)
        feed.addDroppedFrames(int(droppedFrames() - droppedAtStart));
    recording = false;
    clock->stop();
    // Unchecking re-enters through the panel's onRecordToggled(false); that inner pass ends the
    // process.
    button->setChecked(false);
    button->setText(recordSymbol);
    updateButton(picture);
    // The frames still waiting go to ffmpeg, then its input ends; an ffmpeg that has ended
    // already lets the writer go at once.
    feed.stop(process);
    if (QProcess *ffmpeg = process) {
        // The finished handler may run in here: it clears the pointer and releases the process
        // with deleteLater.
        if (!ffmpeg->waitForFinished(3000))
            ffmpeg->terminate();
    }
}

QString VideoRecorder::skippedFramesNote(int skipped, int notTaken) const
{
    if (skipped + notTaken <= 0)
        return QString();
    if (notTaken == 0) {
        if (skipped == 1)
            return panelText(" (1 frame skipped: encoder too slow)");
        return panelText(" (%1 frames skipped: encoder too slow)").arg(skipped);
    }
    if (skipped == 0) {
        if (notTaken == 1)
            return panelText(" (1 frame skipped: not taken from the capture in time)");
        return panelText(" (%1 frames skipped: not taken from the capture in time)").arg(notTaken);
    }
    return panelText(" (%1 frames skipped: %2 with the encoder too slow, %3 not taken from the "
                     "capture in time)")
            .arg(skipped + notTaken)
            .arg(skipped)
            .arg(notTaken);
}

void VideoRecorder::onProcessError(QProcess *ffmpeg, QProcess::ProcessError error)
{
    // A crash is told by the finished handler that follows, with what is left of the file.
    if (ffmpeg != process || error == QProcess::Crashed)
        return;
    status->setText(panelText("Recording error: %1").arg(ffmpeg->errorString()));
    if (recording && endLead.isEmpty())
        endLead = status->text();
    stop();
}

void VideoRecorder::onProcessFinished(QProcess *ffmpeg,
                                      const QString &file,
                                      int exitCode,
                                      QProcess::ExitStatus exitStatus)
{
    if (ffmpeg != process) {
        ffmpeg->deleteLater();
        return;
    }
    process = nullptr;
    ffmpeg->deleteLater();
    // ffmpeg ended on its own while frames were still to come: the recording is over.
    if (recording)
        stop();
    QString lead = endLead;
    endLead.clear();
    // A signal's number is the exit code QProcess gives for a killed ffmpeg.
    if (exitStatus == QProcess::CrashExit || exitCode != 0)
        lead = panelText("Recording stopped: ffmpeg exited with code %1").arg(exitCode);
    if (!lead.isEmpty())
        status->setText(lead);
    if (closing)
        return;
    // No sound came while it ran: the recording keeps no sound track, as one made without the
    // passthrough never had sound to keep.
    if (feed.hasSound() && feed.heardSoundFrames() == 0 && exitStatus == QProcess::NormalExit
        && exitCode == 0 && QFileInfo::exists(file))
        dropSilentTrack(file, lead);
    else
        probe(file, lead);
}

void VideoRecorder::dropSilentTrack(const QString &file, const QString &lead)
{
    const QFileInfo info(file);
    const QString part = info.absoluteDir().filePath(
            QStringLiteral(".%1.tracewell-part").arg(info.fileName()));
    auto *rewrite = new QProcess(panel);
    rewrite->setObjectName(QStringLiteral("recordRemux"));
    rewrite->setStandardOutputFile(QProcess::nullDevice());
    rewrite->setStandardErrorFile(QProcess::nullDevice());
    remux = rewrite;
    remuxPart = part;
    const auto done = [this, rewrite, file, part, lead](bool rewritten) {
        rewrite->deleteLater();
        if (remux == rewrite)
            remux = nullptr;
        // rename() puts the new file in the old one's place in one step.
        if (!rewritten
            || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(file).constData())
                       != 0)
            QFile::remove(part);
        probe(file, lead);
    };
    connect(rewrite,
            &QProcess::finished,
            this,
            [done](int exitCode, QProcess::ExitStatus exitStatus) {
                done(exitStatus == QProcess::NormalExit && exitCode == 0);
            });
    connect(rewrite, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(false);
    });
    // The video is copied as it is, fragment by fragment, as the recording wrote it.
    rewrite->start(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"),
                    QStringLiteral("error"),
                    QStringLiteral("-y"),
                    QStringLiteral("-i"),
                    file,
                    QStringLiteral("-map"),
                    QStringLiteral("0:v"),
                    QStringLiteral("-c"),
                    QStringLiteral("copy"),
                    QStringLiteral("-movflags"),
                    QStringLiteral("+frag_keyframe+empty_moov+default_base_moof"),
                    QStringLiteral("-f"),
                    QStringLiteral("mp4"),
                    part});
}

void VideoRecorder::probe(const QString &file, const QString &lead)
{
    const qint64 fed = feed.framesWritten();
    const qint64 fedSpanMs = feed.writtenSpanMs();
    const int skipped = feed.takeSkippedFrames();
    const int notTaken = feed.takeDroppedFrames();
    if (!QFileInfo::exists(file)) {
        showOutcome(file, lead, -1, 0, skipped, notTaken);
        return;
    }
    // What the file holds is read from the file: the frames fed are more than a killed ffmpeg
    // wrote. Counting packets reads the fragments without decoding them.
    auto *ffprobe = new QProcess(panel);
    ffprobe->setObjectName(QStringLiteral("recordProbe"));
    ffprobe->setStandardErrorFile(QProcess::nullDevice());
    connect(ffprobe,
            &QProcess::finished,
            this,
            [this, ffprobe, file, lead, skipped, notTaken](int exitCode,
                                                           QProcess::ExitStatus exitStatus) {
                ffprobe->deleteLater();
                qint64 frames = 0;
                double seconds = 0;
                const QStringList lines = QString::fromUtf8(ffprobe->readAllStandardOutput())
                                                  .split(QLatin1Char('\n'));
                for (const QString &line : lines) {
                    if (line.startsWith(QLatin1String("nb_read_packets=")))
                        frames = line.section(QLatin1Char('='), 1).toLongLong();
                    else if (line.startsWith(QLatin1String("duration=")))
                        seconds = line.section(QLatin1Char('='), 1).toDouble();
                }
                if (exitStatus != QProcess::NormalExit || exitCode != 0)
                    frames = 0;
                showOutcome(file, lead, frames, qint64(seconds * 1000), skipped, notTaken);
            });
    connect(ffprobe,
            &QProcess::errorOccurred,
            this,
            [this, ffprobe, file, lead, fed, fedSpanMs, skipped, notTaken](
                    QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                ffprobe->deleteLater();
                // Without ffprobe the frames fed are the best there is to say.
                showOutcome(file, lead, fed, fedSpanMs, skipped, notTaken);
            });
    ffprobe->start(QStringLiteral("ffprobe"),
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

void VideoRecorder::showOutcome(const QString &file,
                                const QString &lead,
                                qint64 frames,
                                qint64 durationMs,
                                int skipped,
                                int notTaken)
{
    const QString duration = clockText((durationMs + 500) / 1000);
    QString fact;
    if (frames < 0)
        fact = panelText("%1 is gone").arg(file);
    else if (frames == 0)
        fact = panelText("%1 holds no frames").arg(file);
    else
        fact = panelText("%1 keeps %2").arg(file, duration);
    QString text;
    if (!lead.isEmpty())
        text = panelText("%1 \u2014 %2").arg(lead, fact);
    else if (frames <= 0)
        text = panelText("Recording stopped: %1").arg(fact);
    else if (frames == 1)
        text = panelText("Recorded %1: %2, 1 frame").arg(file, duration);
    else
        text = panelText("Recorded %1: %2, %3 frames").arg(file, duration).arg(frames);
    // A recording started since has the status line now.
    if (!recording)
        status->setText(text + skippedFramesNote(skipped, notTaken) + droppedSoundNote());
}

QString VideoRecorder::droppedSoundNote() const
{
    const quint64 frames = feed.hasSound() ? feed.droppedSoundFrames() : 0;
    if (frames == 0)
        return QString();
    return panelText(" (%1 ms of sound dropped)")
            .arg((frames * 1000 + RecordingAudio::rate / 2) / RecordingAudio::rate);
}
