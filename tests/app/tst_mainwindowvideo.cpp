/*
 * Drives a real MainWindow through child widgets found by type or object name, and checks what a
 * user would see. One test feeds a frame to the video panel, answers the file dialog and reads the
 * status bar; the other measures the device box of a shown window.
 */
#include "appsetup.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "testwait.h"
#include "videowidget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

// What the main window shows of its video panel: manual screenshot outcomes and a readable
// device box.
class TestMainWindowVideo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void manualScreenshotOutcome_data();
    void manualScreenshotOutcome();
    void deviceBoxIsReadable();
};

// Every window starts as on first use; a closing window saves its layout.
void TestMainWindowVideo::init()
{
    // Qt Test calls init() before each data row too, so both screenshot rows start with empty
    // settings.
    QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
}

void TestMainWindowVideo::manualScreenshotOutcome_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("saved") << "shot.png"
                           << "Screenshot saved: %1";
    // Nothing creates "missing" inside the temporary folder, so opening the file fails with the
    // system's own error text.
    QTest::newRow("folder missing")
            << "missing/shot.png"
            << "Failed to save screenshot to %1: Cannot open device for writing: No such file or "
               "directory";
}

void TestMainWindowVideo::manualScreenshotOutcome()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(name);
    MainWindow w;
    auto *video = w.findChild<VideoWidget *>();
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    video->onNewFrame(frame);
    // Must be in place before click(), which emits its signal synchronously.
    ModalDriver driver([&path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        // QFileDialog makes accept() protected; through QDialog it is public, and virtual dispatch
        // still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
    video->findChild<QPushButton *>("screenshotButton")->click();
    QVERIFY(driver.answered());
    QCOMPARE(w.statusBar()->currentMessage(), message.arg(path));
}

// At the default window size the device box shows a whole device path beside its buttons.
void TestMainWindowVideo::deviceBoxIsReadable()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1200, 750));
    auto *combo = w.findChild<VideoWidget *>()->findChild<QComboBox *>("deviceCombo");
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = combo->rect();
    // The edit field leaves out the arrow and frame, so its width is what remains for text.
    const QRect field = combo->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int needed = combo->fontMetrics().horizontalAdvance(QStringLiteral("/dev/video10"));

    QVERIFY2(field.width() >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(field.width()).arg(needed)));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setUpApplication(app);
    TestMainWindowVideo test;
    // qExec() returns the number of failed tests, so the exit code is 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindowvideo.moc"
