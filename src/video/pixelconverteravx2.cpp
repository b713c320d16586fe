#include "pixelkernels.h"

#include <immintrin.h>

namespace PixelKernels {

namespace {

// Sixteen pixels from eight groups of two: luma of the even and the odd pixel and the group's
// chroma, one group per 32-bit lane. Shifts and masks take the samples apart, so the only
// shuffles left are those that put the bytes of the result in order.
inline void convert16(__m256i yEven, __m256i yOdd, __m256i u8, __m256i v8, uint32_t *dst)
{
    const __m256 bias = _mm256_set1_ps(128.0f);
    // The chroma products once per group, in the order of the scalar formula.
    const __m256 u = _mm256_sub_ps(_mm256_cvtepi32_ps(u8), bias);
    const __m256 v = _mm256_sub_ps(_mm256_cvtepi32_ps(v8), bias);
    const __m256 rv = _mm256_mul_ps(_mm256_set1_ps(1.402f), v);
    const __m256 gu = _mm256_mul_ps(_mm256_set1_ps(0.344f), u);
    const __m256 gv = _mm256_mul_ps(_mm256_set1_ps(0.714f), v);
    const __m256 bu = _mm256_mul_ps(_mm256_set1_ps(1.772f), u);
    const __m256i alpha = _mm256_set1_epi32(255);
    const __m256i order = _mm256_setr_epi8(0,
                                           4,
                                           8,
                                           12,
                                           1,
                                           5,
                                           9,
                                           13,
                                           2,
                                           6,
                                           10,
                                           14,
                                           3,
                                           7,
                                           11,
                                           15,
                                           0,
                                           4,
                                           8,
                                           12,
                                           1,
                                           5,
                                           9,
                                           13,
                                           2,
                                           6,
                                           10,
                                           14,
                                           3,
                                           7,
                                           11,
                                           15);

    auto pixels = [&](__m256i luma) {
        const __m256 y = _mm256_cvtepi32_ps(luma);
        const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(y, rv));
        const __m256i g = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_sub_ps(y, gu), gv));
        const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(y, bu));
        // Saturating packs do the clamp to 0..255 after truncation; per lane the bytes are
        // B0-3 G0-3 R0-3 A0-3, reordered into B G R A per pixel.
        const __m256i bytes
                = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, alpha));
        return _mm256_shuffle_epi8(bytes, order);
    };
    const __m256i even = pixels(yEven);
    const __m256i odd = pixels(yOdd);
    const __m256i lo = _mm256_unpacklo_epi32(even, odd);
    const __m256i hi = _mm256_unpackhi_epi32(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

} // namespace

void yuyvRowAvx2(const uint8_t *src, uint32_t *dst, int width)
{
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i groups = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * x));
        convert16(_mm256_and_si256(groups, low8),
                  _mm256_and_si256(_mm256_srli_epi32(groups, 16), low8),
                  _mm256_and_si256(_mm256_srli_epi32(groups, 8), low8),
                  _mm256_srli_epi32(groups, 24),
                  dst + x);
    }
    yuyvRowScalar(src + 2 * x, dst + x, width - x);
}

void nv12RowAvx2(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width)
{
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i y = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(luma + x)));
        const __m256i c = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(chroma + x)));
        convert16(_mm256_and_si256(y, low16),
                  _mm256_srli_epi32(y, 16),
                  _mm256_and_si256(c, low16),
                  _mm256_srli_epi32(c, 16),
                  dst + x);
    }
    nv12RowScalar(luma + x, chroma + x, dst + x, width - x);
}

} // namespace PixelKernels
