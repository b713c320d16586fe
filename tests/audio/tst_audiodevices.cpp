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

private:
    AlsaFixture alsa;
    QByteArray originalPath;
};

void TestAudioDevices::initTestCase()
{
    QVERIFY(alsa.install());
    originalPath = qgetenv("PATH");
}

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
    if (!listing.isNull()) {
        const QString file = alsa.home.filePath("listing.txt");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(listing);
        out.close();
        qputenv("FAKE_ARECORD_LISTING", QFile::encodeName(file));
    }
    if (arecord == "hangs")
        qputenv("FAKE_ARECORD_SLEEP", "5");
    QCOMPARE(listAudioCaptureDevices(), devices);
}

QTEST_GUILESS_MAIN(TestAudioDevices)
#include "tst_audiodevices.moc"
