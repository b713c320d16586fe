// A stand-in HDMI grabber for trying Tracewell without hardware: preloaded beside the fake V4L2
// device, it adds /dev/video0… and fills their frames with a moving test pattern and a frame
// counter. Configured by the environment:
//   TRACEWELL_FAKE_GRABBERS  number of devices (1)
//   TRACEWELL_FAKE_FORMAT    YUYV, NV12 or MJPEG (YUYV)
//   TRACEWELL_FAKE_SIZE      WIDTHxHEIGHT (1280x720)
//   TRACEWELL_FAKE_FPS       frames per second (30)
#include "fakev4l2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <linux/videodev2.h>

namespace {

// Three bytes without padding, so a row of these can be handed to libjpeg as packed RGB samples.
struct Rgb
{
    unsigned char r, g, b;
};

// Colour bars of a test card, white to black.
constexpr Rgb bars[] = {{235, 235, 235},
                        {235, 235, 16},
                        {16, 235, 235},
                        {16, 235, 16},
                        {235, 16, 235},
                        {235, 16, 16},
                        {16, 16, 235},
                        {16, 16, 16}};
// Taken from the array, so a bar can be added or dropped without touching drawFrame().
constexpr int barCount = sizeof bars / sizeof bars[0];

// Digits 0-9 on a 3×5 grid, one row per three bits.
constexpr unsigned short digitRows[10][5] = {{7, 5, 5, 5, 7},
                                             {2, 6, 2, 2, 7},
                                             {7, 1, 7, 4, 7},
                                             {7, 1, 7, 1, 7},
                                             {5, 5, 7, 1, 1},
                                             {7, 4, 7, 1, 7},
                                             {7, 4, 7, 5, 7},
                                             {7, 1, 1, 1, 1},
                                             {7, 5, 7, 5, 7},
                                             {7, 5, 7, 1, 7}};
// Frame numbers are shown modulo a million, with leading zeros.
constexpr int counterDigits = 6;

// One frame as RGB rows: bars that scroll by four pixels a frame, a square that bounces and the
// frame number in a black box at the upper left.
void drawFrame(std::vector<Rgb> &rgb, int width, int height, long long n)
{
    // The buffer is reused from frame to frame, so each pixel is written again. The frame number n
    // must not be negative, because its remainders serve as indexes below.
    rgb.resize(size_t(width) * size_t(height));
    for (int x = 0; x < width; ++x) {
        // At width 1280 a bar is 160 pixels wide. In frame 0 the pixel x = 160 gets 160 * 8 / 1280
        // = bar 1; by frame 40 the shift is 160 and bar 1 starts at x = 0, so the bars move left.
        // As shifted stays below width, the index stays below barCount.
        const long long shifted = (x + 4 * n) % width;
        rgb[size_t(x)] = bars[shifted * barCount / width];
    }
    // The bars do not depend on y, so the first row is computed once and copied down.
    for (int y = 1; y < height; ++y)
        std::memcpy(&rgb[size_t(y) * size_t(width)], rgb.data(), size_t(width) * sizeof(Rgb));

    const int side = height / 6 > 8 ? height / 6 : 8;
    // At least 1, since twice this value is a divisor below. A frame 16 wide and 4320 high has a
    // side of 720, more than its width.
    const int travelX = width - side > 1 ? width - side : 1;
    const int travelY = height - side > 1 ? height - side : 1;
    // Runs from 0 to twice the travel, and the second half is mirrored to give the way back. With
    // 1280x720 the side is 120 and travelX 1160: in frame 200, px is 1400, past the turn, so left
    // is 2320 - 1400 = 920.
    const long long px = (n * 7) % (2 * travelX);
    const long long py = (n * 5) % (2 * travelY);
    const int left = int(px < travelX ? px : 2 * travelX - px);
    const int top = int(py < travelY ? py : 2 * travelY - py);
    for (int y = top; y < top + side && y < height; ++y)
        for (int x = left; x < left + side && x < width; ++x)
            rgb[size_t(y) * size_t(width) + size_t(x)] = {255, 160, 0};

    const int scale = height / 60 > 1 ? height / 60 : 1;
    // A digit takes three cells and a gap, with one more cell for the left margin; the height is
    // five rows plus a margin above and below. At 720 lines the scale is 12 and the box 300 by 84
    // pixels.
    const int boxWidth = (counterDigits * 4 + 1) * scale;
    const int boxHeight = 7 * scale;
    long long number = n;
    int digits[counterDigits];
    // Filled from the right, so frame 42 gives 000042.
    for (int i = counterDigits - 1; i >= 0; --i) {
        digits[i] = int(number % 10);
        number /= 10;
    }
    for (int y = 0; y < boxHeight && y < height; ++y) {
        for (int x = 0; x < boxWidth && x < width; ++x) {
            // Cells in the top and left margin come out as -1 and must be ruled out before
            // digitRows is indexed. Every fourth cell is the gap between digits.
            const int cellX = x / scale - 1;
            const int cellY = y / scale - 1;
            bool lit = false;
            if (cellX >= 0 && cellY >= 0 && cellY < 5 && cellX % 4 < 3) {
                const int digit = digits[cellX / 4];
                // Bit 2 is the left column: a row value of 6, binary 110, lights the left and
                // middle cells.
                lit = (digitRows[digit][cellY] >> (2 - cellX % 4)) & 1;
            }
            rgb[size_t(y) * size_t(width) + size_t(x)] = lit ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
        }
    }
}

// Integer BT.601 in limited range, with weights scaled by 256 and 128 added for rounding. Black
// gives 16; white gives 16 + (56228 >> 8) = 235.
unsigned char lumaOf(Rgb c)
{
    return (unsigned char)(16 + ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8));
}
// The weights add up to zero, so any grey gives 128, and pure blue gives 128 + 112 = 240.
unsigned char blueDifference(Rgb c)
{
    return (unsigned char)(128 + ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8));
}
unsigned char redDifference(Rgb c)
{
    return (unsigned char)(128 + ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8));
}

// Compresses into memory that libjpeg allocates, then copies at most capacity bytes to data and
// returns the number copied. With the standard error manager a fatal libjpeg error ends the
// process.
size_t
encodeJpeg(const std::vector<Rgb> &rgb, int width, int height, unsigned char *data, size_t capacity)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager must be in place before jpeg_create_compress(), which may already report
    // through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, or the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto *row = const_cast<Rgb *>(&rgb[size_t(cinfo.next_scanline) * size_t(width)]);
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE *>(row)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The pointer and size are final only after jpeg_finish_compress().
    const size_t used = outSize < capacity ? outSize : capacity;
    std::memcpy(data, out, used);
    // The memory destination leaves its buffer to the caller; jpeg_destroy_compress() does not
    // free it.
    free(out);
    jpeg_destroy_compress(&cinfo);
    return used;
}

// Draws frame n and writes it to data in the given format, returning the bytes used. Anything but
// MJPEG and YUYV is written as NV12. The raw formats need room for the whole returned size.
size_t testPattern(uint32_t format,
                   unsigned char *data,
                   size_t capacity,
                   int width,
                   int height,
                   int stride,
                   long long n)
{
    // One buffer per thread saves an allocation for each frame and keeps threads from drawing into
    // the same picture.
    thread_local std::vector<Rgb> rgb;
    drawFrame(rgb, width, height, n);
    const auto at = [&](int x, int y) { return rgb[size_t(y) * size_t(width) + size_t(x)]; };
    if (format == V4L2_PIX_FMT_MJPEG)
        return encodeJpeg(rgb, width, height, data, capacity);
    if (format == V4L2_PIX_FMT_YUYV) {
        for (int y = 0; y < height; ++y) {
            unsigned char *row = data + size_t(y) * size_t(stride);
            // Two pixels share four bytes: luma, blue difference, luma, red difference, with the
            // colour taken from the left one. Pixels 2 and 3 fill bytes 4 to 7.
            for (int x = 0; x + 1 < width; x += 2) {
                row[x * 2] = lumaOf(at(x, y));
                row[x * 2 + 1] = blueDifference(at(x, y));
                row[x * 2 + 2] = lumaOf(at(x + 1, y));
                row[x * 2 + 3] = redDifference(at(x, y));
            }
        }
        return size_t(stride) * size_t(height);
    }
    for (int y = 0; y < height; ++y) {
        unsigned char *row = data + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            row[x] = lumaOf(at(x, y));
    }
    // The colour plane follows the full luma plane, padding of the rows included. One pair of
    // bytes serves a block of 2x2 pixels and is taken from its upper left one: x = 4 in row cy = 3
    // reads pixel (4, 6).
    unsigned char *chroma = data + size_t(stride) * size_t(height);
    for (int cy = 0; cy < height / 2; ++cy) {
        unsigned char *row = chroma + size_t(cy) * size_t(stride);
        for (int x = 0; x + 1 < width; x += 2) {
            row[x] = blueDifference(at(x, cy * 2));
            row[x + 1] = redDifference(at(x, cy * 2));
        }
    }
    // At 720 lines this is 1080 rows of stride bytes.
    return size_t(stride) * size_t(height + (height + 1) / 2);
}

// Reads a whole number from the environment. Unset or empty gives the fallback silently; trailing
// text, as in 30fps, or a value out of range gives it with a message.
int number(const char *name, int fallback, int low, int high)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end || value < low || value > high) {
        std::fprintf(stderr,
                     "fake grabber: %s=%s is not a number from %d to %d; using %d\n",
                     name,
                     text,
                     low,
                     high,
                     fallback);
        return fallback;
    }
    return int(value);
}

// Runs when the library is loaded, before main(), so the devices are there when the program first
// looks for them.
__attribute__((constructor)) void addGrabbers()
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.fps = number("TRACEWELL_FAKE_FPS", 30, 1, 240);

    uint32_t format = V4L2_PIX_FMT_YUYV;
    if (const char *name = std::getenv("TRACEWELL_FAKE_FORMAT")) {
        if (std::strcmp(name, "MJPEG") == 0)
            format = V4L2_PIX_FMT_MJPEG;
        else if (std::strcmp(name, "NV12") == 0)
            format = V4L2_PIX_FMT_NV12;
        else if (std::strcmp(name, "YUYV") != 0)
            std::fprintf(stderr,
                         "fake grabber: TRACEWELL_FAKE_FORMAT=%s is not YUYV, NV12 or "
                         "MJPEG; using YUYV\n",
                         name);
    }
    // Drops the default formats so that the devices offer only the chosen one.
    std::memset(config.formats, 0, sizeof config.formats);
    config.formats[0] = format;

    config.width = 1280;
    config.height = 720;
    if (const char *size = std::getenv("TRACEWELL_FAKE_SIZE")) {
        int width = 0;
        int height = 0;
        char rest = 0;
        // The %c catches trailing text: 1280x720p yields three matches and is refused, 1280 alone
        // yields one. The width must be even because the raw formats store colour per pair of
        // pixels.
        if (std::sscanf(size, "%dx%d%c", &width, &height, &rest) == 2 && width >= 16 && height >= 16
            && width <= 7680 && height <= 4320 && width % 2 == 0) {
            config.width = width;
            config.height = height;
        } else {
            std::fprintf(stderr,
                         "fake grabber: TRACEWELL_FAKE_SIZE=%s is not an even WIDTHxHEIGHT "
                         "from 16x16 to 7680x4320; using 1280x720\n",
                         size);
        }
    }

    // 0 is allowed and adds no device.
    const int count = number("TRACEWELL_FAKE_GRABBERS", 1, 0, 8);
    for (int i = 0; i < count; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/video%d", i);
        fakev4l2_add(path, &config);
    }
    fakev4l2_set_frame_source(testPattern);
}

} // namespace
