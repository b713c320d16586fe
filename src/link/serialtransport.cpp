#include "serialtransport.h"

#include "linecontrol.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

SerialTransport::SerialTransport(const LinkSettings &link, QObject *parent)
    : LinkTransport(parent)
    , settings(link)
    , port(new QSerialPort(this))
    , lines(new LineControl(this))
{
    // Unbounded: a UART does not wait, so holding bytes back would only lose them in the
    // kernel's tty buffer.
    port->setReadBufferSize(0);
    connect(port, &QSerialPort::readyRead, this, &LinkTransport::readyRead);
    connect(port, &QSerialPort::errorOccurred, this, &SerialTransport::onPortError);
}

SerialTransport::~SerialTransport()
{
    stopWatchingHangUp();
}

void SerialTransport::open()
{
    ptyGuard.forget();
    tryOpen();
}

void SerialTransport::reopen()
{
    tryOpen();
}

void SerialTransport::tryOpen()
{
    close();
    port->setPortName(settings.portName);
    port->setBaudRate(settings.baudRate, QSerialPort::AllDirections);
    port->setDataBits(settings.dataBits);
    port->setParity(settings.parity);
    port->setStopBits(settings.stopBits);
    port->setFlowControl(settings.flowControl);
    // Only the program that held the terminal at the first open may be behind it on a reopen.
    QString refusal = ptyGuard.check(settings.portName);
    if (refusal.isEmpty() && port->open(QIODevice::ReadWrite)) {
        const int fd = int(port->handle());
        if (settings.sharePort)
            PortLock::share(fd);
        else
            refusal = portLock.lock(fd, settings.portName);
        if (refusal.isEmpty()) {
            if (!ptyGuard.hasNoted())
                ptyGuard.noteOpened(settings.portName);
            up = true;
            watchHangUp();
            lines->attach(fd, settings.portName);
            emit opened();
            return;
        }
        port->close();
    }
    emit openFailed(refusal.isEmpty() ? port->errorString() : refusal);
}

bool SerialTransport::close()
{
    lines->detach();
    up = false;
    stopWatchingHangUp();
    if (!port->isOpen())
        return false;
    port->close();
    return true;
}

// The port stays open, with what it still holds, until the worker has read that and closes it.
void SerialTransport::end(const QString &reason)
{
    lines->detach();
    up = false;
    stopWatchingHangUp();
    emit ended();
    emit lost(reason);
}

void SerialTransport::onPortError(QSerialPort::SerialPortError error)
{
    // A failed open reports its own error through the same signal; only an open port can end.
    // A hang-up is left to the descriptor's watch (onHangUpCheck): read errors are not drops.
    if (!up || error == QSerialPort::NoError)
        return;
    if (error != QSerialPort::DeviceNotFoundError && error != QSerialPort::ResourceError)
        return;
    end(port->errorString());
}

// A pseudo-terminal whose master side has closed never reports ResourceError: the port stays
// open, and what a read of it reports depends on the Qt version (6.4 a ReadError on every
// attempt, 6.7 and later nothing). poll() tells a hang-up from data or a transient error.
bool SerialTransport::hungUp() const
{
    if (hangUpFd < 0)
        return false;
    pollfd p{hangUpFd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

// QSerialPort already has the read notifier of its own descriptor, and the event dispatcher
// allows one per descriptor and type: the watch is kept on a duplicate, which shares the open
// file and so its hang-up.
void SerialTransport::watchHangUp()
{
    stopWatchingHangUp();
    const int fd = int(port->handle());
    if (fd < 0)
        return;
    hangUpFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hangUpFd < 0)
        return;
    hangUpNotifier = new QSocketNotifier(qintptr(hangUpFd), QSocketNotifier::Read, this);
    connect(hangUpNotifier, &QSocketNotifier::activated, this, &SerialTransport::onHangUpCheck);
}

void SerialTransport::stopWatchingHangUp()
{
    if (hangUpNotifier) {
        hangUpNotifier->setEnabled(false);
        delete hangUpNotifier;
        hangUpNotifier = nullptr;
    }
    if (hangUpFd >= 0) {
        ::close(hangUpFd);
        hangUpFd = -1;
    }
}

// Runs whenever the port is readable too; data alone is QSerialPort's to read.
void SerialTransport::onHangUpCheck()
{
    if (!up || !port->isOpen() || !hungUp())
        return;
    end(tr("The device was closed"));
}
