#pragma once

#include <QSerialPort>
#include <QString>

// Everything that names one link to open: its kind, the serial line's parameters (and whether
// the port is shared with other programs) or the TCP host and port, and the session log to write
// (empty for none). The connect dialog returns one,
// the command line fills one, and the link worker keeps the one it opened.
struct LinkSettings
{
    enum Kind { Serial, Tcp };

    Kind kind = Serial;
    QString portName;
    qint32 baudRate = 115200;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    QString host;
    quint16 port = 0;
    QString logPath;
    // The firmware's ELF the link's code addresses are decoded against; empty for none (or the
    // one remembered for the link).
    QString elfPath;
    // A serial port stays open to other programs: no lock, no exclusive mode.
    bool sharePort = false;

    bool isTcp() const { return kind == Tcp; }
    // The far end: the device path, or host:port.
    QString address() const
    {
        return isTcp() ? QStringLiteral("%1:%2").arg(host).arg(port) : portName;
    }
};
