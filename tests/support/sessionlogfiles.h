#pragma once

#include "timestamp.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Session logs made for a test: the start marker a session begins with, stamped lines, a file.
namespace SessionLogFiles {

inline const QByteArray start = "\n--- Session started: 2024-05-17T09:41:07 ---\n";

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A received line's record: the stamp of a time of day, two spaces, the text, a line feed.
inline QByteArray line(qint64 timeOfDay, const QByteArray &text)
{
    char stamp[TimeStamp::length];
    TimeStamp::writeTimeOfDay(int(timeOfDay % (24 * 3600 * 1000)), stamp);
    return QByteArray(stamp, TimeStamp::length) + "  " + text + '\n';
}

} // namespace SessionLogFiles
