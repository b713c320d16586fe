#pragma once

#include <QList>
#include <QString>

// What one code address is in the firmware: its function and offset, and the source frames
// from the innermost inlined call out to the function the code belongs to.
struct DecodedAddress
{
    struct Frame
    {
        // Demangled; "??" where the debug information names none.
        QString function;
        // As the debug information names it (often a full path); empty where it has no line.
        QString file;
        int line = 0;
        int column = 0;
        // The frame's code was inlined into the next frame, at the next frame's file:line.
        bool inlined = false;
    };

    quint64 address = 0;
    // Where the address stood in the line it was found in, "0x" included (decodeLine).
    qsizetype start = 0;
    qsizetype length = 0;
    // The function symbol that holds the address, demangled, and the distance from its start.
    QString symbol;
    quint64 offset = 0;
    QList<Frame> frames;

    // "helper at firmware.c:40, inlined by main+0x1a at firmware.c:150" (file names only).
    QString summary() const;
    // The decodings of one line as the row under it shows them and a copy of it carries:
    // "0x00000040 helper at firmware.c:40, inlined by main+0x1a at firmware.c:150; 0x…".
    static QString lineText(const QList<DecodedAddress> &decoded);
    // The frame's place as "firmware.c:40", or "" where it has no line.
    static QString place(const Frame &frame);
};
