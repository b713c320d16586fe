/*
 * Exercises the video panel from outside, through its buttons, status text and rendered pixels,
 * with a fake V4L2 device behind it. Pictures arrive in two ways: streamed by the fake through the
 * capture worker, or handed straight to onNewFrame() when a case needs an exact colour or size.
 * Each case builds its own Panel, and the fake's counters show whether the device was opened,
 * streamed from and released. The fake's state is shared by the process, so init() resets it,
 * together with the settings and leftover fullscreen views, before every case. Results that cross
 * from the worker thread or wait for deferred deletion are polled up to testWaitMs.
 */
#include "fakev4l2.h"
#include "fullscreenvideoview.h"
#include "modaldriver.h"
#include "testwait.h"
#include "v4l2worker.h"
#include "videowidget.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/videodev2.h>

namespace {

// The colour expected wherever no picture is painted. Comparing a pixel with it tells an empty
// area or a border from a picture without knowing what the picture holds.
const QColor background(16, 16, 16);

// Offers a single pixel format by zeroing the other two entries, so the capture has no other one
// to choose. Cases that need a running capture without any picture pass 0 as fps.
FakeV4l2Config streaming(uint32_t format = V4L2_PIX_FMT_YUYV, int fps = 60)
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = format;
    config.formats[1] = config.formats[2] = 0;
    config.width = 320;
    config.height = 240;
    config.fps = fps;
    return config;
}

bool addNode(const char *path, const FakeV4l2Config &config)
{
    return fakev4l2_add(path, &config) == 0;
}

// All three counters have to be zero: a closed handle alone would not reveal a buffer still mapped
// or a stream still on.
bool released(const char *device)
{
    const FakeV4l2Stats stats = fakev4l2_stats(device);
    return stats.openHandles == 0 && stats.mappedBuffers == 0 && stats.streaming == 0;
}

// RGB32 is also the format manualScreenshot() converts the saved file to, which lets it compare
// the two images as a whole.
QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Fullscreen views are windows of their own, so they are searched among the application's
// top-level widgets. A view that has been closed but not yet destroyed is still listed; cases that
// expect none therefore wait for the count to reach 0.
QList<FullscreenVideoView *> fullscreenViews()
{
    QList<FullscreenVideoView *> views;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *view = qobject_cast<FullscreenVideoView *>(widget))
            views << view;
    }
    return views;
}

// The panel with handles on its controls.
struct Panel
{
    Panel()
    {
        // The pixel positions used throughout rely on this size: the picture area starts at y = 55
        // and is 480x270, exactly 16:9. A case that resizes the panel needs positions of its own.
        widget.resize(480, 325);
        // The controls are found by object name, so these strings have to match the names the
        // panel sets; findChild() returns null for a name it does not find.
        combo = widget.findChild<QComboBox *>("deviceCombo");
        startStop = widget.findChild<QPushButton *>("startStopButton");
        freeze = widget.findChild<QPushButton *>("freezeButton");
        screenshot = widget.findChild<QPushButton *>("screenshotButton");
        fullscreen = widget.findChild<QPushButton *>("fullscreenButton");
        refresh = widget.findChild<QPushButton *>("refreshButton");
        status = widget.findChild<QLabel *>("statusLabel");
    }

    QStringList devices() const
    {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }

    // grab() renders the widget even when it was not shown, so most cases need no window on the
    // screen.
    QImage shot() { return widget.grab().toImage(); }

    VideoWidget widget;
    QComboBox *combo = nullptr;
    QPushButton *startStop = nullptr;
    QPushButton *freeze = nullptr;
    QPushButton *screenshot = nullptr;
    QPushButton *fullscreen = nullptr;
    QPushButton *refresh = nullptr;
    QLabel *status = nullptr;
};

} // namespace

// The cases do not build on each other: what one leaves in the fake, in the settings or on the
// screen is removed by init() before the next.
class TestVideoWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void layout();
    void deviceList();
    void startWithoutDevice();
    void captureStates();
    void failedStart();
    void unplugWhileStreaming();
    void painting_data();
    void painting();
    void resizeRescales();
    void freeze();
    void clear();
    void clearWhileFrozen_data();
    void clearWhileFrozen();
    void controlsNeedAPicture();
    void manualScreenshot();
    void screenshotFolderOutlivesThePanel();
    void screenshotWithoutFrame();
    void fullscreen_data();
    void fullscreen();
    void fullscreenFollowsFramesAndFreeze();
    void stopClosesFullscreen();
    void busyPanelDropsFrames();
    void shutdownTwice();
    void shutdownWhileStartIsPending_data();
    void shutdownWhileStartIsPending();

private:
    // A member, because the folder has to exist for all cases; it is deleted with the test object.
    QTemporaryDir pictures;
};

void TestVideoWidget::initTestCase()
{
    QVERIFY2(fakev4l2_active(), "the fake V4L2 device is not preloaded");
    // The user's pictures folder, in the test's private configuration.
    QVERIFY(pictures.isValid());
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(QDir().mkpath(config));
    QFile userDirs(config + "/user-dirs.dirs");
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_PICTURES_DIR=\"" + pictures.path().toUtf8() + "\"\n");
    // Closing flushes the entry to disk, which has to happen before QStandardPaths reads the file
    // in the next check.
    userDirs.close();
    // Confirms that Qt picked the entry up. manualScreenshot() expects its first proposed file in
    // this folder.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures.path());
}

void TestVideoWidget::init()
{
    fakev4l2_reset();
    // The panel keeps its dialogs' folders in the settings store: each case starts with none.
    QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
    // A case that failed halfway may leave a view behind, which would spoil the counts of later
    // cases. The loop runs over a separate list, so deleting the views does not disturb it.
    for (FullscreenVideoView *view : fullscreenViews())
        delete view;
}

void TestVideoWidget::layout()
{
    Panel panel;
    QCOMPARE(panel.widget.minimumHeight(), 140);
    QCOMPARE(panel.status->text(), "No device started");
    QCOMPARE(panel.startStop->text(), QString::fromUtf8("\u25B6"));
    QCOMPARE(panel.freeze->text(), QString::fromUtf8("\u275A\u275A"));
    QVERIFY(panel.freeze->isCheckable());
    QCOMPARE(panel.startStop->size(), QSize(32, 28));
    // Compared with a plain button's font instead of a fixed size, since the default font depends
    // on the system.
    QCOMPARE(panel.startStop->font().pointSizeF(), QPushButton().font().pointSizeF() + 1);
    const QImage shot = panel.shot();
    // The lower left corner of the picture area, away from the controls at the top and the text in
    // the middle.
    QCOMPARE(shot.pixelColor(10, 300), background);
}

void TestVideoWidget::deviceList()
{
    FakeV4l2Config config = streaming();
    // Added out of order and with one node that is not a video node. The list leaves vbi0 out and
    // sorts the rest as text, so video10 comes before video2.
    for (const char *path : {"/dev/video2", "/dev/video0", "/dev/video10", "/dev/vbi0"})
        QCOMPARE(fakev4l2_add(path, &config), 0);
    Panel panel;
    QCOMPARE(panel.devices(), (QStringList{"/dev/video0", "/dev/video10", "/dev/video2"}));
    QCOMPARE(panel.combo->currentText(), "/dev/video0");

    // The selection has to be kept by name, not by position: video2 is at index 2 now and moves to
    // index 3 once video1 is listed.
    panel.combo->setCurrentText("/dev/video2");
    QCOMPARE(fakev4l2_add("/dev/video1", &config), 0);
    panel.refresh->click();
    QCOMPARE(panel.devices(),
             (QStringList{"/dev/video0", "/dev/video1", "/dev/video10", "/dev/video2"}));
    QCOMPARE(panel.combo->currentText(), "/dev/video2");

    // The selected node gone: the first entry is current.
    fakev4l2_reset();
    // Added in reverse, so video4 becomes current because it sorts first and not because it was
    // added first.
    QCOMPARE(fakev4l2_add("/dev/video5", &config), 0);
    QCOMPARE(fakev4l2_add("/dev/video4", &config), 0);
    panel.widget.refreshDeviceList();
    QCOMPARE(panel.devices(), (QStringList{"/dev/video4", "/dev/video5"}));
    QCOMPARE(panel.combo->currentText(), "/dev/video4");
}

void TestVideoWidget::startWithoutDevice()
{
    FakeV4l2Config config = streaming();
    QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);
    fakev4l2_reset();
    Panel panel;
    QCOMPARE(panel.combo->count(), 0);
    QCOMPARE(panel.combo->placeholderText(), "No video device found");
    // The button is disabled, and click() on a disabled button does nothing. The wait after it
    // gives a start that slipped through time to change the status.
    panel.startStop->click();
    QTest::qWait(200);
    QCOMPARE(panel.status->text(), "No device started");
    QVERIFY(!panel.startStop->isEnabled());
    QCOMPARE(panel.startStop->toolTip(),
             QString::fromUtf8(
                     "Start capture: no video device found; connect a grabber and press \u21BB"));
    // A grabber plugged in and found by the refresh: the button is ready.
    QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);
    panel.refresh->click();
    QVERIFY(panel.startStop->isEnabled());
    QCOMPARE(panel.startStop->toolTip(), "Start capture");
}

void TestVideoWidget::captureStates()
{
    // At 0 frames/s the capture runs but delivers nothing, which holds the panel in its waiting
    // state for as long as the case needs it.
    QVERIFY(addNode("/dev/video0", streaming(V4L2_PIX_FMT_NV12, 0)));
    Panel panel;
    panel.widget.show();
    QCOMPARE(panel.shot().pixelColor(10, 300), background);
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(
            panel.status->text(), QString::fromUtf8("/dev/video0  320\u00D7240  NV12"), testWaitMs);
    QCOMPARE(panel.startStop->text(), QString::fromUtf8("\u25A0"));
    QCOMPARE(panel.startStop->toolTip(), "Stop capture");

    // No frame yet: the waiting text, not "No signal". The two differ in width.
    Panel idle;
    // Distance between the leftmost and rightmost pixels that differ from the background. The scan
    // starts at y = 85 to stay below the control rows. Text from x = 150 to x = 330 gives 180; a
    // 480 pixel wide shot with no text gives -480, since left and right keep their starting
    // values.
    auto textWidth = [](const QImage &shot) {
        int left = shot.width(), right = 0;
        for (int y = 85; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) != QColor(16, 16, 16)) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
        return right - left;
    };
    const int waiting = textWidth(panel.shot());
    const int noSignal = textWidth(idle.shot());
    // The margin of 10 pixels keeps a small rendering difference from passing as a different text.
    QVERIFY2(waiting > noSignal + 10,
             qPrintable(QStringLiteral("%1 %2").arg(waiting).arg(noSignal)));

    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(), "Stopped", testWaitMs);
    QCOMPARE(panel.startStop->text(), QString::fromUtf8("\u25B6"));
    QCOMPARE(panel.startStop->toolTip(), "Start capture");
    // The worker closes the node after the capture loop has said it stopped.
    QTRY_VERIFY_WITH_TIMEOUT(released("/dev/video0"), testWaitMs);

    // With frames: the picture shows and stays after the stop.
    fakev4l2_reset();
    QVERIFY(addNode("/dev/video0", streaming(V4L2_PIX_FMT_YUYV, 60)));
    panel.startStop->click();
    // Two steps: the device has handed out frames, and then one has made its way through the
    // worker to the painted panel. If the case fails, the line tells which half is at fault.
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").framesDelivered >= 3, testWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(panel.shot().pixelColor(240, 200) != background, testWaitMs);
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(), "Stopped", testWaitMs);
    // The stop leaves the last picture in place, so the pixel must not have gone back to the
    // background.
    QVERIFY(panel.shot().pixelColor(240, 200) != background);
}

void TestVideoWidget::failedStart()
{
    FakeV4l2Config config = streaming();
    config.openErrno = EACCES;
    QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);
    Panel panel;
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(
            panel.status->text(), "Error: Cannot open /dev/video0: Permission denied", testWaitMs);
    QCOMPARE(panel.startStop->toolTip(), "Start capture");
    // The failed start may be followed by further signals from the worker. The wait gives them
    // time to arrive, and the check after it shows that none has replaced the error.
    QTest::qWait(200);
    QCOMPARE(panel.status->text(), "Error: Cannot open /dev/video0: Permission denied");
    // Start again works once the node opens.
    config.openErrno = 0;
    // Adding the same path again hands the fake the changed configuration. The same panel then has
    // to start, so the earlier failure must not have left it stuck.
    QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.startStop->toolTip(), "Stop capture", testWaitMs);
}

void TestVideoWidget::unplugWhileStreaming()
{
    QVERIFY(addNode("/dev/video0", streaming()));
    Panel panel;
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.startStop->toolTip(), "Stop capture", testWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").framesDelivered >= 2, testWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(panel.shot().pixelColor(240, 200) != background, testWaitMs);
    // The fullscreen view closes when the stop that follows the error has arrived.
    panel.fullscreen->click();
    // value(0) gives null for an empty list, which the next line reports as a failure. The
    // QPointer turns null by itself when the view is destroyed.
    QPointer<FullscreenVideoView> view = fullscreenViews().value(0);
    QVERIFY(view);
    fakev4l2_vanish("/dev/video0");
    // Once the view is gone the stop has been handled, so the status and the tool tip are compared
    // without waiting. The error has to survive that stop; "Stopped" in its place would hide the
    // cause.
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), testWaitMs);
    QCOMPARE(panel.status->text(), "Error: VIDIOC_DQBUF failed: No such device");
    QCOMPARE(panel.startStop->toolTip(), "Start capture");
    // The last picture stays, marked in the corner as no longer live.
    auto markPixels = [&panel] {
        // Counts the pixels of the mark's exact colour in the upper left corner of the picture, x
        // 4 to 99 and y 59 to 79. Smoothed edges of the mark have other colours and are not
        // counted, hence a threshold instead of a fixed number.
        const QImage shot = panel.shot();
        int marked = 0;
        for (int y = 59; y < 80; ++y)
            for (int x = 4; x < 100; ++x)
                marked += shot.pixelColor(x, y) == QColor(224, 108, 117);
        return marked;
    };
    QVERIFY(panel.shot().pixelColor(240, 200) != background);
    QVERIFY(markPixels() > 10);
    // The vanished node stays open until the next start releases it; plugged in again, it streams.
    QCOMPARE(fakev4l2_stats("/dev/video0").openHandles, 1);
    // Remembered because the delivered frames alone could still be those of the stream that broke
    // off.
    const int streamsBefore = fakev4l2_stats("/dev/video0").streamOnCalls;
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.startStop->toolTip(), "Stop capture", testWaitMs);
    QCOMPARE(markPixels(), 0);
    // Frames of the new stream: the fake counts them from its stream-on.
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").streamOnCalls > streamsBefore
                                     && fakev4l2_stats("/dev/video0").framesDelivered >= 3,
                             testWaitMs);
    // One handle, not two: the start closed the old one before or while it opened the node again.
    QCOMPARE(fakev4l2_stats("/dev/video0").openHandles, 1);
}

// Each row gives the panel size, the frame size and the rectangle the picture should fill. The
// area is the panel without its top 55 rows; the frame is scaled to fit it with its proportions
// kept and then centred.
void TestVideoWidget::painting_data()
{
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("picture");
    QTest::newRow("1080p in 480x325 fills the area")
            << QSize(480, 325) << QSize(1920, 1080) << QRect(0, 55, 480, 270);
    // The area is 400x345. At full width the height is 400 * 1080 / 1920 = 225, which leaves 120
    // rows, 60 of them above: 55 + 60 = 115.
    QTest::newRow("1080p in 400x400")
            << QSize(400, 400) << QSize(1920, 1080) << QRect(0, 115, 400, 225);
    // Here the height limits the size: the area is 600x300, so a 4:3 picture is 400 wide and has
    // (600 - 400) / 2 = 100 columns on either side.
    QTest::newRow("4:3 in a wide panel")
            << QSize(600, 355) << QSize(640, 480) << QRect(100, 55, 400, 300);
    QTest::newRow("odd leftover truncates")
            << QSize(401, 300) << QSize(100, 100) << QRect(78, 55, 245, 245);
}

void TestVideoWidget::painting()
{
    QFETCH(QSize, panel);
    QFETCH(QSize, frame);
    QFETCH(QRect, picture);
    Panel p;
    p.widget.resize(panel);
    const QColor red(220, 0, 0);
    p.widget.onNewFrame(solid(frame, red));
    const QImage shot = p.shot();
    // Positions in the shot are used as panel coordinates below, so the shot must have exactly the
    // panel's size.
    QCOMPARE(shot.size(), panel);
    // The control rows reach a little into the area's top; they are drawn over the painting.
    const int clearOfControls = 80;
    // QRect's right() and bottom() are the last column and row inside the rectangle. For
    // QRect(100, 55, 400, 300) right() is 499, so column 499 has to be red and column 500
    // background.
    const QPoint centre = picture.center();
    QCOMPARE(shot.pixelColor(picture.left(), centre.y()), red);
    QCOMPARE(shot.pixelColor(picture.right(), centre.y()), red);
    QCOMPARE(shot.pixelColor(centre.x(), picture.bottom()), red);
    QCOMPARE(shot.pixelColor(picture.bottomLeft()), red);
    QCOMPARE(shot.pixelColor(picture.bottomRight()), red);
    // A picture that starts at column 0 has no border beside it, and the pixels tested here would
    // lie outside the shot.
    if (picture.left() > 0) {
        QCOMPARE(shot.pixelColor(picture.left() - 1, centre.y()), background);
        QCOMPARE(shot.pixelColor(picture.right() + 1, centre.y()), background);
    }
    // True only for the row whose picture starts at 115. The others start at 55, where the
    // controls may cover the edge.
    if (picture.top() > clearOfControls) {
        QCOMPARE(shot.pixelColor(centre.x(), picture.top()), red);
        QCOMPARE(shot.pixelColor(centre.x(), picture.top() - 1), background);
    }
    // Skipped when the picture reaches the panel's last row, as in the first row of data: 55 + 270
    // - 1 = 324 in a panel 325 high.
    if (picture.bottom() < panel.height() - 1)
        QCOMPARE(shot.pixelColor(centre.x(), picture.bottom() + 1), background);
}

void TestVideoWidget::resizeRescales()
{
    Panel p;
    p.widget.resize(480, 325);
    const QColor red(220, 0, 0);
    p.widget.onNewFrame(solid(QSize(1920, 1080), red));
    // No frame follows the resize, so the panel has to scale the one it holds again. The expected
    // picture is 400x225 starting at y = 115, which makes rows 115 to 339 red and leaves rows 114
    // and 340 as background.
    p.widget.resize(400, 400);
    const QImage shot = p.shot();
    QCOMPARE(shot.pixelColor(0, 115), red);
    QCOMPARE(shot.pixelColor(399, 339), red);
    QCOMPARE(shot.pixelColor(200, 114), background);
    QCOMPARE(shot.pixelColor(200, 340), background);
}

void TestVideoWidget::freeze()
{
    Panel p;
    const QColor red(220, 0, 0), blue(0, 0, 220);
    p.widget.onNewFrame(solid(QSize(1920, 1080), red));
    // Counts the pixels of the freeze mark's exact colour in the upper right corner of the
    // picture. The mark for a lost device is looked for in the upper left one.
    auto yellowInCorner = [&p] {
        const QImage shot = p.shot();
        int yellow = 0;
        for (int y = 59; y < 80; ++y)
            for (int x = 380; x < 476; ++x)
                yellow += shot.pixelColor(x, y) == QColor(255, 204, 0);
        return yellow;
    };
    QCOMPARE(yellowInCorner(), 0);

    p.freeze->click();
    QVERIFY(p.freeze->isChecked());
    QCOMPARE(p.freeze->text(), QString::fromUtf8("\u25B6"));
    QCOMPARE(p.freeze->toolTip(), "Resume live view");
    QVERIFY(yellowInCorner() > 10);
    // Arrives while the picture is frozen and must be neither shown nor kept: after the release
    // below the picture is still red, and only the next blue frame replaces it.
    p.widget.onNewFrame(solid(QSize(1920, 1080), blue));
    QCOMPARE(p.shot().pixelColor(10, 300), red);

    p.freeze->click();
    QCOMPARE(p.freeze->text(), QString::fromUtf8("\u275A\u275A"));
    QCOMPARE(p.freeze->toolTip(), "Freeze");
    QCOMPARE(yellowInCorner(), 0);
    QCOMPARE(p.shot().pixelColor(10, 300), red);
    p.widget.onNewFrame(solid(QSize(1920, 1080), blue));
    QCOMPARE(p.shot().pixelColor(10, 300), blue);
}

void TestVideoWidget::clear()
{
    Panel p;
    p.widget.onNewFrame(solid(QSize(1920, 1080), Qt::red));
    QCOMPARE(p.shot().pixelColor(10, 300), QColor(Qt::red));
    p.widget.clearFrame();
    QCOMPARE(p.shot().pixelColor(10, 300), background);
    // The opposite corner of the picture area, so that a clear of only part of it would be
    // noticed.
    QCOMPARE(p.shot().pixelColor(470, 70), background);
}

void TestVideoWidget::clearWhileFrozen_data()
{
    QTest::addColumn<bool>("capturing");
    QTest::newRow("still picture") << false;
    QTest::newRow("live stream") << true;
}

// A clear (firmware or toolbar) leaves a frozen picture alone; resuming carries it out, and a
// live stream then shows its next frame.
void TestVideoWidget::clearWhileFrozen()
{
    QFETCH(bool, capturing);
    Panel p;
    if (capturing) {
        QVERIFY(addNode("/dev/video0", streaming(V4L2_PIX_FMT_YUYV, 60)));
        // The panel was built before the node was added and lists it only after a refresh.
        p.widget.refreshDeviceList();
        p.startStop->click();
        QTRY_VERIFY_WITH_TIMEOUT(p.shot().pixelColor(240, 200) != background, testWaitMs);
    } else {
        p.widget.onNewFrame(solid(QSize(1920, 1080), Qt::red));
    }
    p.freeze->click();
    // The whole panel is kept for comparison, so the freeze mark and the buttons have to stay as
    // they are too, not just the picture.
    const QImage frozenShot = p.shot();
    const QColor frozenColour = frozenShot.pixelColor(240, 200);
    QVERIFY(frozenColour != background);
    p.widget.clearFrame();
    // Repeated, because a second clear must not break through the freeze either. The wait that
    // follows also gives a live stream time to deliver frames that must stay hidden.
    p.widget.clearFrame();
    QTest::qWait(100);
    QVERIFY(p.freeze->isChecked());
    QCOMPARE(p.shot(), frozenShot);
    QVERIFY(p.screenshot->isEnabled());

    p.freeze->click();
    // Resuming carries out the clear that was held back. With a stream running the next frame
    // fills the area again, so the check polls; the still picture has no successor and the area is
    // empty at once.
    if (capturing) {
        QTRY_VERIFY_WITH_TIMEOUT(p.shot().pixelColor(240, 200) != background, testWaitMs);
        // The stream has to be stopped before the last part, or one of its frames could repaint
        // the area right after the clear.
        p.startStop->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), "Stopped", testWaitMs);
    } else {
        QCOMPARE(p.shot().pixelColor(240, 200), background);
        QVERIFY(!p.screenshot->isEnabled());
    }
    // Unfrozen, a clear takes the picture at once, as it always did.
    p.widget.onNewFrame(solid(QSize(1920, 1080), Qt::blue));
    p.widget.clearFrame();
    QCOMPARE(p.shot().pixelColor(240, 200), background);
}

// Freeze, screenshot, record and fullscreen act on a picture: without one they are disabled and
// say why; the ones that end something stay usable while that runs.
void TestVideoWidget::controlsNeedAPicture()
{
    Panel p;
    auto *record = p.widget.findChild<QPushButton *>("recordButton");
    // Paired with the tool tips below by index, so both lists have to keep the same order.
    const QList<QPushButton *> needPicture{p.freeze, p.screenshot, record, p.fullscreen};
    const QStringList tips{"Freeze: no picture to freeze yet",
                           "Screenshot: no picture to save yet",
                           "Record the live preview to an MP4 file (requires ffmpeg): no picture "
                           "to record yet",
                           "Show video fullscreen (Esc or double-click to exit): no picture yet"};
    for (int i = 0; i < needPicture.size(); ++i) {
        QVERIFY2(!needPicture[i]->isEnabled(), qPrintable(needPicture[i]->objectName()));
        QCOMPARE(needPicture[i]->toolTip(), tips[i]);
    }
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::green));
    for (QPushButton *button : needPicture)
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QCOMPARE(p.freeze->toolTip(), "Freeze");
    QCOMPARE(p.screenshot->toolTip(), "Screenshot");
    QCOMPARE(p.fullscreen->toolTip(), "Show video fullscreen (Esc or double-click to exit)");

    // The fullscreen view open and the picture cleared: the view can still be closed.
    p.fullscreen->click();
    QCOMPARE(fullscreenViews().size(), 1);
    p.widget.clearFrame();
    // With the picture gone the screenshot is disabled, while the fullscreen button stays enabled
    // because it is also the way to close the open view.
    QVERIFY(!p.screenshot->isEnabled());
    QVERIFY(p.fullscreen->isEnabled());
    p.fullscreen->click();
    QTRY_COMPARE_WITH_TIMEOUT(fullscreenViews().size(), 0, testWaitMs);
    // Now there is neither a picture nor an open view, so nothing is left for the button to do.
    QVERIFY(!p.fullscreen->isEnabled());

    // Frozen, then a new start clears the picture: the freeze can still be released.
    QVERIFY(addNode("/dev/video0", streaming(V4L2_PIX_FMT_NV12, 0)));
    // Lists the node that was added after the panel was built; without it there would be nothing
    // to start.
    p.widget.refreshDeviceList();
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::green));
    p.freeze->click();
    p.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(p.startStop->toolTip(), "Stop capture", testWaitMs);
    // The start has cleared the picture, and at 0 frames/s no new one follows. That makes it
    // possible to look at a capture that is frozen and has no picture.
    QVERIFY(!p.screenshot->isEnabled());
    QVERIFY(p.freeze->isEnabled());
    p.freeze->click();
    // The button was enabled only to end the freeze. Once that is done, the missing picture
    // disables it.
    QVERIFY(!p.freeze->isEnabled());
    QCOMPARE(p.freeze->toolTip(), "Freeze: no picture to freeze yet");
    p.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), "Stopped", testWaitMs);
}

void TestVideoWidget::manualScreenshot()
{
    QTemporaryDir first, second;
    QVERIFY(first.isValid() && second.isValid());
    Panel p;
    // Counts the changes of folder. The count goes 1, 1, 2, 3, 4 over the five saves below and
    // stays at 4 when the dialog is cancelled.
    QSignalSpy dirChanged(&p.widget, &VideoWidget::lastScreenshotDirChanged);
    const QImage frame = solid(QSize(64, 48), QColor(10, 120, 200));
    p.widget.onNewFrame(frame);

    // Presses the screenshot button, answers the file dialog with the given path and returns the
    // path the dialog proposed. The click returns only when the modal dialog has closed, so the
    // driver that answers it has to exist before the click.
    auto save = [&p](const QString &path) {
        QString proposed;
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), "Save screenshot");
            QCOMPARE(dialog->nameFilters(),
                     (QStringList{"PNG Image (*.png)", "JPEG Image (*.jpg *.jpeg)"}));
            // Directory and file name are read separately, and only the part after the last slash
            // of the selected file is used.
            proposed = dialog->directory().absolutePath() + "/"
                       + dialog->selectedFiles().value(0).section('/', -1);
            // Typed as a person would; the dialog's own selection may still be settling.
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(path);
            // Called through QDialog because accept() is protected in QFileDialog. It is virtual,
            // so the file dialog's own handling still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
        p.screenshot->click();
        return proposed;
    };

    QSignalSpy results(&p.widget, &VideoWidget::manualScreenshotResult);
    const QString proposed = save(first.filePath("one.png"));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.first().at(0).toBool(), true);
    QCOMPARE(results.first().at(1).toString(), "Screenshot saved: " + first.filePath("one.png"));
    // The name carries eight digits, an underscore and six more. The folder is escaped because a
    // path may contain characters with a meaning in a regular expression.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(pictures.path())
                                + "/tracewell_\\d{8}_\\d{6}\\.png$")
                     .match(proposed)
                     .hasMatch(),
             qPrintable(proposed));
    // PNG keeps every pixel, so the file read back has to equal the frame. The conversion only
    // evens out the storage format, which the reader chooses for itself.
    QCOMPARE(QImage(first.filePath("one.png")).convertToFormat(QImage::Format_RGB32), frame);
    QCOMPARE(dirChanged.count(), 1);
    QCOMPARE(dirChanged.first().first().toString(), first.path());

    const QString again = save(first.filePath("two.jpg"));
    // The second dialog opens in the folder of the first save and no longer in the pictures
    // folder.
    QVERIFY(again.startsWith(first.path() + "/tracewell_"));
    QFile jpeg(first.filePath("two.jpg"));
    QVERIFY(jpeg.open(QIODevice::ReadOnly));
    // Every JPEG file starts with these two bytes, which shows that the suffix decided the format.
    // The pixels are not compared, since JPEG changes them slightly.
    QCOMPARE(jpeg.read(2), QByteArray("\xFF\xD8"));
    // Saved into the same folder as before, so there is no change to announce.
    QCOMPARE(dirChanged.count(), 1);

    save(second.filePath("three.png"));
    QVERIFY(QFileInfo::exists(second.filePath("three.png")));
    QCOMPARE(dirChanged.count(), 2);
    QCOMPARE(dirChanged.last().first().toString(), second.path());

    // A failed save says why.
    results.clear();
    save(second.filePath("missing/four.png"));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.first().at(0).toBool(), false);
    QCOMPARE(results.first().at(1).toString(),
             "Failed to save screenshot to " + second.filePath("missing/four.png")
                     + ": Cannot open device for writing: No such file or directory");
    // The folder is taken over even when the save fails. This one moved it to "missing", and the
    // next save, which fails for its format, moves it back to the second folder and brings the
    // count to 4.
    QCOMPARE(dirChanged.count(), 3);
    save(second.filePath("notes.txt"));
    QCOMPARE(results.last().at(1).toString(),
             "Failed to save screenshot to " + second.filePath("notes.txt")
                     + ": Unsupported image format");

    // A cancelled dialog saves nothing and keeps the folder.
    results.clear();
    ModalDriver cancel([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
    p.screenshot->click();
    // Shows that the dialog did open; without this check, no result would also fit a button that
    // did nothing.
    QVERIFY(cancel.answered());
    QCOMPARE(dirChanged.count(), 4);
    QCOMPARE(results.count(), 0);
}

// The panel keeps the folder of its last screenshot in the settings store itself: a panel made
// afterwards, as after a restart, proposes it without being told.
void TestVideoWidget::screenshotFolderOutlivesThePanel()
{
    QTemporaryDir chosen;
    QVERIFY(chosen.isValid());
    QString proposedFolder;
    // The first round saves into the chosen folder. The second builds a new panel, and the folder
    // its dialog opens in overwrites the first reading, so the check after the loop looks at the
    // second panel only.
    for (int panel = 0; panel < 2; ++panel) {
        Panel p;
        p.widget.onNewFrame(solid(QSize(16, 12), Qt::red));
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            proposedFolder = dialog->directory().absolutePath();
            // A new name each time: an existing one would be asked about first.
            dialog->findChild<QLineEdit *>("fileNameEdit")
                    ->setText(chosen.filePath(QStringLiteral("shot%1.png").arg(panel)));
            static_cast<QDialog *>(dialog)->accept();
        });
        p.screenshot->click();
        QVERIFY(driver.answered());
    }
    QCOMPARE(proposedFolder, chosen.path());
    QCOMPARE(QSettings("Brackwen", "Tracewell").value("screenshot/lastManualDir").toString(),
             chosen.path());
}

void TestVideoWidget::screenshotWithoutFrame()
{
    Panel p;
    ModalDriver driver([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); }, 300);
    // Without a frame the button is disabled and the click is ignored. The driver would reject a
    // dialog that opened all the same, and answered() would report it.
    p.screenshot->click();
    QTest::qWait(400);
    QVERIFY(!driver.answered());
}

void TestVideoWidget::fullscreen_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("fullscreen button") << "button";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("F11") << "f11";
    QTest::newRow("double click") << "double";
}

// Each way out closes the view, and the next press opens a new one.
void TestVideoWidget::fullscreen()
{
    // Selects how the view is closed; the steps before and after are the same for each row.
    QFETCH(QString, way);
    Panel p;
    p.widget.show();
    // The view's geometry is compared with the screen the panel is on, so the panel should really
    // be on display first.
    QVERIFY(QTest::qWaitForWindowExposed(&p.widget));
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::red));
    p.fullscreen->click();
    QCOMPARE(fullscreenViews().size(), 1);
    QPointer<FullscreenVideoView> view = fullscreenViews().first();
    QVERIFY(view->isFullScreen());
    QCOMPARE(view->geometry(), p.widget.screen()->geometry());
    // The view starts with the picture the panel already shows instead of waiting for the next
    // frame.
    QCOMPARE(view->frame.pixelColor(0, 0), QColor(Qt::red));
    if (way == "button")
        p.fullscreen->click();
    else if (way == "esc")
        QTest::keyClick(view, Qt::Key_Escape);
    else if (way == "f11")
        QTest::keyClick(view, Qt::Key_F11);
    else
        QTest::mouseDClick(view, Qt::LeftButton);
    // Null means that the view was destroyed. A view that was merely hidden would remain among the
    // top-level widgets and fail the count.
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), testWaitMs);
    QCOMPARE(fullscreenViews().size(), 0);

    p.widget.onNewFrame(solid(QSize(320, 240), Qt::green));
    p.fullscreen->click();
    QCOMPARE(fullscreenViews().size(), 1);
    QCOMPARE(fullscreenViews().first()->frame.size(), QSize(320, 240));
    p.fullscreen->click();
    QTRY_COMPARE_WITH_TIMEOUT(fullscreenViews().size(), 0, testWaitMs);
}

void TestVideoWidget::fullscreenFollowsFramesAndFreeze()
{
    Panel p;
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::red));
    p.fullscreen->click();
    FullscreenVideoView *view = fullscreenViews().value(0);
    QVERIFY(view);
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::green));
    QCOMPARE(view->frame.pixelColor(0, 0), QColor(Qt::green));
    p.freeze->click();
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::blue));
    // The freeze holds for the open view as well: the blue frame is ignored and green stays until
    // a frame arrives after the release.
    QCOMPARE(view->frame.pixelColor(0, 0), QColor(Qt::green));
    p.freeze->click();
    p.widget.onNewFrame(solid(QSize(320, 240), Qt::blue));
    QCOMPARE(view->frame.pixelColor(0, 0), QColor(Qt::blue));
    // Clearing the panel leaves the view's picture.
    p.widget.clearFrame();
    QCOMPARE(view->frame.pixelColor(0, 0), QColor(Qt::blue));
    // Shutting the panel down has to take the open view with it, even though it is a window of its
    // own.
    p.widget.shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(fullscreenViews().size(), 0, testWaitMs);
}

void TestVideoWidget::stopClosesFullscreen()
{
    QVERIFY(addNode("/dev/video0", streaming()));
    Panel p;
    p.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(p.startStop->toolTip(), "Stop capture", testWaitMs);
    // Fullscreen opens once there is a picture to show: the first frame may follow the start.
    QTRY_VERIFY_WITH_TIMEOUT(p.fullscreen->isEnabled(), testWaitMs);
    p.fullscreen->click();
    QPointer<FullscreenVideoView> view = fullscreenViews().value(0);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(!view->frame.isNull(), testWaitMs);
    // The view holds the frame in the capture's size, not in the size of the screen or the panel.
    QCOMPARE(view->frame.size(), QSize(320, 240));
    p.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), testWaitMs);
    // The view closes as part of handling the stop, so the status already has its final text and
    // needs no further wait.
    QCOMPARE(p.status->text(), "Stopped");
}

// While the GUI thread is blocked, frames are dropped at the capture loop instead of queued;
// afterwards the picture is live again.
void TestVideoWidget::busyPanelDropsFrames()
{
    // At 100 frames/s the 40 frames awaited below take about 0.4 seconds.
    QVERIFY(addNode("/dev/video0", streaming(V4L2_PIX_FMT_YUYV, 100)));
    Panel p;
    p.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").framesDelivered >= 3, testWaitMs);
    // Frames handed in from elsewhere leave the bound as it is: were they counted as taken, the
    // capture loop would queue that many more while the panel is blocked.
    for (int i = 0; i < 5; ++i)
        p.widget.onNewFrame(solid(QSize(32, 32), Qt::red));
    const quint64 dropped0 = p.widget.droppedFrames();
    const long long delivered0 = fakev4l2_stats("/dev/video0").framesDelivered;
    // The GUI thread blocks until the device has delivered 40 frames.
    QElapsedTimer blockClock;
    blockClock.start();
    // QThread::msleep() handles no events, unlike QTest::qWait(), so frames queued for the panel
    // stay unanswered, which is the situation being tested. The time limit ends the loop if the
    // device stops delivering.
    while (fakev4l2_stats("/dev/video0").framesDelivered - delivered0 < 40
           && blockClock.elapsed() < testWaitMs)
        QThread::msleep(10);
    // Read before the drop counter. A frame arriving between the two readings shifts the result by
    // one, which the check below allows for.
    const long long delivered = fakev4l2_stats("/dev/video0").framesDelivered;
    const long long blocked = delivered - delivered0;
    const long long dropped = (long long)(p.widget.droppedFrames() - dropped0);
    // All but the few in flight, one more for the frame between the two readings.
    QVERIFY2(blocked >= 40 && dropped >= blocked - V4l2Worker::maxFramesInFlight - 1,
             qPrintable(QStringLiteral("%1 of %2").arg(dropped).arg(blocked)));
    // Afterwards frames reach the panel again instead of all being dropped.
    const quint64 droppedAfter = p.widget.droppedFrames();
    // Delivered minus dropped is the number of frames passed on since the block ended: 25
    // delivered and 12 dropped make 13, which is enough.
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").framesDelivered - delivered
                                             - (long long)(p.widget.droppedFrames() - droppedAfter)
                                     >= 10,
                             testWaitMs);
}

void TestVideoWidget::shutdownTwice()
{
    QVERIFY(addNode("/dev/video0", streaming()));
    // On the heap, so that the panel can be destroyed at a chosen point, after it has been shut
    // down twice.
    auto *p = new Panel;
    p->startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").framesDelivered >= 2, testWaitMs);
    p->fullscreen->click();
    QElapsedTimer clock;
    clock.start();
    p->widget.shutdown();
    QVERIFY(clock.elapsed() < testWaitMs);
    // Checked without waiting: shutdown() may return only when the worker has closed, unmapped and
    // stopped everything.
    QVERIFY(released("/dev/video0"));
    QTRY_COMPARE_WITH_TIMEOUT(fullscreenViews().size(), 0, testWaitMs);
    const FakeV4l2Stats stats = fakev4l2_stats("/dev/video0");
    p->widget.shutdown();
    // The same number of stream-off calls as before, so the second shutdown did not stop the
    // device again.
    QCOMPARE(fakev4l2_stats("/dev/video0").streamOffCalls, stats.streamOffCalls);
    // After shutdown the buttons do nothing and late signals are harmless.
    p->startStop->click();
    QTest::qWait(100);
    QCOMPARE(fakev4l2_stats("/dev/video0").openHandles, 0);
    // The destructor has to cope with a panel that is already shut down.
    delete p;
}

// Two places where a start can be held up: in the open itself, or in the VIDIOC_QUERYBUF requests
// that precede the mapping of the buffers. A delay or request of 0 leaves that place at normal
// speed.
void TestVideoWidget::shutdownWhileStartIsPending_data()
{
    QTest::addColumn<unsigned long>("slowRequest");
    QTest::addColumn<int>("openDelayMs");
    QTest::newRow("while opening") << 0ul << 300;
    QTest::newRow("while mapping buffers") << (unsigned long)VIDIOC_QUERYBUF << 0;
}

// Shutdown right after pressing start (twice), while a start is still queued or in progress:
// the stop never runs beside a start, and nothing is left open, mapped or streaming.
void TestVideoWidget::shutdownWhileStartIsPending()
{
    QFETCH(unsigned long, slowRequest);
    QFETCH(int, openDelayMs);
    FakeV4l2Config config = streaming();
    config.openDelayMs = openDelayMs;
    config.slowRequest = slowRequest;
    config.slowMs = 60;
    QVERIFY(addNode("/dev/video0", config));
    {
        Panel p;
        p.startStop->click();
        p.startStop->click();
        // Long enough for the worker to begin the start and, in the first row, shorter than the
        // 300 ms the open takes, so the shutdown falls into the middle of it.
        QTest::qWait(100);
        p.widget.shutdown();
        QVERIFY(released("/dev/video0"));
    }
    {
        // Here the panel is destroyed right after the press, with no explicit shutdown and no
        // wait. Its destructor has to wait for the pending start and release the device just the
        // same.
        Panel p;
        p.startStop->click();
    }
    QVERIFY(released("/dev/video0"));
    // Covers both panels above: at no time were two calls on the node running at once, as they
    // would be if a stop were carried out beside an unfinished start.
    QCOMPARE(fakev4l2_stats("/dev/video0").overlappingCalls, 0);
}

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included at the end, after the definition.
QTEST_MAIN(TestVideoWidget)
#include "tst_videowidget.moc"
