#pragma once

#include <QStringList>

// ALSA names of the capture devices that `arecord -l` lists ("hw:CARD,DEVICE"), then "default".
QStringList listAudioCaptureDevices();
