/*
 * Passes captured audio from one writer thread to one reader thread without a lock. The writer
 * fills a slot and only then advances writeCount with release order; the reader loads it with
 * acquire order and so sees finished samples. readCount works the same way in reverse: a slot is
 * filled again only after release() or open() has moved past it.
 */
#include "audiotap.h"

#include <time.h>

AudioTap::AudioTap()
    : ring(new Block[slotCount])
{}

AudioTap::~AudioTap() = default;

qint64 AudioTap::nowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool AudioTap::offer(const qint16 *interleaved,
                     int frames,
                     int sourceChannels,
                     unsigned int rate,
                     qint64 capturedNs)
{
    if (!accepting.load(std::memory_order_acquire) || frames <= 0 || sourceChannels <= 0)
        return true;
    frames = qMin(frames, blockFrames);
    offered.fetch_add(quint64(frames), std::memory_order_relaxed);
    const quint64 at = writeCount.load(std::memory_order_relaxed);
    // The difference of the counters is the number of waiting blocks. With writeCount 130 and
    // readCount 2 it is 128: the ring is full, and slot 130 % 128 = 2 is still the reader's.
    if (at - readCount.load(std::memory_order_acquire) >= quint64(slotCount)) {
        dropped.fetch_add(quint64(frames), std::memory_order_relaxed);
        return false;
    }
    Block &block = ring[at % slotCount];
    block.capturedNs = capturedNs;
    block.frames = frames;
    block.rate = rate;
    for (int i = 0; i < frames; ++i) {
        const qint16 *frame = interleaved + qsizetype(i) * sourceChannels;
        block.samples[2 * i] = frame[0];
        block.samples[2 * i + 1] = sourceChannels > 1 ? frame[1] : frame[0];
    }
    writeCount.store(at + 1, std::memory_order_release);
    return true;
}

void AudioTap::open()
{
    // Jumping to writeCount discards old blocks. accepting is set last, so a writer that sees it
    // true also sees the counts reset.
    readCount.store(writeCount.load(std::memory_order_acquire), std::memory_order_release);
    offered.store(0, std::memory_order_relaxed);
    dropped.store(0, std::memory_order_relaxed);
    accepting.store(true, std::memory_order_release);
}

void AudioTap::close()
{
    accepting.store(false, std::memory_order_release);
}

const AudioTap::Block *AudioTap::peek() const
{
    const quint64 at = readCount.load(std::memory_order_relaxed);
    if (at == writeCount.load(std::memory_order_acquire))
        return nullptr;
    return &ring[at % slotCount];
}

void AudioTap::release()
{
    const quint64 at = readCount.load(std::memory_order_relaxed);
    if (at != writeCount.load(std::memory_order_acquire))
        readCount.store(at + 1, std::memory_order_release);
}
