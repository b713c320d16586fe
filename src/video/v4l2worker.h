#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>

class QThread;
struct v4l2_buffer;

// Turns a V4L2 capture device into a stream of frames: opens it, negotiates the format, maps the
// driver's buffers and runs the capture loop on a thread of its own, which ends when its
// interruption is requested.
class V4l2Worker : public QObject
{
    Q_OBJECT

public:
    // Frames emitted but not yet taken by the receiver; beyond this a captured buffer is handed
    // back unconverted and counted as dropped, so a busy receiver cannot pile up frames.
    static constexpr int maxFramesInFlight = 3;

    explicit V4l2Worker(QObject *parent = nullptr);
    ~V4l2Worker() override;

    // The receiver of newFrame calls this once for every frame it takes; safe from any thread.
    void frameConsumed();
    quint64 droppedFrames() const;

signals:
    void newFrame(QImage frame);
    void captureStarted(QString device, int width, int height, QString format);
    void captureStopped();
    void errorOccurred(QString message);

public slots:
    void startCapture(const QString &device, int width = 1920, int height = 1080);
    void stopCapture();

private:
    struct Buffer
    {
        void *start = nullptr;
        std::size_t length = 0;
    };

    // False when the capture loop did not end in time; the device is then left open.
    bool stopProcedure();
    void releaseDevice();
    void captureLoop();
    QImage convert(const v4l2_buffer &buffer) const;
    int xioctl(unsigned long request, void *arg) const;
    void fail(const QString &message);

    int fd = -1;
    int width = 1920;
    int height = 1080;
    uint32_t pixelFormat = 0;
    Buffer buffers[4];
    int bufferCount = 0;
    // Runs captureLoop(); null while no loop was started or after it was stopped.
    QThread *loopThread = nullptr;
    int bytesPerLine = 0;
    std::atomic<int> framesInFlight{0};
    std::atomic<quint64> dropped{0};
};
