/*
 * Compares the converter's YUYV, NV12 and MJPEG output with expected pixels. A plain float
 * formula, reference(), is first pinned to hand-worked values in formulaCorners and then serves as
 * the expected result for the exhaustive colour tests and the layout tests. The exhaustive tests
 * run every Y, U, V combination through one path per data row, and the layout tests vary width,
 * height and stride over patterned bytes. The remaining cases cover refused input and a JPEG round
 * trip, which is compared with a tolerance because the format is lossy.
 */
#include "pixelconverter.h"

#include <QBuffer>
#include <QtTest>

#include <vector>

// Lets a Path travel through the test tables, whose columns are stored by meta type.
Q_DECLARE_METATYPE(PixelConverter::Path)

namespace {

// The formula written out plainly, independent of the converter.
quint32 reference(int y, int u, int v)
{
    // Results are compared bit for bit with the converter, so constants and order of evaluation
    // matter here: a rounding difference in the last float bit can move a value across an integer.
    const float fy = float(y);
    const float fu = float(u) - 128.0f;
    const float fv = float(v) - 128.0f;
    const float r = fy + 1.402f * fv;
    const float g = (fy - 0.344f * fu) - 0.714f * fv;
    const float b = fy + 1.772f * fu;
    // Truncates toward zero before clamping: 208.35 becomes 208, -0.5 becomes 0 and 433.05 becomes
    // 433, then 255.
    auto clamp = [](float value) {
        const int t = int(value);
        return quint32(t < 0 ? 0 : t > 255 ? 255 : t);
    };
    // The top byte is 0xFF, as QImage keeps it in Format_RGB32, so whole pixels can be compared.
    return 0xFF000000u | clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// One row per path, shared by both exhaustive tests so that they cover the same set.
void addPaths()
{
    QTest::addColumn<PixelConverter::Path>("path");
    QTest::newRow("scalar") << PixelConverter::Path::Scalar;
    QTest::newRow("sse2") << PixelConverter::Path::Sse2;
    QTest::newRow("avx2") << PixelConverter::Path::Avx2;
}

void skipUnavailable(PixelConverter::Path path)
{
    if (!PixelConverter::pathAvailable(path))
        QSKIP("This processor lacks the instruction set of this path");
}

// Test bytes that expose a wrong offset or stride. The i >> 3 term keeps the sequence from
// repeating after 256 bytes: with salt 1, index 0 gives 29 but index 256 gives 253. The salt gives
// each layout test its own data.
uchar pattern(int i, int salt)
{
    return uchar((i * 131 + salt * 29 + (i >> 3) * 7) & 0xFF);
}

} // namespace

class TestPixelConverter : public QObject
{
    Q_OBJECT

private slots:
    void formulaCorners_data();
    void formulaCorners();
    void yuyvAllTriples_data() { addPaths(); }
    void yuyvAllTriples();
    void nv12AllTriples_data() { addPaths(); }
    void nv12AllTriples();
    void yuyvLayout_data();
    void yuyvLayout();
    void nv12Layout_data();
    void nv12Layout();
    void shortBuffers_data();
    void shortBuffers();
    void mjpeg();
};

void TestPixelConverter::formulaCorners_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::addColumn<quint32>("expected");
    // With U and V at 128 both chroma terms are zero, so R, G and B all equal Y: 100 gives 0x64
    // three times.
    QTest::newRow("black") << 0 << 128 << 128 << 0xFF000000u;
    QTest::newRow("white") << 255 << 128 << 128 << 0xFFFFFFFFu;
    QTest::newRow("grey") << 100 << 128 << 128 << 0xFF646464u;
    // R = 255 + 1.402 * 127 clamps high, G = 255 - 0.344 * -128 - 0.714 * 127 = 208.35 -> 208,
    // B = 255 + 1.772 * -128 = 28.18 -> 28.
    QTest::newRow("clamp high") << 255 << 0 << 255 << 0xFFFFD01Cu;
    // R = 0 + 1.402 * -128 clamps low, G = 0 - 0.344 * 127 + 0.714 * 128 = 47.7 -> 47,
    // B = 1.772 * 127 = 225.04 -> 225.
    QTest::newRow("clamp low") << 0 << 255 << 0 << 0xFF002FE1u;
    // R = 10 + 1.402 * -7 = 0.186 truncates to 0, not rounded; G = 10 - 0.688 + 4.998 = 14.31 ->
    // 14, B = 10 + 1.772 * 2 = 13.544 -> 13.
    QTest::newRow("truncation") << 10 << 130 << 121 << 0xFF000E0Du;
}

void TestPixelConverter::formulaCorners()
{
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    QFETCH(quint32, expected);
    // Checks the reference itself first; the other tests trust it.
    QCOMPARE(reference(y, u, v), expected);
    // One YUYV group is two pixels in the byte order Y0, U, Y1, V. Both lumas are the same here,
    // so both pixels must match. The final 0 in the call below means packed rows.
    const uchar group[4] = {uchar(y), uchar(u), uchar(y), uchar(v)};
    const QImage image = PixelConverter::yuyvToImage(group, 4, 2, 1, 0);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(quint32(image.pixel(0, 0)), expected);
    QCOMPARE(quint32(image.pixel(1, 0)), expected);
}

// Every (Y, U, V) triple: one image per U, a row per V, 256 luma values per row.
void TestPixelConverter::yuyvAllTriples()
{
    QFETCH(PixelConverter::Path, path);
    skipUnavailable(path);
    // 256 pixels of 2 bytes make a 512-byte row, times 256 rows. The buffer is refilled for each
    // U.
    std::vector<uchar> frame(256 * 2 * 256);
    int mismatches = 0;
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            uchar *row = frame.data() + v * 512;
            for (int g = 0; g < 128; ++g) {
                // Group g carries lumas 2g and 2g + 1, so the pixel at x has luma x: group 3 holds
                // 6 and 7.
                row[g * 4] = uchar(2 * g);
                row[g * 4 + 1] = uchar(u);
                row[g * 4 + 2] = uchar(2 * g + 1);
                row[g * 4 + 3] = uchar(v);
            }
        }
        const QImage image = PixelConverter::yuyvToImage(
                frame.data(), qsizetype(frame.size()), 256, 256, 0, path);
        QCOMPARE(image.size(), QSize(256, 256));
        for (int v = 0; v < 256; ++v) {
            const auto *pixels = reinterpret_cast<const quint32 *>(image.constScanLine(v));
            for (int y = 0; y < 256; ++y) {
                // The counter advances only on a mismatch, and only the first five are printed.
                // Counting on instead of failing at once shows how widespread an error is.
                if (pixels[y] != reference(y, u, v) && ++mismatches <= 5)
                    qWarning("Y %d U %d V %d: got %08x, expected %08x",
                             y,
                             u,
                             v,
                             pixels[y],
                             reference(y, u, v));
            }
        }
    }
    QCOMPARE(mismatches, 0);
}

// Every triple through NV12: two luma rows per chroma row, both 0..255.
void TestPixelConverter::nv12AllTriples()
{
    QFETCH(PixelConverter::Path, path);
    skipUnavailable(path);
    const int height = 512;
    // 131072 luma bytes followed by half as many for chroma: 256 rows of 128 U, V pairs. The luma
    // plane is the same for every U, so it is filled once and only the chroma is rewritten.
    std::vector<uchar> frame(256 * height * 3 / 2);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < 256; ++x)
            frame[r * 256 + x] = uchar(x);
    int mismatches = 0;
    for (int u = 0; u < 256; ++u) {
        uchar *chroma = frame.data() + 256 * height;
        for (int v = 0; v < 256; ++v)
            for (int g = 0; g < 128; ++g) {
                chroma[v * 256 + g * 2] = uchar(u);
                chroma[v * 256 + g * 2 + 1] = uchar(v);
            }
        const QImage image = PixelConverter::nv12ToImage(
                frame.data(), qsizetype(frame.size()), 256, height, 0, path);
        QCOMPARE(image.size(), QSize(256, height));
        for (int r = 0; r < height; ++r) {
            // Rows 2v and 2v + 1 share chroma row v, so each triple is checked twice: rows 10 and
            // 11 both use V = 5.
            const int v = r / 2;
            const auto *pixels = reinterpret_cast<const quint32 *>(image.constScanLine(r));
            for (int y = 0; y < 256; ++y) {
                if (pixels[y] != reference(y, u, v) && ++mismatches <= 5)
                    qWarning("Y %d U %d V %d: got %08x, expected %08x",
                             y,
                             u,
                             v,
                             pixels[y],
                             reference(y, u, v));
            }
        }
    }
    QCOMPARE(mismatches, 0);
}

void TestPixelConverter::yuyvLayout_data()
{
    QTest::addColumn<PixelConverter::Path>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerLine");
    const QList<std::pair<const char *, PixelConverter::Path>> paths
            = {{"scalar", PixelConverter::Path::Scalar},
               {"sse2", PixelConverter::Path::Sse2},
               {"avx2", PixelConverter::Path::Avx2}};
    // A stride of 0 means packed. Width 37 takes 74 bytes as YUYV, so stride 100 leaves padding;
    // width 64 takes 128, so 16 is too small and the packed length applies.
    for (const auto &[name, path] : paths) {
        QTest::addRow("%s packed 1920x4", name) << path << 1920 << 4 << 0;
        QTest::addRow("%s padded rows 1280x6 stride 2688", name) << path << 1280 << 6 << 2688;
        QTest::addRow("%s width 37 (tails) stride 100", name) << path << 37 << 5 << 100;
        QTest::addRow("%s odd width 7 packed", name) << path << 7 << 3 << 0;
        QTest::addRow("%s stride below packed row is ignored", name) << path << 64 << 3 << 16;
    }
}

// Rows are read at the stride, tails and odd widths take the final group's first pixel, and
// nothing beyond a row's width is written.
void TestPixelConverter::yuyvLayout()
{
    QFETCH(PixelConverter::Path, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerLine);
    skipUnavailable(path);
    // At the odd width 7 a packed row advances 14 bytes while its four groups span 16, so the last
    // group's final two bytes are also the first two of the next row.
    const qsizetype stride = qMax<qsizetype>(bytesPerLine, width * 2);
    const qsizetype size = PixelConverter::yuyvFrameBytes(width, height, bytesPerLine);
    // The last row counts only its groups, not its padding: 37x5 at stride 100 needs 100 * 4 + 19
    // * 4 = 476 bytes.
    QCOMPARE(size, stride * (height - 1) + (width + 1) / 2 * 4);
    std::vector<uchar> frame(size);
    for (qsizetype i = 0; i < size; ++i)
        frame[i] = pattern(int(i), 1);
    const QImage image
            = PixelConverter::yuyvToImage(frame.data(), size, width, height, bytesPerLine, path);
    QCOMPARE(image.size(), QSize(width, height));
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            // Pixel 5 lies in group 2, at bytes 8 to 11 of the row: its luma is byte 10, with U at
            // 9 and V at 11.
            const uchar *group = frame.data() + r * stride + (x / 2) * 4;
            const quint32 expected = reference(group[(x % 2) * 2], group[1], group[3]);
            if (quint32(image.pixel(x, r)) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(r)));
        }
}

void TestPixelConverter::nv12Layout_data()
{
    // The same rows suit NV12, where a packed row is width bytes: 16 is still below 64, and 2688
    // still pads 1280.
    yuyvLayout_data();
}

// The chroma plane starts after height rows at the stride and its rows use the same stride.
void TestPixelConverter::nv12Layout()
{
    QFETCH(PixelConverter::Path, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerLine);
    skipUnavailable(path);
    const qsizetype stride = qMax<qsizetype>(bytesPerLine, width);
    const qsizetype size = PixelConverter::nv12FrameBytes(width, height, bytesPerLine);
    // An odd height rounds the chroma rows up, and the last one has no padding: 37x5 at stride 100
    // needs 500 + 100 * 2 + 38 = 738 bytes.
    QCOMPARE(size, stride * height + stride * ((height - 1) / 2) + (width + 1) / 2 * 2);
    std::vector<uchar> frame(size);
    for (qsizetype i = 0; i < size; ++i)
        frame[i] = pattern(int(i), 2);
    const QImage image
            = PixelConverter::nv12ToImage(frame.data(), size, width, height, bytesPerLine, path);
    QCOMPARE(image.size(), QSize(width, height));
    const uchar *chroma = frame.data() + stride * height;
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            // Clearing the lowest bit finds the pair two neighbours share: x = 4 and x = 5 both
            // read U at offset 4 and V at 5.
            const uchar *pair = chroma + (r / 2) * stride + (x & ~1);
            const quint32 expected = reference(frame[r * stride + x], pair[0], pair[1]);
            if (quint32(image.pixel(x, r)) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(r)));
        }
}

void TestPixelConverter::shortBuffers_data()
{
    QTest::addColumn<bool>("nv12");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerLine");
    QTest::newRow("yuyv packed") << false << 640 << 480 << 0;
    QTest::newRow("yuyv padded") << false << 640 << 480 << 1536;
    QTest::newRow("nv12 packed") << true << 640 << 480 << 0;
    QTest::newRow("nv12 padded") << true << 640 << 480 << 768;
}

// One byte short of what the frame claims gives no image; the exact size converts. The buffer
// is a heap block of exactly that size, so a read past its end shows under AddressSanitizer.
void TestPixelConverter::shortBuffers()
{
    QFETCH(bool, nv12);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerLine);
    const qsizetype needed = nv12 ? PixelConverter::nv12FrameBytes(width, height, bytesPerLine)
                                  : PixelConverter::yuyvFrameBytes(width, height, bytesPerLine);
    // The buffer is gone once the lambda returns, so the checks below read only the image's null
    // state and size.
    auto convert = [&](qsizetype size) {
        std::vector<uchar> frame(size, 0x80);
        return nv12 ? PixelConverter::nv12ToImage(frame.data(), size, width, height, bytesPerLine)
                    : PixelConverter::yuyvToImage(frame.data(), size, width, height, bytesPerLine);
    };
    QVERIFY(convert(needed - 1).isNull());
    QVERIFY(convert(0).isNull());
    QCOMPARE(convert(needed).size(), QSize(width, height));
    // In the YUYV rows needed covers a packed frame, so there the null pointer alone must cause
    // the refusal. The next check has enough bytes but a width of zero.
    QVERIFY(PixelConverter::yuyvToImage(nullptr, needed, width, height, 0).isNull());
    QVERIFY(PixelConverter::yuyvToImage(reinterpret_cast<const uchar *>("abcd"), 4, 0, 1, 0)
                    .isNull());
}

void TestPixelConverter::mjpeg()
{
    QImage source(64, 32, QImage::Format_RGB32);
    // A single flat colour keeps JPEG losses small, so the centre pixel can be held to within 7 of
    // the original red and green.
    source.fill(QColor(200, 40, 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(source.save(&buffer, "JPEG", 95));

    const QImage decoded = PixelConverter::mjpegToImage(
            reinterpret_cast<const uchar *>(jpeg.constData()), jpeg.size());
    QCOMPARE(decoded.size(), QSize(64, 32));
    const QColor centre = decoded.pixelColor(32, 16);
    QVERIFY2(qAbs(centre.red() - 200) < 8 && qAbs(centre.green() - 40) < 8,
             qPrintable(centre.name()));

    // These bytes lack the FF D8 marker that opens a JPEG, so decoding must give a null image. The
    // last check passes a valid pointer with length zero.
    const QByteArray garbage(4096, '\x5a');
    QVERIFY(PixelConverter::mjpegToImage(reinterpret_cast<const uchar *>(garbage.constData()),
                                         garbage.size())
                    .isNull());
    QVERIFY(PixelConverter::mjpegToImage(reinterpret_cast<const uchar *>(jpeg.constData()), 0)
                    .isNull());
}

// QImage work needs no window system, so this main creates only a QCoreApplication.
QTEST_GUILESS_MAIN(TestPixelConverter)
#include "tst_pixelconverter.moc"
