#include "audiotap.h"

#include <QtTest>

#include <vector>

namespace {

// Frames whose sample in channel c of frame i is 100 * i + c, so that every sample tells where it
// came from.
std::vector<qint16> frames(int count, int channels)
{
    std::vector<qint16> samples(std::size_t(count) * std::size_t(channels));
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = qint16(100 * i + c);
    return samples;
}

} // namespace

// The hand-over from the capture loop to a recording: what a reader gets, and what a full ring
// does to the capture side.
class TestAudioTap : public QObject
{
    Q_OBJECT

private slots:
    void blocksAsCaptured_data();
    void blocksAsCaptured();
    void closedTapTakesNothing();
    void fullRingDropsAndCounts();
};

void TestAudioTap::blocksAsCaptured_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("leftRight");
    QTest::newRow("mono is doubled") << 1 << 3 << QList<int>{0, 0, 100, 100, 200, 200};
    QTest::newRow("stereo as it is") << 2 << 2 << QList<int>{0, 1, 100, 101};
    QTest::newRow("of four channels the first two") << 4 << 2 << QList<int>{0, 1, 100, 101};
    QTest::newRow("a long read is cut to one block")
            << 2 << AudioTap::blockFrames + 5 << QList<int>{};
}

void TestAudioTap::blocksAsCaptured()
{
    QFETCH(int, channels);
    QFETCH(int, count);
    QFETCH(QList<int>, leftRight);
    AudioTap tap;
    tap.open();
    const std::vector<qint16> samples = frames(count, channels);
    QVERIFY(tap.offer(samples.data(), count, channels, 44100, 1234));
    const AudioTap::Block *block = tap.peek();
    QVERIFY(block);
    QCOMPARE(block->capturedNs, 1234);
    QCOMPARE(block->rate, 44100u);
    QCOMPARE(block->frames, qMin(count, AudioTap::blockFrames));
    for (int i = 0; i < leftRight.size(); ++i)
        QCOMPARE(int(block->samples[i]), leftRight[i]);
    tap.release();
    QCOMPARE(tap.peek(), nullptr);
    QCOMPARE(tap.offeredFrames(), quint64(block->frames));
    QCOMPARE(tap.droppedFrames(), 0u);
}

// Before a recording opens it and after it closes, the capture loop's reads go nowhere.
void TestAudioTap::closedTapTakesNothing()
{
    AudioTap tap;
    const std::vector<qint16> samples = frames(10, 2);
    QVERIFY(tap.offer(samples.data(), 10, 2, 48000, 1));
    QCOMPARE(tap.peek(), nullptr);
    tap.open();
    QVERIFY(tap.offer(samples.data(), 10, 2, 48000, 2));
    tap.close();
    QVERIFY(tap.offer(samples.data(), 10, 2, 48000, 3));
    QVERIFY(tap.peek());
    QCOMPARE(tap.peek()->capturedNs, 2);
    tap.release();
    QCOMPARE(tap.peek(), nullptr);
    QCOMPARE(tap.offeredFrames(), 10u);
}

// A reader that takes nothing costs the capture loop nothing but the blocks past the ring's room,
// each counted; the blocks that fitted stay in order, and a new open starts afresh.
void TestAudioTap::fullRingDropsAndCounts()
{
    AudioTap tap;
    tap.open();
    const std::vector<qint16> samples = frames(100, 2);
    const int extra = 7;
    for (int n = 0; n < AudioTap::slotCount + extra; ++n)
        QCOMPARE(tap.offer(samples.data(), 100, 2, 48000, n), n < AudioTap::slotCount);
    QCOMPARE(tap.offeredFrames(), quint64(100 * (AudioTap::slotCount + extra)));
    QCOMPARE(tap.droppedFrames(), quint64(100 * extra));
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(tap.peek()->capturedNs, n);
        tap.release();
    }
    // Room for three again.
    for (int n = 0; n < 4; ++n)
        QCOMPARE(tap.offer(samples.data(), 100, 2, 48000, 1000 + n), n < 3);

    tap.open();
    QCOMPARE(tap.peek(), nullptr);
    QCOMPARE(tap.droppedFrames(), 0u);
    QVERIFY(tap.offer(samples.data(), 100, 2, 48000, 2000));
    QCOMPARE(tap.peek()->capturedNs, 2000);
}

QTEST_GUILESS_MAIN(TestAudioTap)
#include "tst_audiotap.moc"
