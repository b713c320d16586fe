// The fake V4L2 device: answers the system calls of a capture node for the paths it was given.
#include "fakev4l2.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int maxDevices = 16;
// Size of the per-buffer arrays and of the queue ring; VIDIOC_REQBUFS caps its grant here.
constexpr int maxBuffers = 8;
// Spacing of the offsets that VIDIOC_QUERYBUF gives out and mmap divides back into an index:
// buffer 3 has offset 3 * 16777216 = 50331648.
constexpr unsigned long offsetStep = 1ul << 24;

// Looks up the definition that follows this library's own in the search order. Calling open or
// ioctl by name in here would land in the replacements below.
template<typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void *, size_t);
using SelectFn = int (*)(int, fd_set *, fd_set *, fd_set *, timeval *);
using OpendirFn = DIR *(*)(const char *);

OpenFn realOpen()
{
    static OpenFn fn = real<OpenFn>("open");
    return fn;
}

// One slot of the fixed table, so a Device pointer stays valid for the life of the process. The
// atomics are what other threads may look at, through fakev4l2_stats or a lookup.
struct Device
{
    // Set last by fakev4l2_add with release order, so a lookup that sees it also sees the path and
    // the config.
    std::atomic<bool> used{false};
    char path[128] = {};
    FakeV4l2Config config{};

    // The descriptor given out by openDevice, or -1 while the node is closed. A node has one
    // handle at a time.
    std::atomic<int> handle{-1};
    // Stays set until the node is opened or added again.
    std::atomic<bool> vanished{false};
    // Set by fakev4l2_vanish; takes effect at the next wait, as an unplug between frames.
    std::atomic<bool> vanishRequested{false};
    // Mappings not yet released. Closing the node leaves this count alone.
    std::atomic<int> mapped{0};
    std::atomic<int> streaming{0};
    std::atomic<int> queuedCount{0};
    // Frames since the last VIDIOC_STREAMON. It is also the next sequence number and the base of
    // the frame timing.
    std::atomic<long long> delivered{0};
    std::atomic<int> setFormatCalls{0};
    std::atomic<uint32_t> setFormatRequests[8] = {};
    std::atomic<int> requestedWidth{0};
    std::atomic<int> requestedHeight{0};
    std::atomic<int> streamOnCalls{0};
    std::atomic<int> streamOffCalls{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    // Used only by the thread that currently drives the node; thread start and join order them.
    uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    size_t frameSize = 0;
    // Size of one buffer, which config.bufferLength can make smaller or larger than frameSize.
    size_t length = 0;
    int bufferCount = 0;
    // Read by munmap on any thread.
    std::atomic<void *> buffers[maxBuffers] = {};
    bool queued[maxBuffers] = {};
    // Whether the buffer already holds a picture, which staticFrames then leaves untouched.
    bool filled[maxBuffers] = {};
    size_t filledBytes[maxBuffers] = {};
    // Ring of buffer indexes in the order they were queued; queuedCount entries count from
    // queueHead.
    int queue[maxBuffers] = {};
    int queueHead = 0;
    // Calls of config.failRequest that were let through; failures counts the refused ones.
    int failCalls = 0;
    int failures = 0;
    int mmapCalls = 0;
    bool interrupted = false;
    timespec started{};
    std::vector<unsigned char> jpeg;
};

Device devices[maxDevices];
// Shared by all nodes; null selects the built-in pictures.
std::atomic<FakeV4l2FrameSource> frameSource{nullptr};

// Marks a call on a node for its duration and counts calls that overlap another.
struct Visit
{
    explicit Visit(Device &device)
        : device(device)
    {
        // fetch_add returns the count before this call, so anything above 0 means another call is
        // still inside the node.
        if (device.inside.fetch_add(1) > 0)
            device.overlaps.fetch_add(1);
    }
    ~Visit() { device.inside.fetch_sub(1); }
    Device &device;
};
// Empty until rebuildListing has made the folder; while it is empty, opendir leaves /dev alone.
char listingDir[256] = {};

// Compares the text exactly, so another spelling of the same path, such as one through a link, is
// not recognised.
Device *deviceForPath(const char *path)
{
    if (!path)
        return nullptr;
    for (Device &device : devices) {
        if (device.used.load(std::memory_order_acquire) && std::strcmp(device.path, path) == 0)
            return &device;
    }
    return nullptr;
}

// A closed node stores -1 as its handle. Without the check for negative descriptors, an anonymous
// mmap with fd -1 would match it.
Device *deviceForFd(int fd)
{
    if (fd < 0)
        return nullptr;
    for (Device &device : devices) {
        if (device.used.load(std::memory_order_acquire) && device.handle.load() == fd)
            return &device;
    }
    return nullptr;
}

// Bytes per row without padding: 640 pixels take 1280 in YUYV and 640 in NV12, whose chroma rows
// are as long as the luma rows. Other formats have no rows and give 0.
size_t packedStride(const Device &d)
{
    switch (d.format) {
    case V4L2_PIX_FMT_YUYV:
        return size_t(d.width) * 2;
    case V4L2_PIX_FMT_NV12:
        return size_t(d.width);
    }
    return 0;
}

// Encodes the one picture that the MJPEG frames repeat. It is made at the first VIDIOC_REQBUFS and
// kept until fakev4l2_add clears it.
void encodeJpeg(Device &d)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(d.width);
    cinfo.image_height = JDIMENSION(d.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(d.width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Left half red, right half blue.
        for (int x = 0; x < d.width; ++x) {
            const bool left = x < d.width / 2;
            row[size_t(x) * 3] = left ? 200 : 40;
            row[size_t(x) * 3 + 1] = 40;
            row[size_t(x) * 3 + 2] = left ? 40 : 200;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the end of the stream and sets outSize, so the copy has to come after it.
    // libjpeg allocated out with malloc, and the caller frees it.
    jpeg_finish_compress(&cinfo);
    d.jpeg.assign(out, out + outSize);
    free(out);
    jpeg_destroy_compress(&cinfo);
}

// At 640x480 without padding, YUYV takes 1280 * 480 = 614400 bytes and NV12 640 * (480 + 240) =
// 460800. An odd height rounds the chroma rows up. Compressed frames get two bytes per pixel as
// room.
void computeLayout(Device &d)
{
    const size_t packed = packedStride(d);
    d.stride = d.config.bytesPerLine > 0 ? d.config.bytesPerLine : int(packed);
    switch (d.format) {
    case V4L2_PIX_FMT_YUYV:
        d.frameSize = size_t(d.stride) * size_t(d.height);
        break;
    case V4L2_PIX_FMT_NV12:
        d.frameSize = size_t(d.stride) * size_t(d.height + (d.height + 1) / 2);
        break;
    default:
        d.frameSize = size_t(d.width) * size_t(d.height) * 2;
        break;
    }
}

// Writes frame n and stores its size in used. Raw frames are written at full frameSize, so dst
// must hold that much; MJPEG output is limited by d.length.
void fillFrame(Device &d, unsigned char *dst, long long n, size_t *used)
{
    if (FakeV4l2FrameSource source = frameSource.load()) {
        // For raw formats the capacity is the whole frame even if the buffer is shorter, because
        // VIDIOC_DQBUF then passes a scratch buffer of that size.
        const size_t capacity = d.format == V4L2_PIX_FMT_MJPEG ? d.length : d.frameSize;
        *used = source(d.format, dst, capacity, d.width, d.height, d.stride, n);
        return;
    }
    const int w = d.width;
    const int h = d.height;
    const size_t stride = size_t(d.stride);
    if (d.format == V4L2_PIX_FMT_YUYV) {
        for (int y = 0; y < h; ++y) {
            unsigned char *row = dst + size_t(y) * stride;
            // Padding goes in first, so whatever the picture does not cover keeps a recognisable
            // value.
            std::memset(row, fakev4l2_padding, stride);
            // Odd widths round up to a whole pair, and the stride check keeps that pair inside the
            // row. With width 5 and stride 10, pairs 0 and 1 are written; pair 2 would end at byte
            // 11 and is left as padding.
            for (int g = 0; g < (w + 1) / 2 && size_t(g) * 4 + 3 < stride; ++g) {
                row[g * 4] = fakev4l2_luma(2 * g, y, n);
                row[g * 4 + 1] = fakev4l2_u(g, y, n);
                row[g * 4 + 2] = fakev4l2_luma(2 * g + 1, y, n);
                row[g * 4 + 3] = fakev4l2_v(g, y, n);
            }
        }
        *used = d.frameSize;
    } else if (d.format == V4L2_PIX_FMT_NV12) {
        for (int y = 0; y < h; ++y) {
            unsigned char *row = dst + size_t(y) * stride;
            std::memset(row, fakev4l2_padding, stride);
            for (int x = 0; x < w; ++x)
                row[x] = fakev4l2_luma(x, y, n);
        }
        // The chroma plane starts right after the h luma rows, padding included.
        unsigned char *chroma = dst + size_t(h) * stride;
        for (int cy = 0; cy < (h + 1) / 2; ++cy) {
            unsigned char *row = chroma + size_t(cy) * stride;
            std::memset(row, fakev4l2_padding, stride);
            for (int g = 0; g < (w + 1) / 2 && size_t(g) * 2 + 1 < stride; ++g) {
                row[g * 2] = fakev4l2_u(g, cy, n);
                row[g * 2 + 1] = fakev4l2_v(g, cy, n);
            }
        }
        *used = d.frameSize;
    } else {
        // With corruptEvery 3, frames 2, 5 and 8 are spoiled. Their first byte is 11, not the 0xFF
        // that opens a JPEG, so a decoder has to reject them.
        const int corrupt = d.config.corruptEvery;
        if (corrupt > 0 && (n + 1) % corrupt == 0) {
            const size_t size = d.length < 4096 ? d.length : 4096;
            for (size_t i = 0; i < size; ++i)
                dst[i] = (unsigned char)(i * 37 + 11);
            *used = size;
        } else {
            const size_t size = d.jpeg.size() < d.length ? d.jpeg.size() : d.length;
            std::memcpy(dst, d.jpeg.data(), size);
            *used = size;
        }
    }
}

double elapsedSeconds(const timespec &since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - since.tv_sec) + double(now.tv_nsec - since.tv_nsec) / 1e9;
}

// Seconds until the next frame is due, or a negative value when none will come.
double untilNextFrame(Device &d)
{
    // A node with no frame rate or with nothing queued has no next frame.
    if (d.config.fps <= 0 || d.queuedCount.load() == 0)
        return -1;
    // Due times count from the stream start, not from the last frame, so delays do not add up and
    // a late reader catches up. At 30 fps with 3 delivered, the next is due at 0.1 s; after 0.04
    // s, 0.06 s are left. The first is due at once.
    const double due = double(d.delivered.load()) / d.config.fps;
    const double left = due - elapsedSeconds(d.started);
    return left > 0 ? left : 0;
}

void sleepSeconds(double seconds)
{
    if (seconds <= 0)
        return;
    timespec pause;
    pause.tv_sec = time_t(seconds);
    pause.tv_nsec = long((seconds - double(pause.tv_sec)) * 1e9);
    // nanosleep writes the remaining time back into pause, so a signal does not shorten the wait.
    while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
    }
}

int fail(int error)
{
    errno = error;
    return -1;
}

// Turns the two triggers into the lasting vanished flag. A request from fakev4l2_vanish is
// consumed only with waiting set, which select does; the frame limit counts on any call.
bool vanishedNow(Device &d, bool waiting = false)
{
    if (waiting && d.vanishRequested.exchange(false))
        d.vanished.store(true);
    if (d.config.vanishAfterFrames > 0 && d.delivered.load() >= d.config.vanishAfterFrames)
        d.vanished.store(true);
    return d.vanished.load();
}

// Applies the configured trouble before the request itself, in this order: delay, interruption,
// chosen failure, unplugged node. An interrupted call therefore does not count towards failAfter.
int deviceIoctl(Device &d, unsigned long request, void *arg)
{
    if (d.config.slowRequest == request && d.config.slowMs > 0)
        sleepSeconds(d.config.slowMs / 1000.0);
    if (d.config.interruptIoctls) {
        // Every other call fails, starting with the first, so a caller that retries after EINTR
        // gets through on the second attempt.
        d.interrupted = !d.interrupted;
        if (d.interrupted)
            return fail(EINTR);
    }
    if (d.config.failRequest == request) {
        // With failAfter 2 and failTimes 1, calls one and two pass, the third fails and later ones
        // pass. A failTimes of 0 keeps failing.
        if (d.failCalls >= d.config.failAfter
            && (d.config.failTimes == 0 || d.failures < d.config.failTimes)) {
            ++d.failures;
            return fail(d.config.failErrno ? d.config.failErrno : EIO);
        }
        ++d.failCalls;
    }
    // VIDIOC_STREAMOFF is still answered on a vanished node, so the stream can be stopped and the
    // stop is counted.
    if (d.vanished.load() && request != VIDIOC_STREAMOFF)
        return fail(ENODEV);

    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "fakev4l2");
        std::snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "Fake grabber");
        cap->capabilities = d.config.capabilities;
        cap->device_caps = d.config.deviceCaps;
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto *format = static_cast<v4l2_format *>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        // Recorded before the format is judged, so refused requests show in the statistics too.
        // The count goes on past the eight that are kept.
        const int call = d.setFormatCalls.fetch_add(1);
        if (call < 8)
            d.setFormatRequests[call].store(format->fmt.pix.pixelformat);
        d.requestedWidth.store(int(format->fmt.pix.width));
        d.requestedHeight.store(int(format->fmt.pix.height));
        bool accepted = false;
        // Zero marks an unused entry of the list and must not match a request for format 0.
        for (uint32_t candidate : d.config.formats)
            accepted = accepted || (candidate != 0 && candidate == format->fmt.pix.pixelformat);
        if (!accepted)
            return fail(EINVAL);
        // V4L2 lets a driver answer with another format or size than the one asked for, so the
        // caller has to read back what is written here.
        d.format = d.config.substituteFormat ? d.config.substituteFormat
                                             : format->fmt.pix.pixelformat;
        d.width = d.config.width > 0 ? d.config.width : int(format->fmt.pix.width);
        d.height = d.config.height > 0 ? d.config.height : int(format->fmt.pix.height);
        computeLayout(d);
        format->fmt.pix.pixelformat = d.format;
        format->fmt.pix.width = uint32_t(d.width);
        format->fmt.pix.height = uint32_t(d.height);
        format->fmt.pix.bytesperline = uint32_t(d.stride);
        format->fmt.pix.sizeimage = uint32_t(d.frameSize);
        format->fmt.pix.field = V4L2_FIELD_NONE;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *request = static_cast<v4l2_requestbuffers *>(arg);
        if (request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (d.format == V4L2_PIX_FMT_MJPEG && d.jpeg.empty())
            encodeJpeg(d);
        // A driver may grant another number of buffers than requested; grantBuffers imitates that.
        int count = d.config.grantBuffers > 0 ? d.config.grantBuffers : int(request->count);
        if (count > maxBuffers)
            count = maxBuffers;
        d.bufferCount = count;
        d.length = d.config.bufferLength > 0 ? size_t(d.config.bufferLength) : d.frameSize;
        // A new allocation starts with an empty queue, so the buffers must be queued again before
        // a frame can come.
        for (int i = 0; i < maxBuffers; ++i)
            d.queued[i] = d.filled[i] = false;
        d.queueHead = 0;
        d.queuedCount.store(0);
        request->count = uint32_t(count);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        if (buffer->index >= uint32_t(d.bufferCount))
            return fail(EINVAL);
        buffer->length = uint32_t(d.length);
        buffer->m.offset = uint32_t(buffer->index * offsetStep);
        buffer->bytesused = 0;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        // Refusing a buffer that is already queued also keeps the ring from holding more than
        // maxBuffers entries.
        if (buffer->index >= uint32_t(d.bufferCount) || d.queued[buffer->index])
            return fail(EINVAL);
        const int count = d.queuedCount.load();
        // With the head at 6 and 3 entries waiting, the new one goes to slot (6 + 3) % 8 = 1.
        d.queue[(d.queueHead + count) % maxBuffers] = int(buffer->index);
        d.queued[buffer->index] = true;
        d.queuedCount.store(count + 1);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        if (!d.streaming.load())
            return fail(EINVAL);
        if (vanishedNow(d))
            return fail(ENODEV);
        // Both a frame that is not due yet and one that will never come give EAGAIN; this call
        // does not wait, whatever flags the node was opened with.
        if (untilNextFrame(d) != 0)
            return fail(EAGAIN);
        const int index = d.queue[d.queueHead];
        d.queueHead = (d.queueHead + 1) % maxBuffers;
        d.queuedCount.store(d.queuedCount.load() - 1);
        d.queued[index] = false;
        size_t used = 0;
        const long long n = d.delivered.load();
        // A buffer that was never mapped has no memory to fill, yet it is still delivered, with a
        // size of 0.
        if (void *memory = d.buffers[index].load();
            memory && d.config.staticFrames && d.filled[index]) {
            used = d.filledBytes[index];
        } else if (memory) {
            // fillFrame writes raw frames in full, so a short buffer is served through a temporary
            // copy. JPEG data needs none, as it is cut to the buffer there.
            if (d.format != V4L2_PIX_FMT_MJPEG && d.length < d.frameSize) {
                // A buffer too short for its frame holds the frame's beginning.
                std::vector<unsigned char> whole(d.frameSize);
                fillFrame(d, whole.data(), n, &used);
                std::memcpy(memory, whole.data(), d.length);
                used = d.length;
            } else {
                fillFrame(d, static_cast<unsigned char *>(memory), n, &used);
            }
            d.filled[index] = true;
            d.filledBytes[index] = used;
        }
        d.delivered.store(n + 1);
        // A zero in reportIndex or bytesUsed means the true value; anything else is reported in
        // its place.
        buffer->index = d.config.reportIndex ? uint32_t(d.config.reportIndex) : uint32_t(index);
        buffer->bytesused = d.config.bytesUsed ? uint32_t(d.config.bytesUsed) : uint32_t(used);
        buffer->length = uint32_t(d.length);
        buffer->sequence = uint32_t(n);
        buffer->field = V4L2_FIELD_NONE;
        if (d.config.reportIndex && uint32_t(index) != buffer->index) {
            // The worker cannot hand back an index it never saw; keep the buffer in the queue.
            d.queue[(d.queueHead + d.queuedCount.load()) % maxBuffers] = index;
            d.queued[index] = true;
            d.queuedCount.store(d.queuedCount.load() + 1);
        }
        return 0;
    }
    case VIDIOC_STREAMON:
        // The clock and the frame count restart together, because untilNextFrame compares the two.
        // An old count with a new clock would hold the first frame back.
        clock_gettime(CLOCK_MONOTONIC, &d.started);
        d.delivered.store(0);
        d.streaming.store(1);
        d.streamOnCalls.fetch_add(1);
        return 0;
    case VIDIOC_STREAMOFF:
        d.streaming.store(0);
        d.streamOffCalls.fetch_add(1);
        return 0;
    }
    return fail(ENOTTY);
}

// Brings the node to its state before any format was set. The call counters and mappings are left
// out, so the statistics survive a reopen.
void resetNode(Device &d)
{
    d.format = 0;
    d.width = d.height = d.stride = 0;
    d.frameSize = d.length = 0;
    d.bufferCount = 0;
    d.queueHead = 0;
    d.interrupted = false;
    for (bool &q : d.queued)
        q = false;
    d.queuedCount.store(0);
    d.streaming.store(0);
    d.vanished.store(false);
    d.vanishRequested.store(false);
}

// The delay comes first, so a configured error or a busy node is reported late as well.
int openDevice(Device &d, int flags)
{
    const Visit visit(d);
    if (d.config.openDelayMs > 0)
        sleepSeconds(d.config.openDelayMs / 1000.0);
    if (d.config.openErrno)
        return fail(d.config.openErrno);
    if (d.handle.load() != -1)
        return fail(EBUSY);
    // /dev/null supplies a genuine descriptor number that nothing else in the process holds and
    // that the real close accepts.
    const int fd = realOpen()("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
    if (fd == -1)
        return -1;
    // Reset comes before the handle is stored, since from then on other calls find the node by it.
    resetNode(d);
    d.handle.store(fd);
    return fd;
}

// Makes the folder mirror the nodes in use: everything in it is removed, then one entry is made
// per node. If the folder cannot be created, its name is emptied again and /dev is listed as it
// is.
void rebuildListing()
{
    if (!listingDir[0]) {
        std::snprintf(listingDir, sizeof listingDir, "/tmp/fakev4l2-%d-XXXXXX", int(getpid()));
        if (!mkdtemp(listingDir)) {
            listingDir[0] = 0;
            return;
        }
    }
    if (DIR *dir = real<OpendirFn>("opendir")(listingDir)) {
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                char path[512];
                std::snprintf(path, sizeof path, "%s/%s", listingDir, entry->d_name);
                unlink(path);
            }
        }
        closedir(dir);
    }
    for (Device &device : devices) {
        // The folder is flat, so only nodes directly under /dev appear: /dev/video0 becomes
        // video0, while a name with a further slash is skipped.
        if (!device.used.load() || std::strncmp(device.path, "/dev/", 5) != 0)
            continue;
        const char *name = device.path + 5;
        if (!*name || std::strchr(name, '/'))
            continue;
        char path[512];
        std::snprintf(path, sizeof path, "%s/%s", listingDir, name);
        // The entry matters for its name. A FIFO can be made without the privilege that a device
        // node needs.
        mkfifo(path, 0600);
    }
}

__attribute__((destructor)) void removeListing()
{
    if (!listingDir[0])
        return;
    // With no node in use, the rebuild leaves the folder empty, which rmdir requires.
    for (Device &device : devices)
        device.used.store(false);
    rebuildListing();
    rmdir(listingDir);
}

int openVariadic(const char *path, int flags, va_list args, const char *name)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = mode_t(va_arg(args, int));
    // Fake paths are answered before the real file system is asked, so the node need not exist
    // there.
    if (Device *device = deviceForPath(path))
        return openDevice(*device, flags);
    static OpenFn fn64 = real<OpenFn>("open64");
    return (std::strcmp(name, "open64") == 0 && fn64 ? fn64 : realOpen())(path, flags, mode);
}

} // namespace

extern "C" {

// Takes the place of the C library's open. A variadic call cannot be passed on as such, so the
// arguments travel as a va_list.
int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openVariadic(path, flags, args, "open");
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openVariadic(path, flags, args, "open64");
    va_end(args);
    return fd;
}

int close(int fd)
{
    static CloseFn fn = real<CloseFn>("close");
    // A mapping outlives the handle as on a real node; munmap releases it.
    if (Device *device = deviceForFd(fd)) {
        const Visit visit(*device);
        // The node forgets the descriptor before the real close, because afterwards the system may
        // give the same number to an unrelated file.
        device->streaming.store(0);
        device->handle.store(-1);
    }
    return fn(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (Device *device = deviceForFd(fd)) {
        const Visit visit(*device);
        return deviceIoctl(*device, request, arg);
    }
    static IoctlFn fn = real<IoctlFn>("ioctl");
    return fn(fd, request, arg);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    static MmapFn fn = real<MmapFn>("mmap");
    Device *device = deviceForFd(fd);
    if (!device)
        return fn(addr, length, prot, flags, fd, offset);
    const Visit visit(*device);
    // Counts from 1: a failMmap of 2 fails the second mapping and lets the others through.
    if (device->config.failMmap && ++device->mmapCalls == device->config.failMmap) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // Reverses the offset from VIDIOC_QUERYBUF. Offsets between two buffers, indexes beyond the
    // grant, too long a length and a buffer already mapped are refused.
    const unsigned long index = (unsigned long)offset / offsetStep;
    if ((unsigned long)offset % offsetStep || index >= (unsigned long)device->bufferCount
        || length > device->length || device->buffers[index].load()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Ordinary private memory stands for the driver's buffer. It is writable whatever prot asks
    // for, since VIDIOC_DQBUF writes the frames into it.
    void *memory = fn(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return memory;
    device->buffers[index].store(memory);
    device->mapped.fetch_add(1);
    return memory;
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return mmap(addr, length, prot, flags, fd, offset);
}

int munmap(void *addr, size_t length)
{
    static MunmapFn fn = real<MunmapFn>("munmap");
    // The buffer is found by address, not by descriptor, because the node may be closed by now.
    for (Device &device : devices) {
        if (!device.used.load(std::memory_order_acquire))
            continue;
        for (std::atomic<void *> &buffer : device.buffers) {
            // A failed exchange overwrites expected with the slot's value, so it is set afresh for
            // each slot. The exchange lets one thread claim the mapping and lower the count once.
            void *expected = addr;
            if (addr && buffer.compare_exchange_strong(expected, nullptr)) {
                const Visit visit(device);
                device.mapped.fetch_sub(1);
            }
        }
    }
    return fn(addr, length);
}

// Serves the first fake node found in readfds and ignores the other descriptors; without one, the
// real select does the work.
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, timeval *timeout)
{
    static SelectFn fn = real<SelectFn>("select");
    Device *device = nullptr;
    for (int fd = 0; readfds && fd < nfds && fd < FD_SETSIZE; ++fd) {
        if (FD_ISSET(fd, readfds) && (device = deviceForFd(fd)))
            break;
    }
    if (!device)
        return fn(nfds, readfds, writefds, exceptfds, timeout);

    // The visit lasts through the sleep, so an ioctl or close from another thread during the wait
    // counts as an overlap.
    const Visit visit(*device);
    // A null timeout means to wait without end; 1e9 seconds, over 31 years, stand for that.
    const double limit = timeout ? double(timeout->tv_sec) + double(timeout->tv_usec) / 1e6 : 1e9;
    const int fd = device->handle.load();
    auto ready = [&] {
        FD_ZERO(readfds);
        FD_SET(fd, readfds);
        if (writefds)
            FD_ZERO(writefds);
        if (exceptfds)
            FD_ZERO(exceptfds);
        return 1;
    };
    // Without a configured error the node is reported as readable, and the VIDIOC_DQBUF that
    // follows then fails with ENODEV.
    if (vanishedNow(*device, true)) {
        if (device->config.vanishSelectErrno)
            return fail(device->config.vanishSelectErrno);
        return ready();
    }
    // With 0.033 s left and a timeout of 0.02 s, the call sleeps 0.02 s and returns 0. A node that
    // will send nothing takes the same way out.
    const double wait = untilNextFrame(*device);
    if (wait >= 0 && wait <= limit) {
        sleepSeconds(wait);
        return ready();
    }
    sleepSeconds(limit);
    FD_ZERO(readfds);
    return 0;
}

DIR *opendir(const char *path)
{
    static OpendirFn fn = real<OpendirFn>("opendir");
    // Just the listing of /dev itself is redirected; its subfolders and other paths are read as
    // they are.
    if (listingDir[0] && (std::strcmp(path, "/dev") == 0 || std::strcmp(path, "/dev/") == 0))
        return fn(listingDir);
    return fn(path);
}

// Zero switches the optional troubles and overrides off, so only the fields that must not be zero
// are set afterwards.
void fakev4l2_default_config(FakeV4l2Config *config)
{
    std::memset(config, 0, sizeof *config);
    config->formats[0] = V4L2_PIX_FMT_MJPEG;
    config->formats[1] = V4L2_PIX_FMT_YUYV;
    config->formats[2] = V4L2_PIX_FMT_NV12;
    config->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    config->deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    config->fps = 30;
}

// Adding a known path again replaces its config in the same slot, but an open node is left alone
// and gives -1. A full table or a path of 128 characters or more gives -1 too.
int fakev4l2_add(const char *path, const FakeV4l2Config *config)
{
    Device *device = deviceForPath(path);
    if (device && device->handle.load() != -1)
        return -1;
    if (!device) {
        for (Device &candidate : devices) {
            if (!candidate.used.load()) {
                device = &candidate;
                break;
            }
        }
    }
    if (!device || std::strlen(path) >= sizeof device->path)
        return -1;
    std::snprintf(device->path, sizeof device->path, "%s", path);
    device->config = *config;
    device->jpeg.clear();
    device->handle.store(-1);
    resetNode(*device);
    device->failCalls = device->failures = device->mmapCalls = 0;
    device->mapped.store(0);
    device->delivered.store(0);
    device->setFormatCalls.store(0);
    for (auto &request : device->setFormatRequests)
        request.store(0);
    device->streamOnCalls.store(0);
    device->streamOffCalls.store(0);
    device->overlaps.store(0);
    // Comes after the fields above, so a lookup on another thread finds a finished node; the
    // listing is rebuilt after it because it shows used nodes.
    device->used.store(true, std::memory_order_release);
    rebuildListing();
    return 0;
}

// Releases the slots without clearing them; fakev4l2_add prepares a slot when it is taken again.
// The frame source stays installed.
void fakev4l2_reset()
{
    for (Device &device : devices)
        device.used.store(false);
    rebuildListing();
}

// Just leaves a request, which the next select on the node picks up. An unknown path is ignored.
void fakev4l2_vanish(const char *path)
{
    if (Device *device = deviceForPath(path))
        device->vanishRequested.store(true);
}

// An unknown path gives all zeros. The values are read one after another, so while another thread
// drives the node they need not belong to the same moment.
FakeV4l2Stats fakev4l2_stats(const char *path)
{
    FakeV4l2Stats stats{};
    Device *device = deviceForPath(path);
    if (!device)
        return stats;
    stats.openHandles = device->handle.load() != -1 ? 1 : 0;
    stats.mappedBuffers = device->mapped.load();
    stats.streaming = device->streaming.load();
    stats.queuedBuffers = device->queuedCount.load();
    stats.framesDelivered = device->delivered.load();
    stats.setFormatCalls = device->setFormatCalls.load();
    for (int i = 0; i < 8; ++i)
        stats.setFormatRequests[i] = device->setFormatRequests[i].load();
    stats.requestedWidth = device->requestedWidth.load();
    stats.requestedHeight = device->requestedHeight.load();
    stats.streamOnCalls = device->streamOnCalls.load();
    stats.streamOffCalls = device->streamOffCalls.load();
    stats.overlappingCalls = device->overlaps.load();
    return stats;
}

void fakev4l2_set_frame_source(FakeV4l2FrameSource source)
{
    frameSource.store(source);
}

int fakev4l2_active()
{
    // The default search finds the first ioctl in load order. It is this one when the library
    // comes before the C library, and otherwise the calls would bypass the fake.
    return dlsym(RTLD_DEFAULT, "ioctl") == reinterpret_cast<void *>(&ioctl) ? 1 : 0;
}
}
