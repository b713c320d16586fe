/*
 * Checks three steps around ALSA capture devices: running arecord to list them, turning its text
 * into entries, and moving the card of a chosen video node to the front. Each step is a table of
 * rows with the expected result. The listing test steers arecord through PATH and two environment
 * variables, while the other two hand text straight to parseAudioCaptureListing(). The ordering
 * test also builds a small sysfs tree in a temporary folder and passes its root along with the
 * parsed entries. PATH is saved once before the tests and put back after each row, so rows do not
 * depend on each other.
 */
#include "alsafixture.h"
#include "audiodevices.h"

#include <QtTest>

class TestAudioDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listing_data();
    void listing();
    void names_data();
    void names();
    void grabberCard_data();
    void grabberCard();

private:
    AlsaFixture alsa;
    QByteArray originalPath;
};

void TestAudioDevices::initTestCase()
{
    QVERIFY(alsa.install());
    originalPath = qgetenv("PATH");
}

// Qt Test runs this after every data row, also after a failed one. A leftover FAKE_ARECORD_LISTING
// would otherwise feed an earlier row's text to a row that leaves the variable unset.
void TestAudioDevices::cleanup()
{
    qputenv("PATH", originalPath);
    qunsetenv("FAKE_ARECORD_LISTING");
    qunsetenv("FAKE_ARECORD_SLEEP");
}

void TestAudioDevices::listing_data()
{
    QTest::addColumn<QString>("arecord");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("devices");
    QTest::newRow("two cards with subdevice lines, in listing order")
            << "fake" << QByteArray() << QStringList{"hw:0,0", "hw:1,0", "default"};
    // The subdevice line and the line with "x" for a card number must give no entry. Card 12 shows
    // that a number may have more than one digit.
    QTest::newRow("several devices of one card and a high card number")
            << "fake"
            << QByteArray("card 2: Grabber [USB3 HDMI], device 0: USB Audio [USB Audio]\n"
                          "  Subdevice #0: subdevice #0\n"
                          "card 2: Grabber [USB3 HDMI], device 1: USB Audio [USB Audio #1]\n"
                          "card 12: Other [Other], device 3: X [X]\n"
                          "card x: broken, device 0: no number\n")
            << QStringList{"hw:2,0", "hw:2,1", "hw:12,3", "default"};
    QTest::newRow("no cards") << "fake" << QByteArray("") << QStringList{"default"};
    QTest::newRow("no arecord on PATH") << "none" << QByteArray() << QStringList{"default"};
    // It would print both cards after 5 s; the listing gives up after 2 s.
    QTest::newRow("arecord hangs") << "hangs" << QByteArray() << QStringList{"default"};
}

void TestAudioDevices::listing()
{
    QFETCH(QString, arecord);
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, devices);
    const QString fakeDir = alsa.fakeArecordDir();
    const QString emptyDir = alsa.home.filePath("empty");
    QVERIFY(QDir().mkpath(emptyDir));
    // The real arecord stays on PATH behind the stand-in; without arecord PATH has no other folder.
    qputenv("PATH",
            arecord == "none" ? QFile::encodeName(emptyDir)
                              : QFile::encodeName(fakeDir) + ":" + originalPath);
    // isNull() and not isEmpty(), since an empty listing is a case of its own.
    if (!listing.isNull()) {
        const QString file = alsa.home.filePath("listing.txt");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(listing);
        // Closing flushes the text to the file before the listing below needs it.
        out.close();
        qputenv("FAKE_ARECORD_LISTING", QFile::encodeName(file));
    }
    if (arecord == "hangs")
        qputenv("FAKE_ARECORD_SLEEP", "5");
    QCOMPARE(listAudioCaptureDevices(), devices);
}

void TestAudioDevices::names_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    QTest::newRow("USB grabber") << "card 1: MS2109 [MS2109], device 0: USB Audio [USB Audio]"
                                 << "MS2109: USB Audio (hw:1,0)"
                                 << "hw:1,0";
    QTest::newRow("long names in brackets win")
            << "card 0: PCH [HDA Intel PCH], device 0: ALC892 Analog [ALC892 Analog]"
            << "HDA Intel PCH: ALC892 Analog (hw:0,0)"
            << "hw:0,0";
    // Without brackets, the short names before them serve for card and device.
    QTest::newRow("no brackets") << "card 3: Grab, device 2: Line"
                                 << "Grab: Line (hw:3,2)"
                                 << "hw:3,2";
    // With both names empty, the shown name is the bare ALSA name, without colon or parentheses.
    QTest::newRow("only the numbers") << "card 4:, device 1:"
                                      << "hw:4,1"
                                      << "hw:4,1";
}

// What a person sees in the box, and the ALSA name kept beside it to open the device.
void TestAudioDevices::names()
{
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, device);
    // Only the first of these lines describes a device, so the size must be 2: that device and the
    // closing "default" entry. A wrong size ends the test before the indexing below.
    const QList<AudioCaptureDevice> devices = parseAudioCaptureListing(
            line + "\n  Subdevices: 1/1\n  Subdevice #0: subdevice #0\n");
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].name, name);
    QCOMPARE(devices[0].device, device);
    QCOMPARE(devices[1].device, "default");
    // "default" belongs to no card, which -1 marks.
    QCOMPARE(devices[1].card, -1);
}

namespace {

// A sysfs tree of folders and symbolic links as the kernel lays it out: class entries whose
// device link leads to an interface below its USB device.
bool link(const QString &root, const QString &entry, const QString &target)
{
    const QString path = root + "/" + entry;
    // The parent folder has to exist before the link can be made. The target is written relative
    // to that folder: from class/sound/card1 it becomes ../../../devices/..., so the tree resolves
    // under whatever temporary root it has.
    return QDir().mkpath(QFileInfo(path).path())
           && QFile::link(QDir(QFileInfo(path).path()).relativeFilePath(root + "/" + target), path);
}

bool usbDevice(const QString &root, const QString &device, const QStringList &interfaces)
{
    QFile vendor(root + "/" + device + "/idVendor");
    // The folder comes first, as opening the file does not create it. Only the device folder gets
    // an idVendor file; the interface folders below stay without one, which tells the two levels
    // apart.
    if (!QDir().mkpath(root + "/" + device) || !vendor.open(QIODevice::WriteOnly))
        return false;
    vendor.write("534d\n");
    for (const QString &interface : interfaces)
        if (!QDir().mkpath(root + "/" + device + "/" + interface))
            return false;
    return true;
}

} // namespace

void TestAudioDevices::grabberCard_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("order");
    // Card 2 moves to the front, and the others keep their listing order, 0 before 1.
    QTest::newRow("grabber on a hub, card 2")
            << "/dev/video2" << QStringList{"hw:2,0", "hw:0,0", "hw:1,0", "default"};
    QTest::newRow("grabber beside the hub, card 1")
            << "/dev/video0" << QStringList{"hw:1,0", "hw:0,0", "hw:2,0", "default"};
    QTest::newRow("built-in camera without sound")
            << "/dev/video4" << QStringList{"hw:0,0", "hw:1,0", "hw:2,0", "default"};
    // The tree has no class entry for video9, so the listing order has to come back unchanged.
    QTest::newRow("node unknown to sysfs")
            << "/dev/video9" << QStringList{"hw:0,0", "hw:1,0", "hw:2,0", "default"};
}

// The sound card on the grabber's own USB device comes first; a card on the hub above it, or on
// another device, does not.
void TestAudioDevices::grabberCard()
{
    QFETCH(QString, node);
    QFETCH(QStringList, order);
    // A new tree for each row, removed when the row ends.
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const QString root = sys.path();
    const QString usb = "devices/pci0000:00/0000:00:14.0/usb1";
    // Grabber A on port 1-2: video0 and card 1. The hub on 1-3 has its own sound (card 0), and
    // grabber B behind it on 1-3.1: video2 and card 2. A camera on 1-4 has video4 and no sound.
    QVERIFY(usbDevice(root, usb + "/1-2", {"1-2:1.0", "1-2:1.2"}));
    QVERIFY(usbDevice(root, usb + "/1-3", {"1-3:1.0"}));
    // This device lies inside the hub's folder. Going up from its interface meets 1-3.1 first and
    // 1-3 after it, so a search that went on past the first USB device would also take the hub's
    // card 0.
    QVERIFY(usbDevice(root, usb + "/1-3/1-3.1", {"1-3.1:1.0", "1-3.1:1.3"}));
    QVERIFY(usbDevice(root, usb + "/1-4", {"1-4:1.0"}));
    QVERIFY(QDir().mkpath(root + "/" + usb + "/1-2/1-2:1.0/video4linux/video0"));
    // For video0 the class entry is itself a link into the device tree, and its device link sits
    // there. The entries for video2 and video4 are real folders holding the device link, so both
    // layouts are covered.
    QVERIFY(link(root, "class/video4linux/video0", usb + "/1-2/1-2:1.0/video4linux/video0"));
    QVERIFY(link(root, usb + "/1-2/1-2:1.0/video4linux/video0/device", usb + "/1-2/1-2:1.0"));
    // Picture and sound are on different interfaces, 1-2:1.0 and 1-2:1.2; only the parent folder
    // 1-2 connects them.
    QVERIFY(link(root, "class/sound/card1/device", usb + "/1-2/1-2:1.2"));
    QVERIFY(link(root, "class/sound/card0/device", usb + "/1-3/1-3:1.0"));
    QVERIFY(link(root, "class/video4linux/video2/device", usb + "/1-3/1-3.1/1-3.1:1.0"));
    QVERIFY(link(root, "class/sound/card2/device", usb + "/1-3/1-3.1/1-3.1:1.3"));
    QVERIFY(link(root, "class/video4linux/video4/device", usb + "/1-4/1-4:1.0"));

    const QList<AudioCaptureDevice> listed = parseAudioCaptureListing(
            "card 0: Hub [Hub Audio], device 0: USB Audio [USB Audio]\n"
            "card 1: MS2109 [MS2109], device 0: USB Audio [USB Audio]\n"
            "card 2: Cam [USB3 HDMI], device 0: USB Audio [USB Audio]\n");
    QStringList devices;
    for (const AudioCaptureDevice &entry : grabberCardsFirst(listed, node, root))
        devices << entry.device;
    QCOMPARE(devices, order);
}

QTEST_GUILESS_MAIN(TestAudioDevices)
#include "tst_audiodevices.moc"
