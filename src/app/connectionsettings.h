/*
 * Plain value record without behaviour; as first built it describes a serial link at 115200 baud,
 * 8N1, without flow control, and its strings are empty.
 */
#pragma once

#include <QSerialPort>
#include <QString>

// The values of the last accepted connect dialog.
struct ConnectionSettings
{
    bool isNetwork = false;
    QString portName;
    qint32 baudRate = 115200;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    QString host;
    quint16 port = 0;
    QString logPath;
};
