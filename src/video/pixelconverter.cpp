/*
 * Turns captured YUYV and NV12 buffers into 32-bit pixels row by row, and hands MJPEG to Qt's
 * image reader. A conversion first checks the buffer against the bytes the frame needs, then picks
 * a row kernel for the requested path and runs it over the rows. The vector kernels take whole
 * blocks of pixels and leave the rest of the row to the scalar kernel, so both have to compute the
 * same formula in the same order. The image functions allocate a frame and run those same
 * conversions into it.
 */
#include "pixelconverter.h"
#include "pixelkernels.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <emmintrin.h>

namespace PixelKernels {

namespace {

// The cast drops the fraction toward zero before the clamp: 254.9 gives 254, -0.9 gives 0 and
// 300.5 gives 255.
inline uint32_t channel(float value)
{
    const int truncated = int(value);
    return truncated > 255 ? 255u : truncated < 0 ? 0u : uint32_t(truncated);
}

// Chroma is centred on 128, so u = v = 128 gives a grey of value y. For y 100, u 128, v 228: red
// is 100 + 140.2, cut to 240, green 100 - 71.4, cut to 28, and blue 100, which makes 0xFFF01C64.
inline uint32_t pixel(int y, int u, int v)
{
    const float fy = float(y);
    const float fu = float(u - 128);
    const float fv = float(v - 128);
    const float r = fy + 1.402f * fv;
    const float g = fy - 0.344f * fu - 0.714f * fv;
    const float b = fy + 1.772f * fu;
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

// y16: eight luma values as 16-bit lanes; c16: four chroma pairs, U in the low and V in the high
// half of each 32-bit lane. Writes eight pixels.
inline void convert8(__m128i y16, __m128i c16, uint32_t *dst)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128 bias = _mm_set1_ps(128.0f);
    // The chroma products once per pair of pixels, in the order of the scalar formula.
    const __m128 u = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(c16, _mm_set1_epi32(0xFFFF))), bias);
    const __m128 v = _mm_sub_ps(_mm_cvtepi32_ps(_mm_srli_epi32(c16, 16)), bias);
    const __m128 rv = _mm_mul_ps(_mm_set1_ps(1.402f), v);
    const __m128 gu = _mm_mul_ps(_mm_set1_ps(0.344f), u);
    const __m128 gv = _mm_mul_ps(_mm_set1_ps(0.714f), v);
    const __m128 bu = _mm_mul_ps(_mm_set1_ps(1.772f), u);

    __m128i r32[2], g32[2], b32[2];
    // The first half computes pixels 0 to 3, the second pixels 4 to 7, as a register holds four
    // floats.
    for (int half = 0; half < 2; ++half) {
        const __m128 y = _mm_cvtepi32_ps(half ? _mm_unpackhi_epi16(y16, zero)
                                              : _mm_unpacklo_epi16(y16, zero));
        // Doubles the products of two chroma pairs so that neighbouring pixels share them: a b c d
        // becomes a a b b for the first half and c c d d for the second.
        auto spread = [half](__m128 pairs) {
            return half ? _mm_unpackhi_ps(pairs, pairs) : _mm_unpacklo_ps(pairs, pairs);
        };
        // The truncating conversion matches the cast in channel(); a rounding one would differ
        // from the scalar pixels by one in places.
        r32[half] = _mm_cvttps_epi32(_mm_add_ps(y, spread(rv)));
        g32[half] = _mm_cvttps_epi32(_mm_sub_ps(_mm_sub_ps(y, spread(gu)), spread(gv)));
        b32[half] = _mm_cvttps_epi32(_mm_add_ps(y, spread(bu)));
    }
    // Saturating packs do the clamp to 0..255 after truncation.
    const __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(r32[0], r32[1]), zero);
    const __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g32[0], g32[1]), zero);
    const __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(b32[0], b32[1]), zero);
    // Interleaving bytes and then 16-bit pairs leaves B G R FF per pixel in memory, which a
    // little-endian load reads as the 0xFFRRGGBB that pixel() builds.
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(char(0xFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4), _mm_unpackhi_epi16(bg, ra));
}

} // namespace

uint32_t yuvToRgb32(int y, int u, int v)
{
    return pixel(y, u, v);
}

void yuyvRowScalar(const uint8_t *src, uint32_t *dst, int width)
{
    // A group of four bytes, Y U Y V, carries two pixels with one chroma pair. At an odd width the
    // last group is still read up to its V, but just one pixel is written.
    for (int x = 0; x < width; x += 2, src += 4) {
        dst[x] = pixel(src[0], src[1], src[3]);
        if (x + 1 < width)
            dst[x + 1] = pixel(src[2], src[1], src[3]);
    }
}

void nv12RowScalar(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width)
{
    // Clearing the lowest bit of x finds the U of the pair: pixels 4 and 5 both use chroma bytes 4
    // and 5.
    for (int x = 0; x < width; ++x)
        dst[x] = pixel(luma[x], chroma[x & ~1], chroma[(x & ~1) + 1]);
}

void yuyvRowSse2(const uint8_t *src, uint32_t *dst, int width)
{
    const __m128i low8 = _mm_set1_epi16(0x00FF);
    int x = 0;
    // Sixteen bytes hold eight pixels: the low byte of each 16-bit lane is luma, the high bytes
    // alternate U and V, as convert8 expects.
    for (; x + 8 <= width; x += 8) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * x));
        convert8(_mm_and_si128(packed, low8), _mm_srli_epi16(packed, 8), dst + x);
    }
    // x is a multiple of 8 here, so the rest begins on a group boundary. A width of 21 gives two
    // blocks and leaves 5 pixels.
    yuyvRowScalar(src + 2 * x, dst + x, width - x);
}

void nv12RowSse2(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width)
{
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // Loads just eight bytes from each plane, so a block stays inside the row. Chroma has two
        // bytes per two pixels, hence the same offset x in both planes.
        const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(luma + x));
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(chroma + x));
        convert8(_mm_unpacklo_epi8(y, zero), _mm_unpacklo_epi8(c, zero), dst + x);
    }
    nv12RowScalar(luma + x, chroma + x, dst + x, width - x);
}

bool cpuHasAvx2()
{
    // The processor is asked once; later calls return the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace PixelKernels

namespace {

using YuyvRow = void (*)(const uint8_t *, uint32_t *, int);
using Nv12Row = void (*)(const uint8_t *, const uint8_t *, uint32_t *, int);

// The caller must have checked pathAvailable() first: the AVX2 kernel would stop the program with
// an illegal instruction on a processor without it.
YuyvRow yuyvRow(PixelConverter::Path path)
{
    switch (path) {
    case PixelConverter::Path::Avx2:
        return PixelKernels::yuyvRowAvx2;
    case PixelConverter::Path::Sse2:
        return PixelKernels::yuyvRowSse2;
    case PixelConverter::Path::Scalar:
        break;
    }
    return PixelKernels::yuyvRowScalar;
}

Nv12Row nv12Row(PixelConverter::Path path)
{
    switch (path) {
    case PixelConverter::Path::Avx2:
        return PixelKernels::nv12RowAvx2;
    case PixelConverter::Path::Sse2:
        return PixelKernels::nv12RowSse2;
    case PixelConverter::Path::Scalar:
        break;
    }
    return PixelKernels::nv12RowScalar;
}

bool validSize(int width, int height)
{
    // Sizes outside 1 to 16384 make the frame byte functions return 0, which the conversions take
    // as a refusal.
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

// A new frame that convert(bits, bytesPerLine) fills; null when it cannot be allocated or the
// conversion refuses the buffer.
template<typename Convert>
QImage newFrame(int width, int height, Convert convert)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull() || !convert(image.bits(), image.bytesPerLine()))
        return QImage();
    return image;
}

} // namespace

PixelConverter::Path PixelConverter::bestPath()
{
    // SSE2 needs no check, being part of the x86-64 baseline.
    return PixelKernels::cpuHasAvx2() ? Path::Avx2 : Path::Sse2;
}

bool PixelConverter::pathAvailable(Path path)
{
    return path != Path::Avx2 || PixelKernels::cpuHasAvx2();
}

qsizetype PixelConverter::yuyvStride(int width, int bytesPerLine)
{
    const qsizetype packed = qsizetype(width) * 2;
    return bytesPerLine > packed ? bytesPerLine : packed;
}

qsizetype PixelConverter::nv12Stride(int width, int bytesPerLine)
{
    const qsizetype packed = width;
    return bytesPerLine > packed ? bytesPerLine : packed;
}

qsizetype PixelConverter::yuyvFrameBytes(int width, int height, int bytesPerLine)
{
    if (!validSize(width, height))
        return 0;
    // The last row reads its final Y U Y V group whole, also at an odd width.
    return yuyvStride(width, bytesPerLine) * (height - 1) + qsizetype(width + 1) / 2 * 4;
}

qsizetype PixelConverter::nv12FrameBytes(int width, int height, int bytesPerLine)
{
    if (!validSize(width, height))
        return 0;
    // The luma rows count in full, padding included, since chroma starts after them; the last
    // chroma row counts just up to its final pair. Width 5, height 3 and stride 8 need 24 + 8 + 6
    // = 38 bytes.
    const qsizetype stride = nv12Stride(width, bytesPerLine);
    return stride * height + stride * ((height - 1) / 2) + qsizetype(width + 1) / 2 * 2;
}

bool PixelConverter::convertYuyv(const uchar *data,
                                 qsizetype size,
                                 int width,
                                 int height,
                                 int bytesPerLine,
                                 uchar *target,
                                 qsizetype targetStride,
                                 Path path)
{
    // All checks come before the first write, so a refusal leaves the target untouched. The
    // target's own size is not known here: the caller must provide height rows, targetStride
    // apart, with room for width 32-bit pixels.
    const qsizetype needed = yuyvFrameBytes(width, height, bytesPerLine);
    if (!data || !target || needed == 0 || size < needed || !pathAvailable(path))
        return false;
    const qsizetype stride = yuyvStride(width, bytesPerLine);
    const YuyvRow row = yuyvRow(path);
    for (int r = 0; r < height; ++r)
        row(data + r * stride, reinterpret_cast<uint32_t *>(target + r * targetStride), width);
    return true;
}

bool PixelConverter::convertNv12(const uchar *data,
                                 qsizetype size,
                                 int width,
                                 int height,
                                 int bytesPerLine,
                                 uchar *target,
                                 qsizetype targetStride,
                                 Path path)
{
    const qsizetype needed = nv12FrameBytes(width, height, bytesPerLine);
    if (!data || !target || needed == 0 || size < needed || !pathAvailable(path))
        return false;
    const qsizetype stride = nv12Stride(width, bytesPerLine);
    const uchar *chroma = data + stride * height;
    const Nv12Row row = nv12Row(path);
    // Two picture rows share one chroma row: rows 2 and 3 both read chroma row 1.
    for (int r = 0; r < height; ++r)
        row(data + r * stride,
            chroma + (r / 2) * stride,
            reinterpret_cast<uint32_t *>(target + r * targetStride),
            width);
    return true;
}

QImage PixelConverter::yuyvToImage(
        const uchar *data, qsizetype size, int width, int height, int bytesPerLine, Path path)
{
    // Checked before newFrame() so that a short buffer costs no allocation; convertYuyv() still
    // has to refuse null data or an unavailable path.
    const qsizetype needed = yuyvFrameBytes(width, height, bytesPerLine);
    if (needed == 0 || size < needed)
        return QImage();
    return newFrame(width, height, [&](uchar *target, qsizetype targetStride) {
        return convertYuyv(data, size, width, height, bytesPerLine, target, targetStride, path);
    });
}

QImage PixelConverter::nv12ToImage(
        const uchar *data, qsizetype size, int width, int height, int bytesPerLine, Path path)
{
    const qsizetype needed = nv12FrameBytes(width, height, bytesPerLine);
    if (needed == 0 || size < needed)
        return QImage();
    return newFrame(width, height, [&](uchar *target, qsizetype targetStride) {
        return convertNv12(data, size, width, height, bytesPerLine, target, targetStride, path);
    });
}

QImage PixelConverter::mjpegToImage(const uchar *data, qsizetype size)
{
    if (!data || size <= 0)
        return QImage();
    // The capture buffer stays mapped and untouched until this returns: read it in place.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), size);
    // The buffer refers to bytes, and bytes to the caller's memory, so nothing is copied before
    // decoding, and both must outlive the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    // The picture's size comes from the JPEG data itself; a failed decode gives a null image.
    return reader.read();
}
