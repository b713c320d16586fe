#include "portlist.h"

#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>

QList<PortList::Port> PortList::ports()
{
    QList<Port> out;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        out.append(
                Port{info.portName(), info.systemLocation(), info.description().trimmed(), false});

    const QDir pts(QStringLiteral("/dev/pts"));
    if (!pts.exists())
        return out;
    QList<int> numbers;
    const QStringList entries = pts.entryList(QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : entries) {
        bool ok = false;
        const int n = name.toInt(&ok, 10);
        if (ok)
            numbers.append(n);
    }
    std::sort(numbers.begin(), numbers.end());
    for (int n : std::as_const(numbers)) {
        const QString path = QStringLiteral("/dev/pts/%1").arg(n);
        out.append(Port{path, path, QString(), true});
    }
    return out;
}
