#include "videoscreenshots.h"
#include "screenshotsaver.h"
#include "threadstop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImageWriter>
#include <QThread>
#include <QWidget>

namespace {

// The texts are the video panel's, which shows them.
QString panelText(const char *text)
{
    return QCoreApplication::translate("VideoWidget", text);
}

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

VideoScreenshots::VideoScreenshots(QWidget *owner)
    : QObject(owner)
    , panel(owner)
{
    saverThread = new QThread(this);
    saver = new ScreenshotSaver;
    saver->moveToThread(saverThread);
    connect(saverThread, &QThread::finished, saver, &QObject::deleteLater);
    connect(saver, &ScreenshotSaver::saved, this, [this](bool success, const QString &message) {
        --pendingCount;
        emit autoScreenshotResult(success, message);
    });
    saverThread->start();
}

VideoScreenshots::~VideoScreenshots()
{
    shutdown();
}

void VideoScreenshots::setLastScreenshotDir(const QString &dir)
{
    saveDialog.setFolder(dir);
}

void VideoScreenshots::saveManual(const QImage &frame)
{
    if (frame.isNull())
        return;
    bool folderChanged = false;
    const QString path = saveDialog.ask(panel, &folderChanged);
    if (path.isEmpty())
        return;
    const QString failure = writeImage(frame, path);
    if (failure.isEmpty())
        emit manualScreenshotResult(true, panelText("Screenshot saved: %1").arg(path));
    else
        emit manualScreenshotResult(
                false, panelText("Failed to save screenshot to %1: %2").arg(path, failure));
    if (folderChanged)
        emit lastScreenshotDirChanged(QFileInfo(path).absolutePath());
}

void VideoScreenshots::saveAuto(const QImage &frame, const QString &filename)
{
    if (frame.isNull()) {
        emit autoScreenshotResult(
                false,
                panelText("[SCREENSHOT] tag received, but no video frame is available yet."));
        return;
    }
    if (autoScreenshotDir.isEmpty()) {
        emit autoScreenshotResult(false,
                                  // The folder is set in the menu; there is no such toolbar
                                  // button.
                                  panelText("[SCREENSHOT] tag received, but no auto-screenshot "
                                            "folder is configured (Einstellungen \u2192 "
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
    if (pendingCount >= maxPending) {
        ++skippedCount;
        emit autoScreenshotResult(
                false,
                panelText("[SCREENSHOT] skipped: %1 requests still being saved").arg(pendingCount));
        return;
    }
    if (!saver)
        return;
    ++pendingCount;
    QMetaObject::invokeMethod(
            saver,
            [target = saver, frame, folder = autoScreenshotDir, name] {
                target->save(frame, folder, name);
            },
            Qt::QueuedConnection);
}

void VideoScreenshots::shutdown()
{
    if (!saver)
        return;
    // Queued behind the screenshots already requested: they are written before the thread ends.
    ThreadStop::stop(
            saverThread, saver, [] { QThread::currentThread()->quit(); }, "screenshot saver");
    saver = nullptr;
}
