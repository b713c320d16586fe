#pragma once

#include <QString>
#include <QThread>

#include <memory>

class AudioTap;

// Copies an ALSA capture device to the "default" playback device until its interruption is
// requested (QThread::requestInterruption), and offers what it reads to a tap, if it has one.
class AudioThread : public QThread
{
    Q_OBJECT

public:
    // How long one wait for capture data or playback room may last, so that a device that
    // delivers nothing still lets the loop see an interruption request: run() ends within about
    // this once one is made.
    static constexpr int waitMs = 100;

    explicit AudioThread(const QString &captureDevice, QObject *parent = nullptr);
    ~AudioThread() override;

    // Every block read is offered to the tap as well, stamped with its capture time; the tap
    // never makes the copy wait. Set before start().
    void setTap(std::shared_ptr<AudioTap> audioTap) { tap = std::move(audioTap); }

signals:
    void errorOccurred(const QString &message);

protected:
    void run() override;

private:
    const QString captureDevice;
    std::shared_ptr<AudioTap> tap;
};
