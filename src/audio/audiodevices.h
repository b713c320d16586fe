#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One capture device as `arecord -l` lists it: the ALSA name to open ("hw:CARD,DEVICE" or
// "default"), the name to show a person, and the card number (-1 for "default").
struct AudioCaptureDevice
{
    QString device;
    QString name;
    int card = -1;
};

// The capture devices of `arecord -l` in listing order, then "default"; only "default" when
// arecord is missing or does not answer within 2 s.
QList<AudioCaptureDevice> listAudioCaptureCards();
// The same from a listing already read.
QList<AudioCaptureDevice> parseAudioCaptureListing(const QString &listing);
// The ALSA names of listAudioCaptureCards().
QStringList listAudioCaptureDevices();

// Whether the sound card belongs to the same hardware as the video node (a path such as
// /dev/video0): a USB grabber's video and sound interfaces sit on one USB device, which both
// `class/video4linux/videoN/device` and `class/sound/cardN/device` under the sysfs root lead to.
bool soundCardBelongsToVideoNode(int card, const QString &videoNode, const QString &sysfsRoot);
// The devices with those of the video node's hardware first, the rest in their order.
QList<AudioCaptureDevice> grabberCardsFirst(const QList<AudioCaptureDevice> &devices,
                                            const QString &videoNode,
                                            const QString &sysfsRoot);
