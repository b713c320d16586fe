#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

// Encodes and writes the screenshots the firmware asks for, on a thread of its own: each request
// gets a free name in the folder, found without following a symbolic link and without
// overwriting anything, and its outcome is reported in the order of the requests.
class ScreenshotSaver : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Saves the frame as `name` (a plain file name) in `folder`; emits `saved` once.
    void save(const QImage &frame, const QString &folder, const QString &name);

signals:
    void saved(bool success, const QString &message);

private:
    // The next counter to try for a name in a folder, so that a name requested again and again
    // costs one look at the disk, not one per file saved before.
    QHash<QString, int> nextCounter;
};
