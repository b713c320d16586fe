/*
 * Runs a V4l2Worker on its own thread and keeps what it signals in plain members for the test to
 * read. Start and stop go to the worker as calls by method name, and its signals come back queued,
 * so the records grow only while the test's thread processes events. fakeConfig prepares the fake
 * device's settings for such a capture.
 */
#pragma once

#include "fakev4l2.h"
#include "v4l2worker.h"

#include <QImage>
#include <QStringList>
#include <QThread>

// A capture worker on a thread of its own, as the video panel runs it, with a receiver in the
// test's thread that records what arrives.
class CaptureFixture : public QObject
{
public:
    explicit CaptureFixture(bool consumeFrames = true)
        : consume(consumeFrames)
    {
        worker = new V4l2Worker;
        worker->moveToThread(&thread);
        // The thread still handles deferred deletions as it finishes, so the worker is deleted
        // there and needs no delete here.
        connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(
                worker,
                &V4l2Worker::newFrame,
                this,
                [this](const QImage &frame) {
                    // Only the first four images are kept, however long the capture runs. After
                    // ten frames, frames holds 4, lastFrame is the tenth and frameCount is 10.
                    if (frames.size() < 4)
                        frames.append(frame);
                    lastFrame = frame;
                    ++frameCount;
                    // Called directly from the test's thread, not queued. With consumeFrames false
                    // no frame is ever acknowledged.
                    if (this->consume)
                        worker->frameConsumed();
                },
                Qt::QueuedConnection);
        connect(worker,
                &V4l2Worker::captureStarted,
                this,
                [this](const QString &device, int width, int height, const QString &format) {
                    events << QStringLiteral("started %1 %2x%3 %4")
                                      .arg(device)
                                      .arg(width)
                                      .arg(height)
                                      .arg(format);
                });
        connect(worker, &V4l2Worker::captureStopped, this, [this] { events << "stopped"; });
        connect(worker, &V4l2Worker::errorOccurred, this, [this](const QString &message) {
            events << QStringLiteral("error ") + message;
        });
        thread.start();
    }

    ~CaptureFixture() override
    {
        // Blocks until the worker has stopped, since a merely queued call could be left behind
        // when the thread's loop quits. The thread must still be running here, or the wait would
        // not end.
        QMetaObject::invokeMethod(worker, "stopCapture", Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    void start(const QString &device, int width = 1920, int height = 1080)
    {
        QMetaObject::invokeMethod(worker,
                                  "startCapture",
                                  Qt::QueuedConnection,
                                  Q_ARG(QString, device),
                                  Q_ARG(int, width),
                                  Q_ARG(int, height));
    }

    void stop() { QMetaObject::invokeMethod(worker, "stopCapture", Qt::QueuedConnection); }
    void stopAndWait()
    {
        // On return stopCapture has run, but signals it emitted are recorded only once the test
        // processes events.
        QMetaObject::invokeMethod(worker, "stopCapture", Qt::BlockingQueuedConnection);
    }

    QThread thread;
    V4l2Worker *worker = nullptr;
    bool consume;
    QStringList events;
    QList<QImage> frames;
    QImage lastFrame;
    int frameCount = 0;
};

// A configuration that streams the given format at the given size and rate.
inline FakeV4l2Config fakeConfig(uint32_t format = 0, int fps = 30)
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    if (format) {
        config.formats[0] = format;
        config.formats[1] = config.formats[2] = 0;
    }
    config.fps = fps;
    return config;
}
