#include "alsafixture.h"
#include "audiotap.h"
#include "audiothread.h"
#include "testwait.h"
#include "threadstop.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Where the samples sit in what was played, or -1 when they are not there whole. Everything
// around them must be silence.
qsizetype locate(const QByteArray &played, const QByteArray &samples)
{
    const qsizetype at = played.indexOf(samples);
    if (at < 0)
        return -1;
    for (qsizetype i = 0; i < played.size(); ++i) {
        if ((i < at || i >= at + samples.size()) && played.at(i) != 0)
            return -1;
    }
    return at;
}

// What the process has open, by descriptor and target; a descriptor closed while listing is left
// out.
QStringList openFiles()
{
    QStringList files;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (!target.isEmpty())
            files << fd + QLatin1String(" -> ") + target;
    }
    files.sort();
    return files;
}

} // namespace

class TestAudioThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void passthrough_data();
    void passthrough();
    void stopsWhileNothingArrives_data();
    void stopsWhileNothingArrives();
    void stopClosesDevices_data();
    void stopClosesDevices();
    void openFailure_data();
    void openFailure();
    void tap_data();
    void tap();

private:
    AlsaFixture alsa;
};

void TestAudioThread::initTestCase()
{
    QVERIFY(alsa.install());
}

void TestAudioThread::init()
{
    QVERIFY(alsa.removePlayed());
}

void TestAudioThread::passthrough_data()
{
    QTest::addColumn<int>("frames");
    QTest::newRow("less than one period") << 300;
    QTest::newRow("exactly two periods") << 2048;
    QTest::newRow("several periods and a part") << 5 * 1024 + 77;
    QTest::newRow("one second") << 48000;
}

// The capture device's bytes reach the default playback unchanged, whole and once.
void TestAudioThread::passthrough()
{
    QFETCH(int, frames);
    const QByteArray samples = knownSamples(frames);
    QVERIFY(alsa.setSamples(samples));
    AudioThread thread(QStringLiteral("samples"));
    QSignalSpy errors(&thread, &AudioThread::errorOccurred);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() || alsa.played().contains(samples), testWaitMs);
    QCOMPARE(errors.count(), 0);
    thread.requestInterruption();
    QVERIFY(thread.wait(testWaitMs));
    const QByteArray played = alsa.played();
    QVERIFY2(locate(played, samples) >= 0, qPrintable(QString::number(played.size())));
    QCOMPARE(played.size() % 4, 0);
}

void TestAudioThread::stopsWhileNothingArrives_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stop requested while waiting") << "request";
    QTest::newRow("stop requested as the thread starts") << "early";
    QTest::newRow("thread destroyed while waiting") << "destroy";
}

// A device that never delivers a frame still lets the thread end on its own, without being
// terminated, and nothing reaches the playback.
void TestAudioThread::stopsWhileNothingArrives()
{
    QFETCH(QString, how);
    auto thread = std::make_unique<AudioThread>(QStringLiteral("silent"));
    QSignalSpy errors(thread.get(), &AudioThread::errorOccurred);
    QSignalSpy finished(thread.get(), &QThread::finished);
    thread->start();
    // Before run() has set anything up: the request must not be lost.
    if (how == "early")
        thread->requestInterruption();
    if (how != "early") {
        // Long enough to be inside the wait for data.
        QVERIFY(!finished.wait(300));
    }
    if (how == "destroy") {
        thread.reset();
    } else {
        if (how == "request")
            thread->requestInterruption();
        QVERIFY(finished.wait(testWaitMs));
    }
    QCOMPARE(errors.count(), 0);
    QCOMPARE(alsa.played(), QByteArray());
}

void TestAudioThread::stopClosesDevices_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("error");
    QTest::newRow("while copying samples") << "samples" << QString();
    QTest::newRow("while the device delivers nothing") << "silent" << QString();
    QTest::newRow("after the device refused its format")
            << "s32only"
            << "Audio capture HW params: format: Invalid argument";
}

// Stopped the program's way, the thread ends well within the deadline the panel gives it, and
// both devices are closed, also when it gave up on one: nothing it opened is left open.
void TestAudioThread::stopClosesDevices()
{
    QFETCH(QString, device);
    QFETCH(QString, error);
    QVERIFY(alsa.setSamples(knownSamples(48000)));
    const QStringList before = openFiles();
    AudioThread thread(device);
    QSignalSpy errors(&thread, &AudioThread::errorOccurred);
    thread.start();
    if (device == "samples")
        QTRY_VERIFY_WITH_TIMEOUT(!alsa.played().isEmpty(), testWaitMs);
    else if (error.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(openFiles() != before, testWaitMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, testWaitMs);
    QVERIFY(ThreadStop::finish(
            &thread, "audio passthrough", QDeadlineTimer(10 * AudioThread::waitMs)));
    QVERIFY(thread.isFinished());
    QCOMPARE(errors.count(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QCOMPARE(errors.first().first().toString(), error);
    QCOMPARE(openFiles(), before);
}

void TestAudioThread::openFailure_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown name")
            << "nosuchpcm"
            << "Audio capture 'nosuchpcm' could not be opened: No such file or directory";
    QTest::newRow("format the device does not take")
            << "s32only"
            << "Audio capture HW params: format: Invalid argument";
    QTest::newRow("card that is not there")
            << "hw:7,0"
            << "Audio capture 'hw:7,0' could not be opened: No such file or directory";
}

void TestAudioThread::openFailure()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    AudioThread thread(device);
    QSignalSpy errors(&thread, &AudioThread::errorOccurred);
    thread.start();
    QVERIFY(thread.wait(testWaitMs));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QVERIFY(!QFile::exists(alsa.playedPath()));
}

void TestAudioThread::tap_data()
{
    QTest::addColumn<bool>("reader");
    QTest::newRow("read as it comes") << true;
    QTest::newRow("never read") << false;
}

// The tap gets what is played, stamped with its capture time; one nobody reads fills up and
// drops blocks, counted, and the playback goes on as if it were not there.
void TestAudioThread::tap()
{
    QFETCH(bool, reader);
    // More than the tap's ring holds.
    const int frames = AudioTap::slotCount * AudioTap::blockFrames + 48000;
    const QByteArray samples = knownSamples(frames);
    QVERIFY(alsa.setSamples(samples));
    auto tap = std::make_shared<AudioTap>();
    tap->open();
    AudioThread thread(QStringLiteral("samples"));
    thread.setTap(tap);
    QByteArray teed;
    QList<qint64> times;
    QList<int> sizes;
    const qint64 started = AudioTap::nowNs();
    thread.start();
    QElapsedTimer clock;
    clock.start();
    while (!alsa.played().contains(samples) && clock.elapsed() < 2 * testWaitMs) {
        QTest::qWait(20);
        while (reader && tap->peek()) {
            const AudioTap::Block *block = tap->peek();
            teed.append(reinterpret_cast<const char *>(block->samples), block->frames * 4);
            times << block->capturedNs;
            sizes << block->frames;
            tap->release();
        }
    }
    thread.requestInterruption();
    QVERIFY(thread.wait(testWaitMs));
    QVERIFY2(locate(alsa.played(), samples) >= 0,
             qPrintable(QString::number(alsa.played().size())));
    if (!reader) {
        QVERIFY(tap->droppedFrames()
                >= quint64(frames - AudioTap::slotCount * AudioTap::blockFrames));
        QCOMPARE(tap->droppedFrames() % 1024, 0u);
        return;
    }
    QCOMPARE(tap->droppedFrames(), 0u);
    QVERIFY(teed.startsWith(samples));
    // Each block was captured a block's time after the one before, within a few milliseconds,
    // and none before the thread ran.
    QVERIFY(times.first() >= started - 5000000);
    for (int i = 1; i < times.size(); ++i) {
        const qint64 expected = qint64(sizes[i - 1]) * 1000000000 / 48000;
        QVERIFY2(qAbs(times[i] - times[i - 1] - expected) < 5000000,
                 qPrintable(QString("block %1: %2 ns after the one before, %3 expected")
                                    .arg(i)
                                    .arg(times[i] - times[i - 1])
                                    .arg(expected)));
    }
}

QTEST_GUILESS_MAIN(TestAudioThread)
#include "tst_audiothread.moc"
