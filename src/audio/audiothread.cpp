#include "audiothread.h"
#include "audiotap.h"

#include <QDebug>

#include <alsa/asoundlib.h>

#include <cerrno>
#include <vector>

namespace {

constexpr unsigned int requestedRate = 48000;
constexpr unsigned int requestedChannels = 2;
constexpr snd_pcm_uframes_t periodFrames = 1024;
constexpr snd_pcm_uframes_t bufferFrames = 4 * periodFrames;

QString alsaText(int error)
{
    return QString::fromLocal8Bit(snd_strerror(error));
}

// Installs interleaved S16_LE with the rate and channel count nearest to those asked for, which
// are replaced by the accepted values. Returns an empty string or "step: ALSA text".
QString configure(snd_pcm_t *pcm, unsigned int &rate, unsigned int &channels)
{
    snd_pcm_hw_params_t *params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    snd_pcm_hw_params_any(pcm, params);
    int error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error < 0)
        return QStringLiteral("access: %1").arg(alsaText(error));
    error = snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S16_LE);
    if (error < 0)
        return QStringLiteral("format: %1").arg(alsaText(error));
    error = snd_pcm_hw_params_set_channels_near(pcm, params, &channels);
    if (error < 0)
        return QStringLiteral("channels: %1").arg(alsaText(error));
    error = snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr);
    if (error < 0)
        return QStringLiteral("rate: %1").arg(alsaText(error));
    snd_pcm_uframes_t buffer = bufferFrames;
    snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer);
    snd_pcm_uframes_t period = periodFrames;
    snd_pcm_hw_params_set_period_size_near(pcm, params, &period, nullptr);
    error = snd_pcm_hw_params(pcm, params);
    if (error < 0)
        return QStringLiteral("hw_params: %1").arg(alsaText(error));
    return QString();
}

// A capture PCM delivers nothing until it is started; reading would start it, but the loop waits
// for data before it reads.
void prepareCapture(snd_pcm_t *capture)
{
    snd_pcm_prepare(capture);
    snd_pcm_start(capture);
}

} // namespace

AudioThread::AudioThread(const QString &device, QObject *parent)
    : QThread(parent)
    , captureDevice(device)
{}

AudioThread::~AudioThread()
{
    // A QThread destroyed while it runs ends the program; the loop sees the request within
    // waitMs, so this wait is short. The owner stops the thread with a deadline before this.
    requestInterruption();
    wait();
}

void AudioThread::run()
{
    // Both PCMs are opened non-blocking: a blocking open waits for a device another program
    // holds, and a blocking read never returns from a device that delivers nothing.
    snd_pcm_t *capture = nullptr;
    int error = snd_pcm_open(&capture,
                             captureDevice.toLocal8Bit().constData(),
                             SND_PCM_STREAM_CAPTURE,
                             SND_PCM_NONBLOCK);
    if (error < 0) {
        emit errorOccurred(QStringLiteral("Audio capture '%1' could not be opened: %2")
                                   .arg(captureDevice, alsaText(error)));
        return;
    }
    unsigned int rate = requestedRate;
    unsigned int channels = requestedChannels;
    QString failure = configure(capture, rate, channels);
    if (!failure.isEmpty()) {
        emit errorOccurred(QStringLiteral("Audio capture HW params: ") + failure);
        snd_pcm_close(capture);
        return;
    }
    snd_pcm_prepare(capture);
    qDebug() << "Audio capture:" << rate << "Hz," << channels << "ch";

    snd_pcm_t *playback = nullptr;
    error = snd_pcm_open(&playback, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0) {
        emit errorOccurred(
                QStringLiteral("Audio playback could not be opened: %1").arg(alsaText(error)));
        snd_pcm_close(capture);
        return;
    }
    failure = configure(playback, rate, channels);
    if (!failure.isEmpty()) {
        emit errorOccurred(QStringLiteral("Audio playback HW params: ") + failure);
        snd_pcm_close(capture);
        snd_pcm_close(playback);
        return;
    }
    snd_pcm_prepare(playback);
    std::vector<qint16> buffer(std::size_t(channels) * periodFrames, 0);
    snd_pcm_start(capture);

    while (!isInterruptionRequested()) {
        const int ready = snd_pcm_wait(capture, waitMs);
        if (ready == 0)
            continue;
        // The frames waiting include those about to be read: the first of them was captured
        // that long ago.
        snd_pcm_sframes_t waiting = 0;
        const qint64 readAt = tap ? AudioTap::nowNs() : 0;
        if (tap && snd_pcm_delay(capture, &waiting) < 0)
            waiting = 0;
        snd_pcm_sframes_t frames
                = ready < 0 ? ready : snd_pcm_readi(capture, buffer.data(), periodFrames);
        if (frames == -EAGAIN || frames == 0)
            continue;
        if (frames == -EPIPE || frames == -ESTRPIPE) {
            prepareCapture(capture);
            continue;
        }
        if (frames < 0) {
            qWarning().noquote() << "Audio capture error:" << alsaText(int(frames));
            msleep(10);
            continue;
        }
        if (tap) {
            waiting = qMax(waiting, frames);
            tap->offer(buffer.data(),
                       int(frames),
                       int(channels),
                       rate,
                       readAt - qint64(waiting) * 1000000000 / qint64(rate));
        }
        snd_pcm_sframes_t offset = 0;
        while (offset < frames && !isInterruptionRequested()) {
            const snd_pcm_sframes_t written = snd_pcm_writei(playback,
                                                             buffer.data() + offset * channels,
                                                             snd_pcm_uframes_t(frames - offset));
            if (written == -EAGAIN || written == 0) {
                snd_pcm_wait(playback, waitMs);
                continue;
            }
            if (written == -EPIPE) {
                snd_pcm_prepare(playback);
                break;
            }
            if (written < 0) {
                qWarning().noquote() << "Audio playback error:" << alsaText(int(written));
                break;
            }
            offset += written;
        }
    }

    // Dropping ends both at once; draining would wait for the playback buffer to empty, which a
    // stalled device never does.
    snd_pcm_drop(playback);
    snd_pcm_drop(capture);
    snd_pcm_close(capture);
    snd_pcm_close(playback);
}
