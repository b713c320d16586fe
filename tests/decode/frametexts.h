#pragma once

#include "decodedaddress.h"

#include <QFile>
#include <QStringList>

// A decoding's frames as "function file:line", with " +" after a frame that was inlined into
// the next: the form the decoding tests compare.
inline QStringList frameTexts(const DecodedAddress &decoded)
{
    QStringList texts;
    for (const DecodedAddress::Frame &frame : decoded.frames)
        texts << frame.function + u' ' + DecodedAddress::place(frame)
                         + (frame.inlined ? QStringLiteral(" +") : QString());
    return texts;
}

// The number of the line of a source file that holds the comment "marker: NAME", or -1.
inline int markerLine(const QString &path, const QString &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("marker: ") + name + QStringLiteral(" */")))
            return int(i + 1);
    }
    return -1;
}
