/*
 * Opens a raw pseudo-terminal and forks a child that execs the command holding the master, while
 * the parent closes its own descriptors and keeps only the slave's path and the child's pid. A
 * setup that fails up to the fork leaves child at -1, which makes kill(), also run by the
 * destructor, do nothing.
 */
#include "heldpty.h"

#include <QFile>
#include <QStandardPaths>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

HeldPty::HeldPty(const QStringList &command, bool controlling)
{
    const QString executable = QStandardPaths::findExecutable(command.value(0));
    if (executable.isEmpty())
        return;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        return;
    path = QString::fromLocal8Bit(name);

    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    const QByteArray exe = QFile::encodeName(executable);
    QList<QByteArray> args;
    for (const QString &a : command)
        args << a.toLocal8Bit();
    // The pointers refer to the buffers in args, which must stay unchanged until exec.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray slaveName(name);

    // Both ends close on exec, so the read below meets end of file once the child has run exec or
    // exited; until then the constructor waits.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        ::close(master);
        ::close(slave);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(slave);
        if (controlling) {
            // TIOCSCTTY needs a session leader without a controlling terminal, which setsid makes
            // of the child.
            setsid();
            const int tty = ::open(slaveName.constData(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
                _exit(127);
            dup2(tty, 0);
        }
        // The pipe's end moves out of the way (still closing on exec), the master becomes
        // descriptor 3, and nothing else of this process stays open in the child.
        const int keep = fcntl(ready[1], F_DUPFD_CLOEXEC, 100);
        if (master != 3)
            dup2(master, 3);
        for (int fd = 4; fd < 65536; ++fd) {
            if (fd != keep)
                ::close(fd);
        }
        execv(exe.constData(), argv.data());
        _exit(127);
    }
    ::close(ready[1]);
    ::close(master);
    ::close(slave);
    if (pid < 0) {
        ::close(ready[0]);
        return;
    }
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    child = pid;
}

HeldPty::~HeldPty()
{
    kill();
}

QString HeldPty::program() const
{
    if (child <= 0)
        return QString();
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child));
}

void HeldPty::kill()
{
    if (child <= 0)
        return;
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping frees the pid for reuse, so child is cleared afterwards and a second call signals
    // nobody.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
}
