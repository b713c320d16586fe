// Per-frame cost of the 1080p conversions and of MJPEG decoding, beside the reference libraries
// on the same buffers in the same run.
#include "pixelconverter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#ifdef TRACEWELL_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef TRACEWELL_HAVE_LIBJPEG
#include <cstdio>
#include <jpeglib.h>
#endif

namespace {

// Times PixelConverter's YUYV, NV12 and MJPEG conversions on 1920x1080 frames and prints a line
// per figure. main fills the input buffers from a fixed seed, then hands small lambdas to
// medianMs, or to pairedMedianMs where a libyuv figure stands beside ours. The raw conversions
// write to one reused target image, except where the cost of a new image belongs to the figure.
// The libyuv and libjpeg comparisons are compiled in when their macros are defined. The JPEG frame
// is encoded here before its decoding is timed.
constexpr int width = 1920;
constexpr int height = 1080;

// Returns the median time of one call in milliseconds, after an untimed call that warms caches and
// touches the buffers. The median keeps a few interrupted calls from moving the figure. runs must
// be at least 1, since the result is read from index runs / 2.
double medianMs(int runs, const std::function<void()> &work)
{
    work();
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // nth_element puts in place just the element that a full sort would leave at runs / 2. With
    // 200 runs that is index 100, the upper of the two middle values.
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[size_t(runs / 2)];
}

// Medians of two pieces of work timed alternately, so that load on a shared machine falls on
// both alike.
std::pair<double, double>
pairedMedianMs(int runs, const std::function<void()> &first, const std::function<void()> &second)
{
    first();
    second();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        first();
        a.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Restarting the timer here keeps the first piece of work and the push_back out of the
        // second interval.
        timer.start();
        second();
        b.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(a.begin(), a.begin() + runs / 2, a.end());
    std::nth_element(b.begin(), b.begin() + runs / 2, b.end());
    return {a[size_t(runs / 2)], b[size_t(runs / 2)]};
}

void print(const char *name, double value, const char *unit)
{
    std::printf("%s = %.3f %s\n", name, value, unit);
    // Flushed so that a figure shows up as soon as it is measured, even when stdout is a pipe or a
    // file and therefore buffered.
    std::fflush(stdout);
}

const char *pathName(PixelConverter::Path path)
{
    switch (path) {
    case PixelConverter::Path::Avx2:
        return "avx2";
    case PixelConverter::Path::Sse2:
        return "sse2";
    case PixelConverter::Path::Scalar:
        break;
    }
    return "scalar";
}

#ifdef TRACEWELL_HAVE_LIBJPEG
// Decodes one JPEG with libjpeg into 32-bit pixels, as the reference for mjpegToImage. With the
// standard error manager, a fatal decoding error ends the process instead of returning.
bool decodeWithLibjpeg(const QByteArray &jpeg, std::vector<uchar> &pixels)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.constData()), jpeg.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Has to come after the header is read, which sets the default, and before decompression
    // starts. BGRX is how Format_RGB32 lies in memory on a little-endian machine, so both decoders
    // produce the same kind of pixel.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    // Four bytes a pixel without padding: 1920 pixels give 7680 bytes a row, and 1080 rows give
    // 8,294,400. The output size is valid once decompression has started.
    const size_t stride = size_t(cinfo.output_width) * 4;
    pixels.resize(stride * cinfo.output_height);
    // jpeg_read_scanlines advances output_scanline, which both places the next row in pixels and
    // ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The optional first argument is the number of timed runs. Values under 5 are raised to 5, and
    // so is text that is not a number, which atoi reads as 0.
    const int runs = argc > 1 ? std::max(5, atoi(argv[1])) : 200;

    // The fixed seed gives the same bytes at every start, so figures from different builds rest on
    // the same input. YUYV takes 2 bytes a pixel, 4,147,200 in all; NV12 takes 1.5, 3,110,400 in
    // all.
    std::mt19937 random(12345);
    std::vector<uchar> yuyv(size_t(width) * height * 2);
    std::vector<uchar> nv12(size_t(width) * height * 3 / 2);
    for (uchar &byte : yuyv)
        byte = uchar(random());
    for (uchar &byte : nv12)
        byte = uchar(random());
    QImage target(width, height, QImage::Format_RGB32);
    const qsizetype ys = qsizetype(yuyv.size()), ns = qsizetype(nv12.size());

    std::printf("video.convert.runs = %d frames\n", runs);
    const PixelConverter::Path best = PixelConverter::bestPath();
    std::printf("video.convert.path = %s\n", pathName(best));

    for (PixelConverter::Path path : {PixelConverter::Path::Sse2, PixelConverter::Path::Avx2}) {
        if (!PixelConverter::pathAvailable(path))
            continue;
        const double y = medianMs(runs, [&] {
            PixelConverter::convertYuyv(
                    yuyv.data(), ys, width, height, 0, target.bits(), target.bytesPerLine(), path);
        });
        const double n = medianMs(runs, [&] {
            PixelConverter::convertNv12(
                    nv12.data(), ns, width, height, 0, target.bits(), target.bytesPerLine(), path);
        });
        std::printf("yuyv.%s_ms = %.3f ms\n", pathName(path), y);
        std::printf("nv12.%s_ms = %.3f ms\n", pathName(path), n);
    }
    // A tenth of the runs, but at least 5: 20 for the default 200.
    print("yuyv.scalar_ms",
          medianMs(std::max(5, runs / 10),
                   [&] {
                       PixelConverter::convertYuyv(yuyv.data(),
                                                   ys,
                                                   width,
                                                   height,
                                                   0,
                                                   target.bits(),
                                                   target.bytesPerLine(),
                                                   PixelConverter::Path::Scalar);
                   }),
          "ms");
    // The image is created and released inside the timed work, so the distance from the figures
    // that reuse target shows what a fresh image per frame costs.
    print("yuyv.new_image_ms",
          medianMs(runs,
                   [&] {
                       const QImage image
                               = PixelConverter::yuyvToImage(yuyv.data(), ys, width, height, 0);
                       Q_UNUSED(image);
                   }),
          "ms");
    print("nv12.new_image_ms",
          medianMs(runs,
                   [&] {
                       const QImage image
                               = PixelConverter::nv12ToImage(nv12.data(), ns, width, height, 0);
                       Q_UNUSED(image);
                   }),
          "ms");

#ifdef TRACEWELL_HAVE_LIBYUV
    // libyuv writes to an image of its own with the same size and format, so both sides store the
    // same amount of output. Its ARGB lies in memory as B, G, R, A, which matches Format_RGB32 on
    // a little-endian machine.
    QImage reference(width, height, QImage::Format_RGB32);
    const auto [oursYuyv, yuvYuyv] = pairedMedianMs(
            runs,
            [&] {
                PixelConverter::convertYuyv(yuyv.data(),
                                            ys,
                                            width,
                                            height,
                                            0,
                                            target.bits(),
                                            target.bytesPerLine(),
                                            best);
            },
            [&] {
                libyuv::YUY2ToARGB(yuyv.data(),
                                   width * 2,
                                   reference.bits(),
                                   int(reference.bytesPerLine()),
                                   width,
                                   height);
            });
    const auto [oursNv12, yuvNv12] = pairedMedianMs(
            runs,
            [&] {
                PixelConverter::convertNv12(nv12.data(),
                                            ns,
                                            width,
                                            height,
                                            0,
                                            target.bits(),
                                            target.bytesPerLine(),
                                            best);
            },
            [&] {
                // The buffer holds 1920 x 1080 = 2,073,600 luma bytes, then the interleaved chroma
                // at half height. A chroma row is also width bytes long, hence the offset pointer
                // and the same stride twice.
                libyuv::NV12ToARGB(nv12.data(),
                                   width,
                                   nv12.data() + width * height,
                                   width,
                                   reference.bits(),
                                   int(reference.bytesPerLine()),
                                   width,
                                   height);
            });
    print("yuyv.paired_ms", oursYuyv, "ms");
    print("yuyv.libyuv_ms", yuvYuyv, "ms");
    // Above 1 means libyuv was faster: 0.6 ms against 0.5 ms prints 1.200 x.
    print("yuyv.ratio_to_libyuv", oursYuyv / yuvYuyv, "x");
    print("nv12.paired_ms", oursNv12, "ms");
    print("nv12.libyuv_ms", yuvNv12, "ms");
    print("nv12.ratio_to_libyuv", oursNv12 / yuvNv12, "x");
#else
    std::printf("yuyv.libyuv_ms = skipped (libyuv not found at configure time)\n");
#endif

    // A 1080p JPEG with detail, as a grabber sends it.
    QImage picture(width, height, QImage::Format_RGB32);
    // Red rises along a row and green down the picture, both from 0 to 254: x = 1919 gives 1919 *
    // 255 / 1920 = 254. The random low six bits of blue, 0 to 63, keep the blocks from being
    // smooth, which would make the JPEG smaller and cheaper to decode.
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | uint((x * 255) / width) << 16 | uint((y * 255) / height) << 8
                     | uint(random() & 0x3F);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    std::printf("mjpeg.frame_bytes = %lld bytes\n", (long long)jpeg.size());
    // A quarter of the runs, but at least 5: 50 for the default 200.
    const int jpegRuns = std::max(5, runs / 4);
    const double worker = medianMs(jpegRuns, [&] {
        const QImage image = PixelConverter::mjpegToImage(
                reinterpret_cast<const uchar *>(jpeg.constData()), jpeg.size());
        Q_UNUSED(image);
    });
    print("mjpeg.worker_ms", worker, "ms");
#ifdef TRACEWELL_HAVE_LIBJPEG
    // Kept outside the timed work, so the untimed first call sizes it and later calls reuse its
    // memory.
    std::vector<uchar> pixels;
    const double turbo = medianMs(jpegRuns, [&] { decodeWithLibjpeg(jpeg, pixels); });
    print("mjpeg.libjpeg_turbo_ms", turbo, "ms");
    print("mjpeg.ratio_to_libjpeg_turbo", worker / turbo, "x");
#endif
    return 0;
}
