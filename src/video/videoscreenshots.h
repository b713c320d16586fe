#pragma once

#include "videosavedialog.h"

#include <QImage>
#include <QObject>
#include <QString>

class QThread;
class QWidget;
class ScreenshotSaver;

// The video panel's screenshots: the one the user saves through a dialog, whose folder it
// remembers, and those the firmware asks for by tag, written into their folder by the
// ScreenshotSaver on a thread of its own with a bound on the requests waiting.
class VideoScreenshots : public QObject
{
    Q_OBJECT

public:
    // The dialogs open over the panel, which owns this.
    explicit VideoScreenshots(QWidget *panel);
    ~VideoScreenshots() override;

    // Requests the firmware may have waiting for the saver; more are answered as skipped.
    static constexpr int maxPending = 8;

    void setAutoScreenshotDir(const QString &dir) { autoScreenshotDir = dir; }
    // The folder the save dialog starts in, as the settings store keeps it.
    void setLastScreenshotDir(const QString &dir);
    int pending() const { return pendingCount; }
    quint64 skipped() const { return skippedCount; }

    // Asks where to save the frame and saves it there.
    void saveManual(const QImage &frame);
    // Saves the frame under the requested name in the tag screenshots' folder, on the saver's
    // thread; the outcome comes as autoScreenshotResult.
    void saveAuto(const QImage &frame, const QString &filename);
    // Writes the screenshots already requested, then ends the saver's thread; runs once.
    void shutdown();

signals:
    void autoScreenshotResult(bool success, const QString &message);
    void manualScreenshotResult(bool success, const QString &message);
    void lastScreenshotDirChanged(const QString &dir);

private:
    QWidget *panel;
    const VideoSaveDialog saveDialog{
            DialogFolder::ManualScreenshot,
            QT_TRANSLATE_NOOP("VideoWidget", "Save screenshot"),
            QStringLiteral("png"),
            QT_TRANSLATE_NOOP("VideoWidget", "PNG Image (*.png);;JPEG Image (*.jpg *.jpeg)")};
    QString autoScreenshotDir;
    QThread *saverThread = nullptr;
    ScreenshotSaver *saver = nullptr;
    int pendingCount = 0;
    quint64 skippedCount = 0;
};
