#pragma once

#include <QString>
#include <QThread>

// Copies an ALSA capture device to the "default" playback device until its interruption is
// requested (QThread::requestInterruption).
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

signals:
    void errorOccurred(const QString &message);

protected:
    void run() override;

private:
    const QString captureDevice;
};
