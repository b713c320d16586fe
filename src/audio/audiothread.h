#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// Copies an ALSA capture device to the "default" playback device until asked to stop.
class AudioThread : public QThread
{
    Q_OBJECT

public:
    // How long one wait for capture data or playback room may last, so that a device that
    // delivers nothing still lets the loop see a stop request.
    static constexpr int waitMs = 100;

    explicit AudioThread(const QString &captureDevice, QObject *parent = nullptr);
    ~AudioThread() override;

    // Asks run() to end; it does within about waitMs. Safe from any thread, also before start().
    void requestStop();

signals:
    void errorOccurred(const QString &message);

protected:
    void run() override;

private:
    const QString captureDevice;
    std::atomic<bool> running{false};
    // Remembers a stop asked for before run() began, which would otherwise be overwritten when
    // run() sets running.
    std::atomic<bool> stopRequested{false};
};
