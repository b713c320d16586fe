/*
 * Checks the fullscreen video window from outside: its attributes, what it paints with and without
 * a frame, and what closes it. The painting cases do not show the window; they size it, set its
 * frame field directly and read pixels back from grab(). The closing cases show it, send input and
 * count the closed signal. Views on the stack get WA_DeleteOnClose cleared, while waysOut leaves
 * it set on a heap object to watch the deletion.
 */
#include "fullscreenvideoview.h"
#include "testwait.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

class TestFullscreenVideoView : public QObject
{
    Q_OBJECT

private slots:
    void windowProperties();
    void noSignal();
    void letterbox_data();
    void letterbox();
    void waysOut_data();
    void waysOut();
    void otherKeysStay();
};

void TestFullscreenVideoView::windowProperties()
{
    FullscreenVideoView view;
    QVERIFY(view.isWindow());
    QCOMPARE(view.windowTitle(), "tracewell - Video (Fullscreen)");
    QVERIFY(view.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(view.cursor().shape(), Qt::BlankCursor);
    QVERIFY(view.autoFillBackground());
    // Qt paints with the inactive group while another window has the focus, so black has to hold
    // there too.
    QCOMPARE(view.palette().color(QPalette::Inactive, QPalette::Window), QColor(Qt::black));
    view.setAttribute(Qt::WA_DeleteOnClose, false);
}

void TestFullscreenVideoView::noSignal()
{
    FullscreenVideoView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.resize(640, 360);
    const QImage shot = view.grab().toImage();
    QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(635, 355), QColor(Qt::black));
    // The grey text sits in the middle.
    int grey = 0;
    // The 140x40 box surrounds the centre (320, 180). Only exact matches add 1, so blended glyph
    // edges do not count, and a low threshold leaves room for different fonts.
    for (int y = 160; y < 200; ++y)
        for (int x = 250; x < 390; ++x)
            grey += shot.pixelColor(x, y) == QColor(68, 68, 68);
    QVERIFY2(grey > 20, qPrintable(QString::number(grey)));
}

void TestFullscreenVideoView::letterbox_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("picture");
    QTest::newRow("720p on 1440p fills")
            << QSize(2560, 1440) << QSize(1280, 720) << QRect(0, 0, 2560, 1440);
    // The smaller scale wins: min(1600 / 640, 900 / 480) = 1.875 gives 1200x900, and half of the
    // 400 columns left puts the picture at x = 200.
    QTest::newRow("4:3 on 16:9: bars left and right")
            << QSize(1600, 900) << QSize(640, 480) << QRect(200, 0, 1200, 900);
    QTest::newRow("16:9 on 4:3: bars above and below")
            << QSize(800, 600) << QSize(1920, 1080) << QRect(0, 75, 800, 450);
}

void TestFullscreenVideoView::letterbox()
{
    QFETCH(QSize, window);
    QFETCH(QSize, frame);
    QFETCH(QRect, picture);
    FullscreenVideoView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.resize(window);
    QImage image(frame, QImage::Format_RGB32);
    image.fill(QColor(0, 200, 0));
    view.frame = image;
    const QImage shot = view.grab().toImage();
    // Holds at a device pixel ratio of 1; the coordinates below rely on it.
    QCOMPARE(shot.size(), window);
    const QColor green(0, 200, 0);
    QCOMPARE(shot.pixelColor(picture.topLeft()), green);
    QCOMPARE(shot.pixelColor(picture.bottomRight()), green);
    // QRect::right() is the last column inside, 200 + 1200 - 1 = 1399, so 1400 is the bar's first.
    // Without side bars, left() - 1 would lie outside the image.
    if (picture.left() > 0) {
        QCOMPARE(shot.pixelColor(picture.left() - 1, picture.center().y()), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(picture.right() + 1, picture.center().y()), QColor(Qt::black));
    }
    if (picture.top() > 0) {
        QCOMPARE(shot.pixelColor(picture.center().x(), picture.top() - 1), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(picture.center().x(), picture.bottom() + 1), QColor(Qt::black));
    }
}

void TestFullscreenVideoView::waysOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("F11") << "f11";
    QTest::newRow("double click") << "double";
    QTest::newRow("right double click") << "rightdouble";
    QTest::newRow("window manager") << "close";
}

// Every way out emits closed once and deletes the window.
void TestFullscreenVideoView::waysOut()
{
    QFETCH(QString, way);
    // The view deletes itself, so a QPointer is needed: it turns null at that moment instead of
    // dangling.
    QPointer<FullscreenVideoView> view = new FullscreenVideoView;
    QSignalSpy closed(view.data(), &FullscreenVideoView::closed);
    view->showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    if (way == "esc")
        QTest::keyClick(view, Qt::Key_Escape);
    else if (way == "f11")
        QTest::keyClick(view, Qt::Key_F11);
    else if (way == "double")
        QTest::mouseDClick(view, Qt::LeftButton);
    else if (way == "rightdouble")
        QTest::mouseDClick(view, Qt::RightButton);
    else
        view->close();
    // Counted at once because the input is delivered synchronously; the deletion is waited for
    // because Qt defers it to the event loop.
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), testWaitMs);
}

void TestFullscreenVideoView::otherKeysStay()
{
    FullscreenVideoView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy closed(&view, &FullscreenVideoView::closed);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::keyClick(&view, Qt::Key_Space);
    QTest::keyClick(&view, Qt::Key_Q);
    QTest::keyClick(&view, Qt::Key_F10);
    QCOMPARE(closed.count(), 0);
    QVERIFY(view.isVisible());
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestFullscreenVideoView)
#include "tst_fullscreenvideoview.moc"
