#pragma once

#include <cstdint>

// Row kernels of the YUV to RGB32 conversion. Plain C++ without Qt, so that the AVX2 translation
// unit shares no inline code with the rest of the program.
namespace PixelKernels {

// One pixel by the single-precision formula, truncated toward zero and clamped to 0..255.
uint32_t yuvToRgb32(int y, int u, int v);

void yuyvRowScalar(const uint8_t *src, uint32_t *dst, int width);
void yuyvRowSse2(const uint8_t *src, uint32_t *dst, int width);
void yuyvRowAvx2(const uint8_t *src, uint32_t *dst, int width);

void nv12RowScalar(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width);
void nv12RowSse2(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width);
void nv12RowAvx2(const uint8_t *luma, const uint8_t *chroma, uint32_t *dst, int width);

bool cpuHasAvx2();

} // namespace PixelKernels
