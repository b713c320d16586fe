#pragma once

#include "audiodevices.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class AudioTap;
class AudioThread;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The video panel's sound: the box of capture cards, the grabber's own first, and the switch
// that runs an AudioThread copying the chosen card to the default output while it is on, and
// offering what it captures to the panel's tap (which a recording reads).
class AudioPassthrough : public QObject
{
    Q_OBJECT

public:
    // The box, the switch and the status line are the panel's, which owns this; videoDevice is
    // the video node whose sound card is offered first.
    AudioPassthrough(QComboBox *devices,
                     QPushButton *button,
                     QLabel *status,
                     const QString &videoDevice,
                     QWidget *panel);

    bool isRunning() const { return running; }
    // Lists the capture cards anew; the choice stays where it was if the card is still there.
    void refresh();
    void setVideoDevice(const QString &device);
    // Where the sysfs tree is mounted ("/sys"); it tells which sound card is the grabber's.
    void setSysfsRoot(const QString &root);
    // Where each passthrough started from now on offers its samples.
    void setTap(std::shared_ptr<AudioTap> audioTap) { tap = std::move(audioTap); }
    // Starts or stops the passthrough as the switch says.
    void toggle(bool on);
    // Switches the passthrough off; safe to run twice, unchecking the switch runs it again.
    void stop();

private:
    // Fills the box from the last listing, the selected grabber's cards first.
    void fill();

    QComboBox *devices;
    QPushButton *button;
    QLabel *status;
    QWidget *panel;
    QString videoDevice;
    QString sysfsRoot = QStringLiteral("/sys");
    QList<AudioCaptureDevice> cards;
    std::shared_ptr<AudioTap> tap;
    AudioThread *thread = nullptr;
    bool running = false;
};
