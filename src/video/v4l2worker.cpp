/*
 * Captures video from a V4L2 device through memory-mapped buffers and hands each frame on as a
 * QImage. Starting opens the device, settles a format with the driver, maps and queues the
 * buffers, then launches a thread that waits for filled buffers, converts them and queues them
 * again. That thread uses the descriptor, the buffer table and the format without a lock, so these
 * change only while no loop runs. Consumers report each frame they have finished with; when too
 * many are outstanding, new ones are dropped instead of converted.
 */
#include "v4l2worker.h"
#include "pixelconverter.h"
#include "threadstop.h"

#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

constexpr int requestedBuffers = 4;

QString errorText(int error)
{
    char buffer[256];
    // The returned pointer is used, not the buffer: the GNU strerror_r may answer with a fixed
    // string and leave the buffer untouched.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QString formatName(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
        return QStringLiteral("MJPEG");
    case V4L2_PIX_FMT_YUYV:
        return QStringLiteral("YUYV");
    case V4L2_PIX_FMT_NV12:
        return QStringLiteral("NV12");
    }
    return QStringLiteral("?");
}

} // namespace

V4l2Worker::V4l2Worker(QObject *parent)
    : QObject(parent)
{}

V4l2Worker::~V4l2Worker()
{
    stopProcedure();
}

void V4l2Worker::frameConsumed()
{
    // Never below zero: frames of an earlier run may still arrive after the count was reset.
    int count = framesInFlight.load();
    // A failed exchange reloads count, so the test runs again on the fresh value. With one frame
    // in flight and two calls racing, one takes it from 1 to 0 and the other then sees 0 and
    // leaves it.
    while (count > 0 && !framesInFlight.compare_exchange_weak(count, count - 1)) {
    }
}

quint64 V4l2Worker::droppedFrames() const
{
    return dropped.load();
}

void V4l2Worker::stopCapture()
{
    stopProcedure();
}

// Ends the loop before the device is released, since the loop reads the mappings. False means the
// loop still runs and everything it uses is untouched; without a loop only the device is released.
bool V4l2Worker::stopProcedure()
{
    if (loopThread) {
        // The loop sees the request within one 100 ms wait plus the frame it may be converting.
        // One that has not ended by the deadline may still read the device and its buffers: they
        // stay as they are, and the next stop waits for it again.
        if (!ThreadStop::finish(loopThread, "video capture loop"))
            return false;
        delete loopThread;
        loopThread = nullptr;
    }
    releaseDevice();
    return true;
}

void V4l2Worker::releaseDevice()
{
    // Also undoes a setup that failed halfway: slots not mapped yet are null and skipped. Clearing
    // the slots, the count and the descriptor makes a second call do nothing.
    for (int i = 0; i < bufferCount && i < requestedBuffers; ++i) {
        if (buffers[i].start && buffers[i].start != MAP_FAILED)
            munmap(buffers[i].start, buffers[i].length);
        buffers[i].start = nullptr;
    }
    bufferCount = 0;
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

int V4l2Worker::xioctl(unsigned long request, void *arg) const
{
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

// For failures during setup, before the loop exists. Callers build the message first, so the error
// text is read from errno before the cleanup can change it.
void V4l2Worker::fail(const QString &message)
{
    emit errorOccurred(message);
    releaseDevice();
}

void V4l2Worker::startCapture(const QString &device, int requestedWidth, int requestedHeight)
{
    // A loop that ended by itself after an error still leaves its thread object and the open
    // device behind; both are cleared here. If the old loop does not end in time, the new start is
    // given up.
    if ((loopThread || fd != -1) && !stopProcedure())
        return;

    width = requestedWidth;
    height = requestedHeight;

    // Without O_NONBLOCK, dequeuing with no filled buffer would block, and the loop could not
    // notice a stop request.
    fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
    if (fd == -1) {
        emit errorOccurred(tr("Cannot open %1: %2").arg(device, errorText(errno)));
        return;
    }

    v4l2_capability capability{};
    if (xioctl(VIDIOC_QUERYCAP, &capability) == -1)
        return fail(tr("VIDIOC_QUERYCAP failed: %1").arg(errorText(errno)));
    if (!(capability.capabilities & V4L2_CAP_VIDEO_CAPTURE))
        return fail(tr("%1 is not a video capture device").arg(device));

    pixelFormat = 0;
    // Tried in order of preference. The driver may accept a request yet adjust it, so its answer
    // is stored: asked for 1920x1080 it may settle on 1280x720, and that size is then reported and
    // used for conversion.
    for (uint32_t candidate : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12}) {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(requestedWidth);
        format.fmt.pix.height = uint32_t(requestedHeight);
        format.fmt.pix.pixelformat = candidate;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(VIDIOC_S_FMT, &format) == 0) {
            pixelFormat = format.fmt.pix.pixelformat;
            this->width = int(format.fmt.pix.width);
            this->height = int(format.fmt.pix.height);
            // Rows of drivers that pad them are read at the answered stride.
            bytesPerLine = int(format.fmt.pix.bytesperline);
            break;
        }
    }
    if (pixelFormat == 0)
        return fail(tr("No supported pixel format found on %1").arg(device));
    const QString name = formatName(pixelFormat);

    v4l2_requestbuffers request{};
    request.count = requestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_REQBUFS, &request) == -1)
        return fail(tr("VIDIOC_REQBUFS failed: %1").arg(errorText(errno)));
    // A driver may grant more than the table holds; only the first four are mapped and queued.
    // Granting none leaves nothing to stream.
    if (request.count == 0)
        return fail(tr("VIDIOC_REQBUFS failed: %1").arg(errorText(ENOMEM)));
    bufferCount = int(request.count) < requestedBuffers ? int(request.count) : requestedBuffers;

    for (int i = 0; i < bufferCount; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = uint32_t(i);
        if (xioctl(VIDIOC_QUERYBUF, &buffer) == -1)
            return fail(tr("VIDIOC_QUERYBUF failed: %1").arg(errorText(errno)));
        buffers[i].length = buffer.length;
        buffers[i].start = mmap(nullptr,
                                buffer.length,
                                PROT_READ | PROT_WRITE,
                                MAP_SHARED,
                                fd,
                                off_t(buffer.m.offset));
        // mmap reports failure as MAP_FAILED, not null; the slot is set to null so that null alone
        // marks an unmapped one.
        if (buffers[i].start == MAP_FAILED) {
            const int error = errno;
            buffers[i].start = nullptr;
            return fail(tr("mmap failed: %1").arg(errorText(error)));
        }
        if (xioctl(VIDIOC_QBUF, &buffer) == -1)
            return fail(tr("VIDIOC_QBUF failed: %1").arg(errorText(errno)));
    }

    // Emitted before the thread starts, so it precedes every signal of the loop.
    emit captureStarted(device, this->width, this->height, name);
    framesInFlight.store(0);
    loopThread = QThread::create([this] { captureLoop(); });
    loopThread->start();
}

void V4l2Worker::captureLoop()
{
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) == -1) {
        emit errorOccurred(tr("VIDIOC_STREAMON failed: %1").arg(errorText(errno)));
        return;
    }

    const QThread *self = QThread::currentThread();
    while (!self->isInterruptionRequested()) {
        // select cannot wait for a descriptor beyond its set; writing one there would corrupt it.
        if (fd >= FD_SETSIZE) {
            emit errorOccurred(tr("select() failed: %1").arg(errorText(EBADF)));
            break;
        }
        // select overwrites the set and, on Linux, the timeout too, so both are built anew on each
        // pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{0, 100000};
        const int ready = ::select(fd + 1, &readable, nullptr, nullptr, &timeout);
        if (ready == -1) {
            if (errno == EINTR)
                continue;
            emit errorOccurred(tr("select() failed: %1").arg(errorText(errno)));
            break;
        }
        if (ready == 0)
            continue;

        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_DQBUF, &buffer) == -1) {
            if (errno == EAGAIN)
                continue;
            emit errorOccurred(tr("VIDIOC_DQBUF failed: %1").arg(errorText(errno)));
            break;
        }

        // An index outside the table names no buffer of this worker: nothing to read or requeue.
        if (buffer.index >= uint32_t(bufferCount))
            continue;

        if (framesInFlight.load() >= maxFramesInFlight) {
            dropped.fetch_add(1);
        } else {
            const QImage image = convert(buffer);
            if (!image.isNull()) {
                // Counted before the signal, so a receiver that finishes with the frame at once
                // finds it in the count. A null image is neither sent nor counted.
                framesInFlight.fetch_add(1);
                emit newFrame(image);
            }
        }

        // From here the driver may refill the buffer, so conversion has to come first. Dropped and
        // unconvertible frames return theirs too; otherwise the driver would run out of buffers.
        if (xioctl(VIDIOC_QBUF, &buffer) == -1) {
            emit errorOccurred(tr("VIDIOC_QBUF failed: %1").arg(errorText(errno)));
            break;
        }
    }

    xioctl(VIDIOC_STREAMOFF, &type);
    emit captureStopped();
}

QImage V4l2Worker::convert(const v4l2_buffer &buffer) const
{
    // A buffer shorter than its frame is skipped, never read past.
    if (buffer.index >= uint32_t(bufferCount) || !buffers[buffer.index].start)
        return QImage();
    const Buffer &slot = buffers[buffer.index];
    // The smaller of the two bounds the read: 5000000 bytes reported for a mapping of 4147200
    // gives 4147200.
    const qsizetype used
            = buffer.bytesused < slot.length ? qsizetype(buffer.bytesused) : qsizetype(slot.length);
    const auto *data = static_cast<const uchar *>(slot.start);
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
        return PixelConverter::mjpegToImage(data, used);
    case V4L2_PIX_FMT_YUYV:
        return PixelConverter::yuyvToImage(data, used, width, height, bytesPerLine);
    case V4L2_PIX_FMT_NV12:
        return PixelConverter::nv12ToImage(data, used, width, height, bytesPerLine);
    }
    return QImage();
}
