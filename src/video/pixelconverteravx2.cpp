#include "pixelkernels.h"

#include <immintrin.h>

namespace PixelKernels {

namespace {

// y16: sixteen luma values as 16-bit lanes; c16: the matching chroma pairs, U in the low and V in
// the high half of each 32-bit lane (one pair per two pixels). Writes sixteen pixels.
inline void convert16(__m256i y16, __m256i c16, uint32_t *dst)
{
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i uOnly = _mm256_and_si256(c16, low16);
    const __m256i vOnly = _mm256_srli_epi32(c16, 16);
    const __m256i u16 = _mm256_or_si256(uOnly, _mm256_slli_epi32(uOnly, 16));
    const __m256i v16 = _mm256_or_si256(vOnly, _mm256_slli_epi32(vOnly, 16));
    const __m256i zero = _mm256_setzero_si256();
    const __m256 bias = _mm256_set1_ps(128.0f);
    const __m256 kr = _mm256_set1_ps(1.402f);
    const __m256 kgu = _mm256_set1_ps(0.344f);
    const __m256 kgv = _mm256_set1_ps(0.714f);
    const __m256 kb = _mm256_set1_ps(1.772f);

    __m256i r32[2], g32[2], b32[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i y32
                = half ? _mm256_unpackhi_epi16(y16, zero) : _mm256_unpacklo_epi16(y16, zero);
        const __m256i u32
                = half ? _mm256_unpackhi_epi16(u16, zero) : _mm256_unpacklo_epi16(u16, zero);
        const __m256i v32
                = half ? _mm256_unpackhi_epi16(v16, zero) : _mm256_unpacklo_epi16(v16, zero);
        const __m256 y = _mm256_cvtepi32_ps(y32);
        const __m256 u = _mm256_sub_ps(_mm256_cvtepi32_ps(u32), bias);
        const __m256 v = _mm256_sub_ps(_mm256_cvtepi32_ps(v32), bias);
        const __m256 r = _mm256_add_ps(y, _mm256_mul_ps(kr, v));
        const __m256 g
                = _mm256_sub_ps(_mm256_sub_ps(y, _mm256_mul_ps(kgu, u)), _mm256_mul_ps(kgv, v));
        const __m256 b = _mm256_add_ps(y, _mm256_mul_ps(kb, u));
        r32[half] = _mm256_cvttps_epi32(r);
        g32[half] = _mm256_cvttps_epi32(g);
        b32[half] = _mm256_cvttps_epi32(b);
    }
    // Saturating packs do the clamp to 0..255 after truncation.
    const __m256i r16 = _mm256_packs_epi32(r32[0], r32[1]);
    const __m256i g16 = _mm256_packs_epi32(g32[0], g32[1]);
    const __m256i b16 = _mm256_packs_epi32(b32[0], b32[1]);
    const __m256i r8 = _mm256_packus_epi16(r16, r16);
    const __m256i g8 = _mm256_packus_epi16(g16, g16);
    const __m256i b8 = _mm256_packus_epi16(b16, b16);
    const __m256i bg = _mm256_unpacklo_epi8(b8, g8);
    const __m256i ra = _mm256_unpacklo_epi8(r8, _mm256_set1_epi8(char(0xFF)));
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra);
    const __m256i hi = _mm256_unpackhi_epi16(bg, ra);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

} // namespace

void yuyvRowAvx2(const uint8_t *src, uint32_t *dst, int width)
{
    const __m256i low8 = _mm256_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * x));
        convert16(_mm256_and_si256(packed, low8), _mm256_srli_epi16(packed, 8), dst + x);
    }
    yuyvRowScalar(src + 2 * x, dst + x, width - x);
}

void nv12RowAvx2(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i y16 = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(luma + x)));
        const __m256i c16 = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(chroma + x)));
        convert16(y16, c16, dst + x);
    }
    nv12RowScalar(luma + x, chroma + x, dst + x, width - x);
}

} // namespace PixelKernels
