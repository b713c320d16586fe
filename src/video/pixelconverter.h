#pragma once

#include <QImage>

// Converts captured buffers (YUYV, NV12, MJPEG) into frames, reading rows at the driver's stride
// and refusing buffers shorter than the frame they claim.
class PixelConverter
{
public:
    enum class Path { Scalar, Sse2, Avx2 };

    static Path bestPath();
    static bool pathAvailable(Path path);

    // Bytes between row starts: the driver's bytes per line when it is at least the packed row,
    // otherwise the packed row.
    static qsizetype yuyvStride(int width, int bytesPerLine);
    static qsizetype nv12Stride(int width, int bytesPerLine);
    // Bytes a conversion reads; a shorter buffer is not converted.
    static qsizetype yuyvFrameBytes(int width, int height, int bytesPerLine);
    static qsizetype nv12FrameBytes(int width, int height, int bytesPerLine);

    static QImage yuyvToImage(const uchar *data,
                              qsizetype size,
                              int width,
                              int height,
                              int bytesPerLine,
                              Path path = bestPath());
    static QImage nv12ToImage(const uchar *data,
                              qsizetype size,
                              int width,
                              int height,
                              int bytesPerLine,
                              Path path = bestPath());
    static QImage mjpegToImage(const uchar *data, qsizetype size);

    // The same conversions into rows of 32-bit pixels the caller owns; false for a short buffer.
    static bool convertYuyv(const uchar *data,
                            qsizetype size,
                            int width,
                            int height,
                            int bytesPerLine,
                            uchar *target,
                            qsizetype targetStride,
                            Path path = bestPath());
    static bool convertNv12(const uchar *data,
                            qsizetype size,
                            int width,
                            int height,
                            int bytesPerLine,
                            uchar *target,
                            qsizetype targetStride,
                            Path path = bestPath());
};
