/*
 * Builds the port list afresh on each call from Qt's serial ports and the numbered entries of
 * /dev/pts; without that directory the serial ports alone are returned.
 */
#include "portlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>

QList<PortList::Port> PortList::ports()
{
    QList<Port> out;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        out.append(Port{info.portName(), info.systemLocation(), info.description().trimmed()});

    const QDir pts(QStringLiteral("/dev/pts"));
    if (!pts.exists())
        return out;
    QList<int> numbers;
    // Terminal slaves are character devices, which QDir lists only with the System filter.
    const QStringList entries = pts.entryList(QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : entries) {
        bool ok = false;
        const int n = name.toInt(&ok, 10);
        // Drops names that are no number, such as ptmx.
        if (ok)
            numbers.append(n);
    }
    // Sorted as numbers, 2 comes before 10.
    std::sort(numbers.begin(), numbers.end());
    const QString pseudoTerminal
            = QCoreApplication::translate("PortList", "pseudo-terminal (e.g. qemu -serial pty)");
    for (int n : std::as_const(numbers)) {
        const QString path = QStringLiteral("/dev/pts/%1").arg(n);
        out.append(Port{path, path, pseudoTerminal});
    }
    return out;
}
