#pragma once

#include "linksettings.h"
#include "linktransport.h"
#include "portlock.h"
#include "ptyguard.h"

#include <QSerialPort>

class QSocketNotifier;

// A serial port or pseudo-terminal as a link, with the line parameters of its settings. A reopen
// goes only to a pseudo-terminal the program of the first open holds again (PtyGuard). Unless
// the settings share it, the port is this program's alone while open (PortLock). The link ends
// when the device goes away (an adapter unplugged) or hangs up (the far side of a
// pseudo-terminal closing), which a watch on a duplicate of its descriptor sees. Its modem
// lines are driven through its LineControl while it is open.
class SerialTransport : public LinkTransport
{
    Q_OBJECT

public:
    SerialTransport(const LinkSettings &settings, QObject *parent);
    ~SerialTransport() override;

    QIODevice *device() const override { return port; }
    QString name() const override { return settings.portName; }
    void open() override;
    void reopen() override;
    bool close() override;
    bool isOpening() const override { return false; }
    LineControl *lineControl() override { return lines; }

private:
    void tryOpen();
    void onPortError(QSerialPort::SerialPortError error);
    void watchHangUp();
    void stopWatchingHangUp();
    void onHangUpCheck();
    bool hungUp() const;
    void end(const QString &reason);

    LinkSettings settings;
    QSerialPort *port = nullptr;
    PtyGuard ptyGuard;
    PortLock portLock;
    LineControl *lines = nullptr;
    // The port is open and has not ended.
    bool up = false;
    // Watches a duplicate of the open port's descriptor: a hang-up shows as POLLHUP there,
    // whatever QSerialPort makes of it.
    QSocketNotifier *hangUpNotifier = nullptr;
    int hangUpFd = -1;
};
