#include "ptydevice.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyDevice::PtyDevice(QObject *parent)
    : QIODevice(parent)
{}

PtyDevice::~PtyDevice()
{
    if (master >= 0)
        ::close(master);
}

bool PtyDevice::create(QString *errorMessage)
{
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        *errorMessage = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Our own slave descriptor would keep the line up forever; only clients hold it open.
    // Closing it resets the line's mode, so checkLine sets raw mode again for every client.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = QString::fromLocal8Bit(name);

    readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    readNotifier->setEnabled(false);
    connect(readNotifier, &QSocketNotifier::activated, this, &PtyDevice::onReadable);
    writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &PtyDevice::onWritable);
    // A master reports POLLHUP while no slave is open; there is no event for an open.
    lineTimer = new QTimer(this);
    lineTimer->setInterval(50);
    connect(lineTimer, &QTimer::timeout, this, &PtyDevice::checkLine);
    lineTimer->start();

    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

qint64 PtyDevice::bytesAvailable() const
{
    return incoming.size() + QIODevice::bytesAvailable();
}

qint64 PtyDevice::bytesToWrite() const
{
    return pending.size() - pendingOffset;
}

qint64 PtyDevice::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, incoming.size());
    std::memcpy(data, incoming.constData(), size_t(n));
    incoming.remove(0, qsizetype(n));
    return n;
}

qint64 PtyDevice::writeData(const char *data, qint64 size)
{
    if (!attachedNow)
        return size;
    if (pendingOffset > 0) {
        pending.remove(0, pendingOffset);
        pendingOffset = 0;
    }
    pending.append(data, qsizetype(size));
    writeNotifier->setEnabled(true);
    return size;
}

void PtyDevice::checkLine()
{
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 0) < 0)
        return;
    const bool hungUp = fd.revents & POLLHUP;
    if (hungUp && attachedNow) {
        detach();
    } else if (!hungUp && !attachedNow) {
        // The kernel resets the line to cooked mode when its last user closes it; echo and CR
        // translation would garble the stream until the client sets its own mode.
        termios raw{};
        if (::tcgetattr(master, &raw) == 0) {
            cfmakeraw(&raw);
            ::tcsetattr(master, TCSANOW, &raw);
        }
        ::tcflush(master, TCIOFLUSH);
        attachedNow = true;
        readNotifier->setEnabled(true);
        emit attached();
    }
}

void PtyDevice::onReadable()
{
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
        incoming.append(buffer, qsizetype(n));
        emit readyRead();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        detach();
    }
}

void PtyDevice::onWritable()
{
    const ssize_t n = ::write(
            master, pending.constData() + pendingOffset, size_t(pending.size() - pendingOffset));
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            detach();
        return;
    }
    pendingOffset += n;
    if (pendingOffset == pending.size()) {
        pending.clear();
        pendingOffset = 0;
        writeNotifier->setEnabled(false);
    }
    emit bytesWritten(n);
}

void PtyDevice::detach()
{
    if (!attachedNow)
        return;
    attachedNow = false;
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    pending.clear();
    pendingOffset = 0;
    incoming.clear();
    emit detached();
}
