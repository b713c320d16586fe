#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// Hands what the capture loop reads to one reader on another thread (a recording) without ever
// making the capture loop wait: blocks of stereo 16-bit samples with the monotonic time their
// first frame was captured, in a ring of fixed ring; a block that finds the ring full is dropped
// and counted. Only while a reader has it open does the capture loop offer anything.
class AudioTap
{
public:
    // Frames one block carries at most: the capture loop reads this many at a time.
    static constexpr int blockFrames = 1024;
    static constexpr int channels = 2;
    // About 2.7 s at 48 kHz may wait for the reader.
    static constexpr int slotCount = 128;

    struct Block
    {
        qint64 capturedNs = 0;
        int frames = 0;
        unsigned int rate = 0;
        qint16 samples[blockFrames * channels];
    };

    AudioTap();
    ~AudioTap();
    AudioTap(const AudioTap &) = delete;
    AudioTap &operator=(const AudioTap &) = delete;

    // CLOCK_MONOTONIC in nanoseconds, the clock of every block's time.
    static qint64 nowNs();

    // Capture side, one thread at a time. Copies frames of interleaved samples with the given
    // channel count (the first two are kept, a single one is doubled) unless the tap is closed;
    // never waits. Returns false when the block was dropped for want of room.
    bool offer(const qint16 *interleaved,
               int frames,
               int sourceChannels,
               unsigned int rate,
               qint64 capturedNs);

    // Reader side, one reader at a time: open forgets what is waiting and starts the counts anew.
    void open();
    void close();
    bool isOpen() const { return accepting.load(std::memory_order_acquire); }
    // The oldest waiting block, or null; release() hands its slot back.
    const Block *peek() const;
    void release();

    // Since the last open: frames offered and frames dropped because the ring was full.
    quint64 offeredFrames() const { return offered.load(std::memory_order_relaxed); }
    quint64 droppedFrames() const { return dropped.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<Block[]> ring;
    // Counters that only grow; a slot's index is the counter modulo slotCount.
    std::atomic<quint64> writeCount{0};
    std::atomic<quint64> readCount{0};
    std::atomic<bool> accepting{false};
    std::atomic<quint64> offered{0};
    std::atomic<quint64> dropped{0};
};
