/*
 * Runs the capture worker against a preloaded fake V4L2 device and checks its signals, its frames
 * and what it leaves open. A test fills a FakeV4l2Config, registers it under a device path, starts
 * a CaptureFixture on a path and waits until the recorded events or the frame count reach the
 * expected state. Events are strings beginning with "started", "error" or "stopped", and their
 * order counts. The fake's counters, read with fakev4l2_stats(), show the driver's side: formats
 * requested, buffers mapped, handles still open. The fake is reset before each test and data row,
 * so devices are added inside the test, before start().
 */
#include "capturefixture.h"
#include "fakev4l2.h"
#include "testwait.h"
#include "v4l2worker.h"

#include <QtTest>

#include <linux/videodev2.h>

#include <memory>

namespace {

const QString device0 = QStringLiteral("/dev/video0");
const QString device1 = QStringLiteral("/dev/video1");

// Turns one YUV sample into an opaque RGB32 pixel. Frames are compared for equality, so the
// constants, the float arithmetic and the truncation all matter. For y=100, u=128, v=228 the
// centred fv is 100: red 240.2 becomes 240, green 28.6 becomes 28, blue stays 100, giving
// 0xFFF01C64.
quint32 reference(int y, int u, int v)
{
    const float fy = float(y);
    const float fu = float(u) - 128.0f;
    const float fv = float(v) - 128.0f;
    // Truncates first and limits afterwards: 28.6 gives 28, 300.5 gives 255, and a negative value
    // gives 0 instead of spilling into the neighbouring channels when shifted.
    auto clamp = [](float value) {
        const int t = int(value);
        return quint32(t < 0 ? 0 : t > 255 ? 255 : t);
    };
    return 0xFF000000u | clamp(fy + 1.402f * fv) << 16
           | clamp((fy - 0.344f * fu) - 0.714f * fv) << 8 | clamp(fy + 1.772f * fu);
}

// Frame n of the fake device as the formula turns it into pixels.
QImage expectedFrame(uint32_t format, int width, int height, long long n)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // NV12 has one chroma row for two picture rows, YUYV one for each. Pixel (5, 3)
            // therefore takes chroma sample (2, 1) in NV12 and (2, 3) in YUYV.
            const int cy = format == V4L2_PIX_FMT_NV12 ? y / 2 : y;
            image.setPixel(x,
                           y,
                           reference(fakev4l2_luma(x, y, n),
                                     fakev4l2_u(x / 2, cy, n),
                                     fakev4l2_v(x / 2, cy, n)));
        }
    return image;
}

// A V4L2 format code keeps its first character in the lowest byte, so reading upwards from bit 0
// gives "MJPG" for V4L2_PIX_FMT_MJPEG.
QString fourcc(uint32_t code)
{
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QChar(char((code >> (8 * i)) & 0xFF));
    return text;
}

// The formats the worker asked the device for, in call order. At most eight are read, however high
// the call counter stands.
QStringList requestedFormats(const QString &device)
{
    const FakeV4l2Stats stats = fakev4l2_stats(qPrintable(device));
    QStringList formats;
    for (int i = 0; i < stats.setFormatCalls && i < 8; ++i)
        formats << fourcc(stats.setFormatRequests[i]);
    return formats;
}

// QCOMPARE returns from this helper, not from the test that called it: a failed registration marks
// the test as failed, but the test runs on.
void addDevice(const QString &path, const FakeV4l2Config &config)
{
    QCOMPARE(fakev4l2_add(qPrintable(path), &config), 0);
}

// Released: no handle open and no buffer mapped, and no call ever overlapped another.
bool released(const QString &device)
{
    const FakeV4l2Stats stats = fakev4l2_stats(qPrintable(device));
    return stats.openHandles == 0 && stats.mappedBuffers == 0 && stats.overlappingCalls == 0;
}

// One row of failures_data(). The config is registered under device0 while the worker is started
// on `device`, so the two may differ. `events` is the complete list expected, and `frames` stays 0
// for rows that fail before a first frame.
struct FailureCase
{
    FakeV4l2Config config;
    QString device;
    QStringList events;
    int frames = 0;
};

} // namespace

// Needed for a QVariant to carry the struct through addColumn and QFETCH. The macro specialises a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FailureCase)

class TestV4l2Worker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration. A slot ending in _data fills the table
    // for the slot of the same name and is not run as a test itself.
    void initTestCase();
    void init();
    void negotiation_data();
    void negotiation();
    void frameContent_data();
    void frameContent();
    void mjpegFrames();
    void failures_data();
    void failures();
    void restartAfterStreamOnFailure();
    void stopTwice();
    void restartWhileStreaming();
    void vanishingDevice_data();
    void vanishingDevice();
    void skippedBuffers_data();
    void skippedBuffers();
    void grantedBuffers_data();
    void grantedBuffers();
    void interruptedCalls();
    void framesInFlightAreBounded();
};

// A failure here keeps Qt Test from running the test functions, which would otherwise open the
// machine's own /dev/video nodes.
void TestV4l2Worker::initTestCase()
{
    QVERIFY2(fakev4l2_active(), "the fake V4L2 device is not preloaded");
}

// Runs before each data row as well as each test function. The fixtures are locals of the tests,
// so the previous one is already destroyed when the fake is reset.
void TestV4l2Worker::init()
{
    fakev4l2_reset();
}

// A substitute of 0 means that the device answers with the format asked for. An invalid QSize
// means that it keeps the size asked for, which is why those rows expect 1920x1080.
void TestV4l2Worker::negotiation_data()
{
    QTest::addColumn<QList<uint>>("accepted");
    QTest::addColumn<uint>("substitute");
    QTest::addColumn<QSize>("answeredSize");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("started");
    QTest::addColumn<bool>("frames");
    const uint mjpg = V4L2_PIX_FMT_MJPEG, yuyv = V4L2_PIX_FMT_YUYV, nv12 = V4L2_PIX_FMT_NV12;
    // The device lists its formats in the reverse of the expected order, so the row passes only if
    // the worker's own preference decides.
    QTest::newRow("MJPEG first, never asked for more")
            << QList<uint>{nv12, yuyv, mjpg} << 0u << QSize() << QStringList{"MJPG"}
            << "started /dev/video0 1920x1080 MJPEG" << true;
    QTest::newRow("YUYV second") << QList<uint>{nv12, yuyv} << 0u << QSize()
                                 << QStringList{"MJPG", "YUYV"}
                                 << "started /dev/video0 1920x1080 YUYV" << true;
    QTest::newRow("NV12 last") << QList<uint>{nv12} << 0u << QSize()
                               << QStringList{"MJPG", "YUYV", "NV12"}
                               << "started /dev/video0 1920x1080 NV12" << true;
    // A driver may answer a format request with another size. The worker has to go on with the
    // answer, not with what it asked for.
    QTest::newRow("size substituted")
            << QList<uint>{mjpg} << 0u << QSize(1280, 720) << QStringList{"MJPG"}
            << "started /dev/video0 1280x720 MJPEG" << true;
    // The answer to the MJPEG request is YUYV, which the worker can convert: it takes it at once,
    // without a second request.
    QTest::newRow("format substituted")
            << QList<uint>{mjpg} << yuyv << QSize(640, 480) << QStringList{"MJPG"}
            << "started /dev/video0 640x480 YUYV" << true;
    // The worker has no conversion for RGB24, yet the start counts as successful: the format is
    // reported as "?" and the stream runs without giving a picture.
    QTest::newRow("unknown format substituted: runs without frames")
            << QList<uint>{mjpg} << uint(V4L2_PIX_FMT_RGB24) << QSize(320, 240)
            << QStringList{"MJPG"} << "started /dev/video0 320x240 ?" << false;
}

void TestV4l2Worker::negotiation()
{
    QFETCH(QList<uint>, accepted);
    QFETCH(uint, substitute);
    QFETCH(QSize, answeredSize);
    QFETCH(QStringList, requests);
    QFETCH(QString, started);
    QFETCH(bool, frames);

    FakeV4l2Config config = fakeConfig(0, 60);
    // Slots beyond the accepted list are set to 0: a list holding just MJPEG becomes {MJPEG, 0, 0,
    // 0}.
    for (int i = 0; i < 4; ++i)
        config.formats[i] = i < accepted.size() ? accepted[i] : 0;
    config.substituteFormat = substitute;
    config.width = answeredSize.width();
    config.height = answeredSize.height();
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    // The whole list is compared, so an additional error event fails the row just as a missing
    // start does.
    QTRY_COMPARE_WITH_TIMEOUT(capture.events, QStringList{started}, testWaitMs);
    QCOMPARE(requestedFormats(device0), requests);
    const FakeV4l2Stats stats = fakev4l2_stats(qPrintable(device0));
    // The request is for 1920x1080 in each row, also where the device answers with something
    // smaller.
    QCOMPARE(stats.requestedWidth, 1920);
    QCOMPARE(stats.requestedHeight, 1080);
    if (frames) {
        QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 2, testWaitMs);
        const QSize size = answeredSize.isValid() ? answeredSize : QSize(1920, 1080);
        QCOMPARE(capture.frames.first().size(), size);
    } else {
        // Ten delivered buffers prove that the stream is running, so the zero below means frames
        // withheld and not frames still to come.
        QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats(qPrintable(device0)).framesDelivered >= 10,
                                 testWaitMs);
        QCOMPARE(capture.frameCount, 0);
    }
    capture.stopAndWait();
    // Polled, so that the check holds whether or not the stopped event has been delivered when
    // stopAndWait() returns.
    QTRY_COMPARE_WITH_TIMEOUT(capture.events, (QStringList{started, "stopped"}), testWaitMs);
    QVERIFY(released(device0));
}

// A bytesPerLine of 0 stands for packed rows. A 640 pixel YUYV row takes 1280 bytes, so 1536 adds
// 256 of padding; NV12 rows of 320 get 64. At 1920x1080 with a stride of 2048 the chroma plane
// begins at byte 2048 * 1080 = 2211840, not at 1920 * 1080 = 2073600.
void TestV4l2Worker::frameContent_data()
{
    QTest::addColumn<uint>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("bytesPerLine");
    QTest::newRow("YUYV packed") << uint(V4L2_PIX_FMT_YUYV) << QSize(640, 480) << 0;
    QTest::newRow("YUYV padded rows") << uint(V4L2_PIX_FMT_YUYV) << QSize(640, 480) << 1536;
    QTest::newRow("NV12 packed") << uint(V4L2_PIX_FMT_NV12) << QSize(320, 240) << 0;
    QTest::newRow("NV12 padded rows") << uint(V4L2_PIX_FMT_NV12) << QSize(320, 240) << 384;
    QTest::newRow("NV12 1080p padded to 2048")
            << uint(V4L2_PIX_FMT_NV12) << QSize(1920, 1080) << 2048;
}

// The first frames match the fake's content pixel for pixel: rows at the driver's stride, the
// chroma plane after height rows of that stride.
void TestV4l2Worker::frameContent()
{
    QFETCH(uint, format);
    QFETCH(QSize, size);
    QFETCH(int, bytesPerLine);
    FakeV4l2Config config = fakeConfig(format, 30);
    config.width = size.width();
    config.height = size.height();
    config.bytesPerLine = bytesPerLine;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    // The wait also guards the indexing below, as the test returns if it fails. Frames are matched
    // by position, so losing one of the first two would show up as a difference.
    QTRY_VERIFY_WITH_TIMEOUT(capture.frames.size() >= 2, testWaitMs);
    capture.stopAndWait();
    for (int n = 0; n < 2; ++n) {
        const QImage frame = capture.frames[n];
        QCOMPARE(frame.format(), QImage::Format_RGB32);
        QVERIFY2(frame == expectedFrame(format, size.width(), size.height(), n),
                 qPrintable(QStringLiteral("frame %1 differs").arg(n)));
    }
}

// A buffer that does not decode is dropped silently and the next one is shown.
void TestV4l2Worker::mjpegFrames()
{
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_MJPEG, 60);
    config.width = 640;
    config.height = 360;
    // Every second buffer is corrupt, beginning with the second one, so the first frame shown is
    // the first one delivered.
    config.corruptEvery = 2;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 4, testWaitMs);
    capture.stopAndWait();
    // Both counts are read after the stopped event, when the stream no longer changes them.
    QTRY_COMPARE_WITH_TIMEOUT(capture.events.size(), 2, testWaitMs);
    QCOMPARE(capture.events.last(), "stopped");
    const long long delivered = fakev4l2_stats(qPrintable(device0)).framesDelivered;
    // Rounded up because the first buffer is a good one: 7 delivered buffers give 4 frames, and so
    // do 8.
    QCOMPARE(capture.frameCount, int((delivered + 1) / 2));
    const QImage frame = capture.frames.first();
    QCOMPARE(frame.size(), QSize(640, 360));
    // JPEG is lossy, so the test samples one point well inside each half, away from the colour
    // edge, and accepts a range instead of exact values.
    const QColor left = frame.pixelColor(100, 180);
    const QColor right = frame.pixelColor(540, 180);
    QVERIFY2(left.red() > 180 && left.blue() < 70, qPrintable(left.name()));
    QVERIFY2(right.blue() > 180 && right.red() < 70, qPrintable(right.name()));
}

// The rows follow the start sequence from opening the node to the running loop. Where the failure
// falls decides the events: before "started" there is the error alone, at STREAMON "started" and
// the error, and in the loop "stopped" comes last.
void TestV4l2Worker::failures_data()
{
    QTest::addColumn<FailureCase>("failure");
    // `after` is the number of calls of that request that succeed first: 2 makes the third call
    // fail.
    auto failing = [](unsigned long request, int error, int after) {
        FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_YUYV, 60);
        config.width = 320;
        config.height = 240;
        config.failRequest = request;
        config.failErrno = error;
        config.failAfter = after;
        return config;
    };
    // Request 0 injects no failure; this is the working device that the other rows start from.
    const FakeV4l2Config plain = failing(0, 0, 0);
    const QString started = "started /dev/video0 320x240 YUYV";

    // The working device sits at /dev/video0, but the worker is sent to a path where nothing was
    // registered.
    QTest::newRow("no such node") << FailureCase{
            plain, "/dev/video7", {"error Cannot open /dev/video7: No such file or directory"}};
    FakeV4l2Config busy = plain;
    busy.openErrno = EBUSY;
    QTest::newRow("busy") << FailureCase{
            busy, device0, {"error Cannot open /dev/video0: Device or resource busy"}};
    QTest::newRow("QUERYCAP") << FailureCase{failing(VIDIOC_QUERYCAP, EIO, 0),
                                             device0,
                                             {"error VIDIOC_QUERYCAP failed: Input/output error"}};
    // Only the device's capabilities count; the node's device_caps claim capture.
    FakeV4l2Config output = plain;
    output.capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_DEVICE_CAPS;
    output.deviceCaps = V4L2_CAP_VIDEO_CAPTURE;
    QTest::newRow("not capture") << FailureCase{
            output, device0, {"error /dev/video0 is not a video capture device"}};
    FakeV4l2Config noFormat = plain;
    noFormat.formats[0] = V4L2_PIX_FMT_RGB24;
    QTest::newRow("no format") << FailureCase{
            noFormat, device0, {"error No supported pixel format found on /dev/video0"}};
    QTest::newRow("REQBUFS") << FailureCase{
            failing(VIDIOC_REQBUFS, ENOMEM, 0),
            device0,
            {"error VIDIOC_REQBUFS failed: Cannot allocate memory"}};
    // Two buffers are through by the time this fails, so the release check also covers a table
    // that is partly set up.
    QTest::newRow("QUERYBUF of the third buffer")
            << FailureCase{failing(VIDIOC_QUERYBUF, EINVAL, 2),
                           device0,
                           {"error VIDIOC_QUERYBUF failed: Invalid argument"}};
    FakeV4l2Config mmapFails = plain;
    // Counted from one, unlike failAfter: 3 is the third mapping.
    mmapFails.failMmap = 3;
    QTest::newRow("mmap of the third buffer")
            << FailureCase{mmapFails, device0, {"error mmap failed: Cannot allocate memory"}};
    // The second buffer fails to queue. Buffers are queued before the start is announced, so no
    // started event is expected.
    QTest::newRow("QBUF while starting")
            << FailureCase{failing(VIDIOC_QBUF, EIO, 1),
                           device0,
                           {"error VIDIOC_QBUF failed: Input/output error"}};
    // The start is announced before STREAMON is called, hence "started" ahead of the error. The
    // loop never ran, so "stopped" does not follow.
    QTest::newRow("STREAMON: no stopped signal")
            << FailureCase{failing(VIDIOC_STREAMON, EBUSY, 0),
                           device0,
                           {started, "error VIDIOC_STREAMON failed: Device or resource busy"}};
    // The four calls that queue the buffers at the start succeed. The fifth hands back the first
    // frame's buffer and fails, by which time that one frame has been shown.
    QTest::newRow("QBUF in the loop")
            << FailureCase{failing(VIDIOC_QBUF, EIO, 4),
                           device0,
                           {started, "error VIDIOC_QBUF failed: Input/output error", "stopped"},
                           1};
    QTest::newRow("DQBUF") << FailureCase{
            failing(VIDIOC_DQBUF, EPIPE, 0),
            device0,
            {started, "error VIDIOC_DQBUF failed: Broken pipe", "stopped"}};
}

// Every failure is reported once with its message; after a failed start nothing is left open,
// after a failed loop the next stop releases everything.
void TestV4l2Worker::failures()
{
    QFETCH(FailureCase, failure);
    addDevice(device0, failure.config);

    CaptureFixture capture;
    capture.start(failure.device);
    QTRY_COMPARE_WITH_TIMEOUT(capture.events, failure.events, testWaitMs);
    // Leaves time for a repeated error or a late stopped event, which the second comparison would
    // catch.
    QTest::qWait(250);
    QCOMPARE(capture.events, failure.events);
    // A start that failed before it was announced must have cleaned up by itself, so this is
    // checked before any stop. The other rows may hold the device until stopAndWait().
    if (!failure.events.first().startsWith("started"))
        QVERIFY(released(device0));
    capture.stopAndWait();
    QVERIFY(released(device0));
    // Stopping after a failure must add no event, in particular no second "stopped".
    QCOMPARE(capture.events, failure.events);
    QCOMPARE(capture.frameCount, failure.frames);
}

// A start refused at STREAMON can be followed directly by another start, with no stop in between.
void TestV4l2Worker::restartAfterStreamOnFailure()
{
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_NV12, 60);
    config.width = 320;
    config.height = 240;
    config.failRequest = VIDIOC_STREAMON;
    config.failErrno = EBUSY;
    // Limits the fault to the first STREAMON, so that the second start can succeed.
    config.failTimes = 1;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    QTRY_COMPARE_WITH_TIMEOUT(capture.events.size(), 2, testWaitMs);
    QCOMPARE(capture.events.last(), "error VIDIOC_STREAMON failed: Device or resource busy");
    // The failed start left the node open; the next start releases it before opening again.
    QCOMPARE(fakev4l2_stats(qPrintable(device0)).openHandles, 1);
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 2, testWaitMs);
    // Exactly three events: releasing the half-started device must not announce a stop.
    QCOMPARE(capture.events.size(), 3);
    QCOMPARE(capture.events.last(), "started /dev/video0 320x240 NV12");
}

// Stop requests in excess are harmless to the event list: four are made here, one of them before
// any start, and they give one "stopped" and one STREAMOFF.
void TestV4l2Worker::stopTwice()
{
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_YUYV, 60);
    config.width = 320;
    config.height = 240;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.stop();
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 1, testWaitMs);
    capture.stop();
    capture.stop();
    capture.stopAndWait();
    QTRY_COMPARE_WITH_TIMEOUT(capture.events,
                              (QStringList{"started /dev/video0 320x240 YUYV", "stopped"}),
                              testWaitMs);
    // Gives a surplus stopped event time to arrive before the list is counted again.
    QTest::qWait(150);
    QCOMPARE(capture.events.size(), 2);
    QVERIFY(released(device0));
    const FakeV4l2Stats stats = fakev4l2_stats(qPrintable(device0));
    QCOMPARE(stats.streaming, 0);
    QCOMPARE(stats.streamOffCalls, 1);
}

// Starting on a second device while the first streams has to stop and release the first before the
// second is announced.
void TestV4l2Worker::restartWhileStreaming()
{
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_YUYV, 60);
    config.width = 320;
    config.height = 240;
    addDevice(device0, config);
    // The second device differs in format and size, so its start message and its frames cannot be
    // taken for those of the first.
    config.formats[0] = V4L2_PIX_FMT_NV12;
    config.width = 160;
    config.height = 120;
    addDevice(device1, config);

    CaptureFixture capture;
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 1, testWaitMs);
    capture.start(device1);
    QTRY_COMPARE_WITH_TIMEOUT(capture.events,
                              (QStringList{"started /dev/video0 320x240 YUYV",
                                           "stopped",
                                           "started /dev/video1 160x120 NV12"}),
                              testWaitMs);
    QVERIFY(released(device0));
    // frameCount runs on across both devices, so progress on the second is measured from here.
    const int before = capture.frameCount;
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= before + 2, testWaitMs);
    capture.stopAndWait();
    QVERIFY(released(device1));
    QCOMPARE(capture.lastFrame.size(), QSize(160, 120));
}

// With selectErrno 0 the loss shows up at DQBUF; otherwise select() itself fails with that error.
void TestV4l2Worker::vanishingDevice_data()
{
    QTest::addColumn<int>("selectErrno");
    QTest::addColumn<bool>("unplugByCall");
    QTest::addColumn<QString>("message");
    QTest::newRow("unplugged, DQBUF fails") << 0 << true << "VIDIOC_DQBUF failed: No such device";
    QTest::newRow("gone after 5 frames, DQBUF fails")
            << 0 << false << "VIDIOC_DQBUF failed: No such device";
    QTest::newRow("unplugged, select fails")
            << EBADF << true << "select() failed: Bad file descriptor";
}

void TestV4l2Worker::vanishingDevice()
{
    QFETCH(int, selectErrno);
    QFETCH(bool, unplugByCall);
    QFETCH(QString, message);
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_YUYV, 60);
    config.width = 320;
    config.height = 240;
    config.vanishSelectErrno = selectErrno;
    // With 0 the device stays until the test calls fakev4l2_vanish(); with 5 it goes by itself
    // after the fifth frame.
    config.vanishAfterFrames = unplugByCall ? 0 : 5;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 2, testWaitMs);
    if (unplugByCall)
        fakev4l2_vanish(qPrintable(device0));
    const QStringList expected{"started /dev/video0 320x240 YUYV", "error " + message, "stopped"};
    QTRY_COMPARE_WITH_TIMEOUT(capture.events, expected, testWaitMs);
    // The number of frames is known only where the fake counts them; a device unplugged by call
    // may have delivered any number from two up.
    if (!unplugByCall)
        QCOMPARE(capture.frameCount, 5);
    capture.stopAndWait();
    QVERIFY(released(device0));
    QCOMPARE(capture.events, expected);
}

// A 0 leaves that property of the fake as it is. Full frames are 640 * 2 * 240 = 307200 bytes in
// YUYV and 320 * 240 * 3 / 2 = 115200 in NV12; the short rows offer 305920, 76800 and 256000.
// Index 9 lies beyond the worker's four buffers.
void TestV4l2Worker::skippedBuffers_data()
{
    QTest::addColumn<uint>("format");
    QTest::addColumn<int>("bytesUsed");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<int>("reportIndex");
    const uint yuyv = V4L2_PIX_FMT_YUYV, nv12 = V4L2_PIX_FMT_NV12;
    QTest::newRow("YUYV bytesused one row short") << yuyv << 640 * 2 * 239 << 0 << 0;
    QTest::newRow("NV12 bytesused without the chroma plane") << nv12 << 320 * 240 << 0 << 0;
    QTest::newRow("YUYV mapping shorter than the frame") << yuyv << 0 << 640 * 2 * 200 << 0;
    QTest::newRow("index outside the table") << yuyv << 0 << 0 << 9;
}

// Buffers that cannot hold the frame they claim are handed back unread; the stream goes on.
void TestV4l2Worker::skippedBuffers()
{
    QFETCH(uint, format);
    QFETCH(int, bytesUsed);
    QFETCH(int, bufferLength);
    QFETCH(int, reportIndex);
    FakeV4l2Config config = fakeConfig(format, 60);
    // These sizes belong to the byte counts in the data rows; changing one without the other could
    // turn a short buffer into a sufficient one.
    config.width = format == V4L2_PIX_FMT_YUYV ? 640 : 320;
    config.height = 240;
    config.bytesUsed = bytesUsed;
    config.bufferLength = bufferLength;
    config.reportIndex = reportIndex;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    // Eight deliveries are twice what the worker's table holds, so the stream has gone past one
    // full round of buffers.
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats(qPrintable(device0)).framesDelivered >= 8, testWaitMs);
    QCOMPARE(capture.frameCount, 0);
    QCOMPARE(capture.events.size(), 1);
    QVERIFY(capture.events.first().startsWith("started"));
    capture.stopAndWait();
    QVERIFY(released(device0));
}

// A driver may grant more or fewer buffers than requested. The worker has to run on a single one
// and leave those beyond its table unmapped.
void TestV4l2Worker::grantedBuffers_data()
{
    QTest::addColumn<int>("granted");
    QTest::addColumn<int>("mapped");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("eight: only the table's four are used") << 8 << 4;
}

void TestV4l2Worker::grantedBuffers()
{
    QFETCH(int, granted);
    QFETCH(int, mapped);
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_YUYV, 60);
    config.width = 320;
    config.height = 240;
    config.grantBuffers = granted;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    // Six frames are more than the four buffers mapped at most, so at least one buffer has been
    // handed back and filled again.
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= 6, testWaitMs);
    // Read while streaming, since the release brings the count back to 0.
    QCOMPARE(fakev4l2_stats(qPrintable(device0)).mappedBuffers, mapped);
    capture.stopAndWait();
    QVERIFY(released(device0));
}

// Every ioctl first fails with EINTR; each is repeated and capture works as usual.
void TestV4l2Worker::interruptedCalls()
{
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_NV12, 60);
    config.width = 160;
    config.height = 120;
    config.interruptIoctls = 1;
    addDevice(device0, config);

    CaptureFixture capture;
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.frames.size() >= 2, testWaitMs);
    QCOMPARE(capture.events, QStringList{"started /dev/video0 160x120 NV12"});
    // The second frame has to be the fake's frame 1, which shows that the repeated calls neither
    // lost nor doubled a buffer.
    QVERIFY(capture.frames[1] == expectedFrame(V4L2_PIX_FMT_NV12, 160, 120, 1));
}

// A receiver that takes no frames gets the first few and no more; the rest are handed back to
// the driver unconverted and counted. Once it takes them, frames flow again.
void TestV4l2Worker::framesInFlightAreBounded()
{
    FakeV4l2Config config = fakeConfig(V4L2_PIX_FMT_YUYV, 100);
    config.width = 640;
    config.height = 480;
    addDevice(device0, config);

    // With false the fixture counts frames but does not report them as consumed, so they stay in
    // flight.
    CaptureFixture capture(false);
    capture.start(device0);
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats(qPrintable(device0)).framesDelivered >= 40, testWaitMs);
    QCOMPARE(capture.frameCount, V4l2Worker::maxFramesInFlight);
    // Of at least 40 buffers delivered, those beyond the limit are dropped; 30 leaves a margin for
    // the frames in flight.
    QVERIFY(capture.worker->droppedFrames() >= 30);

    // Frees the places by hand. With all of them taken no new frame would arrive, and switching
    // consume on would have nothing to act on.
    for (int i = 0; i < V4l2Worker::maxFramesInFlight; ++i)
        capture.worker->frameConsumed();
    capture.consume = true;
    QTRY_VERIFY_WITH_TIMEOUT(capture.frameCount >= V4l2Worker::maxFramesInFlight + 5, testWaitMs);

    // The receiving thread blocked: only the bounded number waits for it afterwards.
    const int before = capture.frameCount;
    // msleep() blocks this thread without running its event loop, as a busy receiver would;
    // QTest::qWait() would go on delivering frames.
    QThread::msleep(500);
    QCoreApplication::processEvents();
    QVERIFY2(capture.frameCount - before <= V4l2Worker::maxFramesInFlight,
             qPrintable(QString::number(capture.frameCount - before)));
}

// Runs on a QCoreApplication: the tests need an event loop and QImage, but no display.
QTEST_GUILESS_MAIN(TestV4l2Worker)
#include "tst_v4l2worker.moc"
