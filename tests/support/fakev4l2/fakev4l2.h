#pragma once

#include <cstddef>
#include <cstdint>

// Control interface of the fake V4L2 device library. The library is preloaded into a test
// process (LD_PRELOAD) and answers open, ioctl, mmap, munmap, select and close for the device
// paths added here, and lists those nodes when /dev is read; everything else goes to libc.

extern "C" {

struct FakeV4l2Config
{
    // Pixel formats S_FMT accepts (0 ends the list); any other candidate fails with EINVAL.
    uint32_t formats[4];
    // When non-zero, S_FMT answers this format instead of the accepted candidate.
    uint32_t substituteFormat;
    // When non-zero, S_FMT answers this size instead of the requested one.
    int width;
    int height;
    // Bytes per row answered by S_FMT and used for the frames; 0 means packed rows.
    int bytesPerLine;
    uint32_t capabilities;
    uint32_t deviceCaps;
    // Buffers granted by REQBUFS; 0 grants what was asked.
    int grantBuffers;
    // Length of every buffer; 0 means exactly the frame size.
    int bufferLength;
    // When non-zero, every dequeued buffer reports this bytesused.
    int bytesUsed;
    // When non-zero, DQBUF answers this index instead of the filled buffer's.
    int reportIndex;
    // Frames per second; 0 never delivers a frame.
    int fps;
    // An ioctl request that fails with failErrno once failAfter calls of it have succeeded.
    unsigned long failRequest;
    int failErrno;
    int failAfter;
    // How many calls fail before the request works again; 0 fails every later call.
    int failTimes;
    // The n-th mmap of a buffer (counting from 1) fails with ENOMEM; 0 never.
    int failMmap;
    // When set, each ioctl first fails with EINTR once.
    int interruptIoctls;
    // open fails with this errno when non-zero.
    int openErrno;
    // open sleeps this long before answering.
    int openDelayMs;
    // After this many delivered frames the device vanishes (0: only through fakev4l2_vanish).
    int vanishAfterFrames;
    // Once vanished, select fails with this errno when non-zero; otherwise select reports the
    // node readable and DQBUF fails with ENODEV.
    int vanishSelectErrno;
    // Every n-th MJPEG frame (counting from 1) is garbage that does not decode; 0 never.
    int corruptEvery;
    // When set, each buffer is filled once, with the frame it first carries, and then handed
    // out unchanged: the device's own work stays out of a benchmark's figures.
    int staticFrames;
    // This ioctl request sleeps slowMs before it is answered.
    unsigned long slowRequest;
    int slowMs;
};

struct FakeV4l2Stats
{
    int openHandles;
    int mappedBuffers;
    int streaming;
    int queuedBuffers;
    long long framesDelivered;
    int setFormatCalls;
    uint32_t setFormatRequests[8];
    int requestedWidth;
    int requestedHeight;
    int streamOnCalls;
    int streamOffCalls;
    // Calls that began while another thread was inside a call on the same node: a driver's
    // state is not meant to be driven from two threads at once.
    int overlappingCalls;
};

void fakev4l2_default_config(FakeV4l2Config *config);
// Adds a node (or replaces the configuration of one with the same path that is not open).
// Returns 0 on success.
int fakev4l2_add(const char *path, const FakeV4l2Config *config);
// Forgets every node; none may be open.
void fakev4l2_reset();
// Unplugs the node while it streams: from its next wait on, it is gone.
void fakev4l2_vanish(const char *path);
FakeV4l2Stats fakev4l2_stats(const char *path);
// Whether the library is preloaded into this process.
int fakev4l2_active();

// Draws frame n of a node in place of the built-in content: data holds capacity bytes of the
// node's format with rows of stride bytes (for MJPEG: room for the JPEG data); returns the bytes
// used. Called on the thread that dequeues the buffer.
typedef size_t (*FakeV4l2FrameSource)(uint32_t format,
                                      unsigned char *data,
                                      size_t capacity,
                                      int width,
                                      int height,
                                      int stride,
                                      long long n);
// Sets the frame source of every node; null restores the built-in content.
void fakev4l2_set_frame_source(FakeV4l2FrameSource source);

// The frame content: luma at (x, y) and the chroma pair of chroma column cx (one pair per two
// pixels) in chroma row cy (the pixel row for YUYV, half of it for NV12) of frame n.
inline uint8_t fakev4l2_luma(int x, int y, long long n)
{
    return uint8_t(x + 2 * y + 3 * n);
}
inline uint8_t fakev4l2_u(int cx, int cy, long long n)
{
    return uint8_t(7 * cx + 11 * cy + 13 * n + 64);
}
inline uint8_t fakev4l2_v(int cx, int cy, long long n)
{
    return uint8_t(3 * cx + 5 * cy + 17 * n + 192);
}
// Padding bytes after each row.
constexpr uint8_t fakev4l2_padding = 0xEE;
}
