#include "audiopassthrough.h"
#include "audiotap.h"
#include "audiothread.h"
#include "threadstop.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

AudioPassthrough::AudioPassthrough(QComboBox *deviceBox,
                                   QPushButton *passButton,
                                   QLabel *statusLabel,
                                   const QString &device,
                                   QWidget *owner)
    : QObject(owner)
    , devices(deviceBox)
    , button(passButton)
    , status(statusLabel)
    , panel(owner)
    , videoDevice(device)
{}

void AudioPassthrough::refresh()
{
    cards = listAudioCaptureCards();
    fill();
}

void AudioPassthrough::setVideoDevice(const QString &device)
{
    videoDevice = device;
    fill();
}

void AudioPassthrough::setSysfsRoot(const QString &root)
{
    sysfsRoot = root;
    fill();
}

void AudioPassthrough::fill()
{
    // The choice is kept by the ALSA name: a new order or a new listing never changes it.
    const QString remembered = devices->currentData().toString().isEmpty()
                                       ? devices->currentText()
                                       : devices->currentData().toString();
    devices->clear();
    for (const AudioCaptureDevice &entry : grabberCardsFirst(cards, videoDevice, sysfsRoot))
        devices->addItem(entry.name, entry.device);
    const int index = devices->findData(remembered);
    devices->setCurrentIndex(index >= 0 ? index : 0);
}

void AudioPassthrough::toggle(bool on)
{
    if (!on) {
        stop();
        return;
    }
    if (thread)
        return;
    QString device = devices->currentData().toString();
    if (device.isEmpty())
        device = devices->currentText();
    if (device.isEmpty()) {
        button->setChecked(false);
        return;
    }
    // A child of the panel, as the threads and processes of its other parts are.
    thread = new AudioThread(device, panel);
    thread->setTap(tap);
    const QPointer<AudioThread> started = thread;
    connect(thread, &AudioThread::errorOccurred, this, [this, started](const QString &message) {
        // A message of a thread that was already switched off says nothing about the current one.
        if (!started || started != thread)
            return;
        status->setText(QCoreApplication::translate("VideoWidget", "Audio error: %1").arg(message));
        stop();
    });
    thread->start(QThread::InheritPriority);
    running = true;
    button->setText(QStringLiteral("\U0001F50A"));
}

void AudioPassthrough::stop()
{
    running = false;
    AudioThread *stopping = thread;
    thread = nullptr;
    // The loop waits for data at most AudioThread::waitMs at a time; the deadline is a last resort
    // for a thread stuck inside the ALSA library, which is then left to run, not released.
    if (stopping
        && ThreadStop::finish(stopping, "audio passthrough", QDeadlineTimer(2000, Qt::CoarseTimer)))
        stopping->deleteLater();
    button->setChecked(false);
    button->setText(QStringLiteral("\U0001F508"));
}
