#pragma once

#include <QList>
#include <QString>

// The ports a link can be opened on, in the order they are offered: the serial ports Qt finds,
// then the pseudo-terminals under /dev/pts in numeric order (an emulator's serial line).
class PortList
{
public:
    struct Port
    {
        // What opens it: a serial port's name ("ttyUSB0") or a pseudo-terminal's path.
        QString name;
        // Its path under /dev.
        QString path;
        // The adapter's own description, trimmed (empty for none), or what a pseudo-terminal is
        // for.
        QString description;
    };

    static QList<Port> ports();
};
