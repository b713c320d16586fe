/*
 * Opens a pseudo-terminal pair in raw mode and moves bytes through its master end, with time
 * limits instead of blocking. The constructor makes the master non-blocking; write and read wait
 * for it in short polls and check their own clock between them. Both descriptors stay open until
 * closeMaster, which the destructor also calls.
 */
#include "ptypair.h"
#include "testwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&masterFd, &slaveFd, name, &raw, nullptr) != 0) {
        // Minus one in both makes isValid false and leaves closeMaster nothing to close.
        masterFd = slaveFd = -1;
        return;
    }
    path = QString::fromLocal8Bit(name);
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    while (done < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A full buffer or a signal is no failure: the loop polls and tries again.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (timer.elapsed() > testWaitMs)
            return false;
        pollfd p{masterFd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

QByteArray PtyPair::read(int minBytes, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < minBytes && timer.elapsed() < timeoutMs) {
        // The program under test may write from this thread's event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{masterFd, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, n);
    }
    return out;
}

void PtyPair::closeMaster()
{
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
    // Forgetting the numbers keeps the destructor from closing them again after an unplug.
    slaveFd = masterFd = -1;
}
