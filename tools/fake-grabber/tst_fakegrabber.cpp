// The stand-in grabber as the program meets it: the nodes it announces in /dev, and what the real
// capture worker gets from them for the configuration in the environment.
#include "testwait.h"
#include "v4l2worker.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray setting(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QByteArray(fallback) : value;
}

// Whether a pixel is close to a grey level; YUV round trips and JPEG move colours a little.
bool near(QRgb pixel, int level)
{
    return qAbs(qRed(pixel) - level) < 40 && qAbs(qGreen(pixel) - level) < 40
           && qAbs(qBlue(pixel) - level) < 40;
}

} // namespace

class FakeGrabberTest : public QObject
{
    Q_OBJECT

private slots:
    void announcesItsDevices()
    {
        const int count = setting("TRACEWELL_FAKE_GRABBERS", "1").toInt();
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("video%1").arg(i);
        QStringList listed
                = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
        listed.sort();
        QCOMPARE(listed, expected);
    }

    void deliversAMovingPictureOfTheConfiguredFormatAndSize()
    {
        const QList<QByteArray> size = setting("TRACEWELL_FAKE_SIZE", "1280x720").split('x');
        const int width = size.value(0).toInt();
        const int height = size.value(1).toInt();
        const QString format = QString::fromLatin1(setting("TRACEWELL_FAKE_FORMAT", "YUYV"));

        V4l2Worker worker;
        QSignalSpy started(&worker, &V4l2Worker::captureStarted);
        QSignalSpy errors(&worker, &V4l2Worker::errorOccurred);
        QList<QImage> frames;
        connect(&worker, &V4l2Worker::newFrame, this, [&](const QImage &frame) {
            frames << frame;
            worker.frameConsumed();
        });
        // The grabber answers its own size whatever is asked, as a real one does.
        worker.startCapture(QStringLiteral("/dev/video0"), 1920, 1080);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, testWaitMs);
        QCOMPARE(started.first().value(1).toInt(), width);
        QCOMPARE(started.first().value(2).toInt(), height);
        QVERIFY2(started.first().value(3).toString().contains(format),
                 qPrintable(started.first().value(3).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3, testWaitMs);
        worker.stopCapture();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));

        for (const QImage &frame : frames)
            QCOMPARE(frame.size(), QSize(width, height));
        // Bars below the counter box scroll from frame to frame.
        const QImage first = frames.first().convertToFormat(QImage::Format_RGB32);
        const QImage last = frames.last().convertToFormat(QImage::Format_RGB32);
        QVERIFY(first.copy(0, height / 2, width, 1) != last.copy(0, height / 2, width, 1));
        // The frame counter: a black box at the upper left with white digit strokes in it.
        const int scale = qMax(1, height / 60);
        QVERIFY(near(first.pixel(0, 0), 0));
        int lit = 0;
        for (int y = scale; y < 6 * scale; ++y)
            for (int x = scale; x < 24 * scale; ++x)
                lit += near(first.pixel(x, y), 255) ? 1 : 0;
        QVERIFY2(lit > 6 * scale * scale, qPrintable(QString::number(lit)));
    }
};

QTEST_MAIN(FakeGrabberTest)
#include "tst_fakegrabber.moc"
