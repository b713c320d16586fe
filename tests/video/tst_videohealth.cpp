/*
 * Drives the whole main window against a fake V4L2 camera to check the frame rate and drop count
 * in the status bar. One case registers a node streaming 30 frames/s, starts the capture through
 * the video panel's button, reads the label until it reports a rate, then stops and expects the
 * label to disappear.
 */
#include "appsetup.h"
#include "fakev4l2.h"
#include "mainwindow.h"
#include "testwait.h"
#include "videowidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

#include <linux/videodev2.h>

// The status bar's video figures while a stream runs: frames/s shown and frames dropped.
class tst_VideoHealth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        QVERIFY2(fakev4l2_active(), "the fake V4L2 device is not preloaded");
    }

    void framesPerSecondWhileVideoRuns()
    {
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
        FakeV4l2Config config;
        fakev4l2_default_config(&config);
        config.formats[0] = V4L2_PIX_FMT_YUYV;
        config.formats[1] = config.formats[2] = 0;
        config.width = 320;
        config.height = 240;
        config.fps = 30;
        // Added before the window is built, so that the panel's device list already holds the node
        // for index 0.
        QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);

        MainWindow w;
        w.show();
        auto *video = w.findChild<VideoWidget *>();
        auto *label = w.statusBar()->findChild<QLabel *>(QStringLiteral("healthLabel"));
        QVERIFY(video && label);
        video->findChild<QComboBox *>(QStringLiteral("deviceCombo"))->setCurrentIndex(0);
        auto *startStop = video->findChild<QPushButton *>(QStringLiteral("startStopButton"));
        startStop->click();

        // Not connected: the video figures alone. The fake streams 30 frames/s; a loaded machine
        // shows fewer, never many more.
        static const QRegularExpression form(QStringLiteral("^(\\d+) fps, (\\d+) dropped$"));
        // Set back to 0 by each poll whose text does not fit the form, so the wait ends on a real
        // reading: "30 fps, 0 dropped" gives 30.
        int fps = 0;
        QVERIFY(QTest::qWaitFor(
                [&] {
                    const QRegularExpressionMatch m = form.match(label->text());
                    fps = m.hasMatch() ? m.captured(1).toInt() : 0;
                    return label->isVisible() && fps > 0;
                },
                testWaitMs));
        QVERIFY2(fps <= 40, qPrintable(label->text()));

        startStop->click();
        // Hiding the label follows the stop with a delay, hence the wait.
        QVERIFY(QTest::qWaitFor([&] { return !label->isVisible(); }, testWaitMs));
        fakev4l2_reset();
    }
};

QTEST_MAIN(tst_VideoHealth)
#include "tst_videohealth.moc"
