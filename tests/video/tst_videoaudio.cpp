#include "alsafixture.h"
#include "audiothread.h"
#include "fakev4l2.h"
#include "testwait.h"
#include "videowidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/videodev2.h>

namespace {

const QString speakerOff = QString::fromUtf8("\U0001F508");
const QString speakerOn = QString::fromUtf8("\U0001F50A");

// The panel with handles on its audio controls.
struct Panel
{
    Panel()
    {
        combo = widget.findChild<QComboBox *>("audioDeviceCombo");
        refresh = widget.findChild<QPushButton *>("audioRefreshButton");
        button = widget.findChild<QPushButton *>("audioButton");
        status = widget.findChild<QLabel *>("statusLabel");
    }

    QStringList devices() const
    {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }

    QStringList alsaNames() const
    {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemData(i).toString();
        return items;
    }

    // A device the listing does not offer, as the user would find it in the box.
    void choose(const QString &device)
    {
        if (combo->findText(device) < 0)
            combo->addItem(device);
        combo->setCurrentText(device);
    }

    // Passthrough threads still alive; a stopped one is released with deleteLater.
    int liveThreads() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int live = 0;
        for (AudioThread *thread : widget.findChildren<AudioThread *>())
            live += thread->isRunning() ? 1 : 0;
        return live;
    }

    VideoWidget widget;
    QComboBox *combo = nullptr;
    QPushButton *refresh = nullptr;
    QPushButton *button = nullptr;
    QLabel *status = nullptr;
};

} // namespace

class TestVideoAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deviceList();
    void grabberCardFirst();
    void passthrough();
    void openError();
    void switchedOff_data();
    void switchedOff();

private:
    AlsaFixture alsa;
    QByteArray originalPath;
};

void TestVideoAudio::initTestCase()
{
    QVERIFY2(fakev4l2_active(), "the fake V4L2 device is not preloaded");
    QVERIFY(alsa.install());
    originalPath = qgetenv("PATH");
}

void TestVideoAudio::init()
{
    fakev4l2_reset();
    qputenv("PATH", QFile::encodeName(alsa.fakeArecordDir()) + ":" + originalPath);
    QVERIFY(alsa.removePlayed());
}

void TestVideoAudio::cleanup()
{
    qputenv("PATH", originalPath);
    qunsetenv("FAKE_ARECORD_LISTING");
}

void TestVideoAudio::deviceList()
{
    Panel p;
    QCOMPARE(p.button->text(), speakerOff);
    QVERIFY(p.button->isCheckable());
    QVERIFY(!p.button->isChecked());
    QCOMPARE(p.button->toolTip(),
             "Play the grabber's audio through the default output (requires ffmpeg/ffplay)");
    QCOMPARE(p.refresh->toolTip(), "Refresh audio device list");
    const QStringList names{
            "HDA Intel PCH: ALC892 Analog (hw:0,0)", "MS2109: USB Audio (hw:1,0)", "default"};
    QCOMPARE(p.devices(), names);
    QCOMPARE(p.alsaNames(), (QStringList{"hw:0,0", "hw:1,0", "default"}));
    QCOMPARE(p.combo->currentText(), names[0]);

    // A refresh keeps the selection while it is listed.
    p.combo->setCurrentIndex(1);
    p.refresh->click();
    QCOMPARE(p.devices(), names);
    QCOMPARE(p.combo->currentData().toString(), "hw:1,0");

    // The grabber unplugged: the first entry is selected.
    const QString listing = alsa.home.filePath("one-card.txt");
    QFile file(listing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("card 0: PCH [HDA Intel PCH], device 0: ALC892 Analog [ALC892 Analog]\n");
    file.close();
    qputenv("FAKE_ARECORD_LISTING", QFile::encodeName(listing));
    p.refresh->click();
    QCOMPARE(p.alsaNames(), (QStringList{"hw:0,0", "default"}));
    QCOMPARE(p.combo->currentData().toString(), "hw:0,0");

    // Without arecord only "default" is left, and it stays selected over a refresh.
    qputenv("PATH", QFile::encodeName(alsa.home.filePath("no-such-folder")));
    p.refresh->click();
    QCOMPARE(p.devices(), QStringList{"default"});
    p.refresh->click();
    QCOMPARE(p.combo->currentData().toString(), "default");
}

// The sound card on the selected grabber's USB device is offered first; what the user chose
// stays chosen when the grabber changes, a refresh runs or the capture starts.
void TestVideoAudio::grabberCardFirst()
{
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const QString usb = sys.path() + "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    QVERIFY(QDir().mkpath(usb + "/1-2:1.0"));
    QVERIFY(QDir().mkpath(usb + "/1-2:1.2"));
    QFile vendor(usb + "/idVendor");
    QVERIFY(vendor.open(QIODevice::WriteOnly));
    vendor.close();
    QVERIFY(QDir().mkpath(sys.path() + "/class/video4linux/video2"));
    QVERIFY(QDir().mkpath(sys.path() + "/class/sound/card1"));
    QVERIFY(QFile::link(usb + "/1-2:1.0", sys.path() + "/class/video4linux/video2/device"));
    QVERIFY(QFile::link(usb + "/1-2:1.2", sys.path() + "/class/sound/card1/device"));

    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = V4L2_PIX_FMT_YUYV;
    config.formats[1] = config.formats[2] = 0;
    config.width = 320;
    config.height = 240;
    QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);
    QCOMPARE(fakev4l2_add("/dev/video2", &config), 0);
    Panel p;
    auto *video = p.widget.findChild<QComboBox *>("deviceCombo");
    p.widget.setSysfsRoot(sys.path());
    QCOMPARE(video->currentText(), "/dev/video0");
    QCOMPARE(p.alsaNames(), (QStringList{"hw:0,0", "hw:1,0", "default"}));
    QCOMPARE(p.combo->currentData().toString(), "hw:0,0");

    // The grabber on video2 selected: its card comes first, the choice stays as it was.
    video->setCurrentText("/dev/video2");
    QCOMPARE(p.alsaNames(), (QStringList{"hw:1,0", "hw:0,0", "default"}));
    QCOMPARE(p.combo->currentData().toString(), "hw:0,0");

    // The user picks "default"; a refresh, a start of the capture and a change of grabber keep it.
    p.combo->setCurrentIndex(p.combo->findData("default"));
    p.refresh->click();
    auto *startStop = p.widget.findChild<QPushButton *>("startStopButton");
    startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(startStop->toolTip(), "Stop capture", testWaitMs);
    QCOMPARE(p.combo->currentData().toString(), "default");
    QCOMPARE(p.combo->currentText(), "default");
    startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(startStop->toolTip(), "Start capture", testWaitMs);
    video->setCurrentText("/dev/video0");
    QCOMPARE(p.alsaNames(), (QStringList{"hw:0,0", "hw:1,0", "default"}));
    QCOMPARE(p.combo->currentData().toString(), "default");

    // A panel whose first grabber has a sound card lists that card first.
    QTRY_COMPARE_WITH_TIMEOUT(fakev4l2_stats("/dev/video2").openHandles, 0, testWaitMs);
    fakev4l2_reset();
    QCOMPARE(fakev4l2_add("/dev/video2", &config), 0);
    Panel fresh;
    fresh.widget.setSysfsRoot(sys.path());
    QCOMPARE(fresh.alsaNames().value(0), "hw:1,0");
}

// The toggle plays the chosen device through the default output until it is pressed again; a
// change of the selection while it runs waits for the next start.
void TestVideoAudio::passthrough()
{
    const QByteArray samples = knownSamples(3000);
    QVERIFY(alsa.setSamples(samples));
    Panel p;
    p.choose("samples");
    p.button->click();
    QVERIFY(p.button->isChecked());
    QCOMPARE(p.button->text(), speakerOn);
    QTRY_VERIFY_WITH_TIMEOUT(alsa.played().contains(samples), testWaitMs);
    p.choose("silent");
    QCOMPARE(p.liveThreads(), 1);

    p.button->click();
    QVERIFY(!p.button->isChecked());
    QCOMPARE(p.button->text(), speakerOff);
    QCOMPARE(p.liveThreads(), 0);
    QCOMPARE(p.status->text(), "No device started");

    // On again with the new selection, which delivers nothing, and off.
    p.button->click();
    QCOMPARE(p.button->text(), speakerOn);
    QVERIFY(!QSignalSpy(p.button, &QPushButton::toggled).wait(300));
    QCOMPARE(p.liveThreads(), 1);
    p.button->click();
    QCOMPARE(p.liveThreads(), 0);
    QCOMPARE(p.button->text(), speakerOff);
}

void TestVideoAudio::openError()
{
    Panel p;
    p.choose("hw:7,0");
    p.button->click();
    QTRY_COMPARE_WITH_TIMEOUT(
            p.status->text(),
            "Audio error: Audio capture 'hw:7,0' could not be opened: No such file or directory",
            testWaitMs);
    QVERIFY(!p.button->isChecked());
    QCOMPARE(p.button->text(), speakerOff);
    QCOMPARE(p.liveThreads(), 0);
    // The error stays until something else is shown, and a working device plays again.
    QVERIFY(alsa.setSamples(knownSamples(500)));
    p.choose("samples");
    p.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(alsa.played().contains(knownSamples(500)), testWaitMs);
    QCOMPARE(p.status->text(),
             "Audio error: Audio capture 'hw:7,0' could not be opened: No such file or directory");
    p.button->click();
}

void TestVideoAudio::switchedOff_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("capture stopped by the user") << "stop";
    QTest::newRow("capture device unplugged") << "unplug";
    QTest::newRow("panel shut down") << "shutdown";
}

// The passthrough of a device that delivers nothing ends with the capture and with the panel.
void TestVideoAudio::switchedOff()
{
    QFETCH(QString, by);
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = V4L2_PIX_FMT_YUYV;
    config.formats[1] = config.formats[2] = 0;
    config.width = 320;
    config.height = 240;
    QCOMPARE(fakev4l2_add("/dev/video0", &config), 0);
    Panel p;
    auto *startStop = p.widget.findChild<QPushButton *>("startStopButton");
    startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(startStop->toolTip(), "Stop capture", testWaitMs);
    p.choose("silent");
    p.button->click();
    QCOMPARE(p.liveThreads(), 1);
    if (by == "stop")
        startStop->click();
    else if (by == "unplug")
        fakev4l2_vanish("/dev/video0");
    else
        p.widget.shutdown();
    if (by != "shutdown")
        QTRY_COMPARE_WITH_TIMEOUT(startStop->toolTip(), "Start capture", testWaitMs);
    QCOMPARE(p.liveThreads(), 0);
    QVERIFY(!p.button->isChecked());
    QCOMPARE(p.button->text(), speakerOff);
    QCOMPARE(alsa.played(), QByteArray());
}

QTEST_MAIN(TestVideoAudio)
#include "tst_videoaudio.moc"
