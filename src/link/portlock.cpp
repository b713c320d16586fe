#include "portlock.h"

#include "processtable.h"
#include "ptyguard.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PortLock", text);
}

} // namespace

PortLock::PortLock(const QString &root)
    : procRoot(root)
{}

QString PortLock::lock(int fd, const QString &path) const
{
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int lockError = errno;
    const QString holders = holdersOf(path);
    if (!holders.isEmpty())
        return tr("%1 is in use by %2").arg(deviceName(path), holders);
    // A holder this user may not see (another user's program).
    if (!locked && lockError == EWOULDBLOCK)
        return tr("%1 is locked by another program").arg(deviceName(path));
    // Not every kernel driver keeps exclusive mode; the lock above is what monitors honour.
    ::ioctl(fd, TIOCEXCL);
    return QString();
}

// QSerialPort puts the terminal into exclusive mode on every open.
void PortLock::share(int fd)
{
    ::ioctl(fd, TIOCNXCL);
}

QString PortLock::deviceName(const QString &path)
{
    const QFileInfo info(path);
    if (info.absolutePath() == QLatin1StringView("/dev/pts"))
        return QStringLiteral("pts/") + info.fileName();
    return info.fileName();
}

// Every other process with the device open, as "minicom (PID 4711)", in the order /proc lists
// them.
QString PortLock::holdersOf(const QString &path) const
{
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return QString();
    const int ptyIndex = PtyGuard::ptyIndex(path);
    const qint64 self = ::getpid();
    QStringList holders;
    ProcessTable(procRoot).forEach([&](const ProcessTable::Process &process) {
        if (process.pid == self)
            return true;
        bool holds = false;
        ProcessTable::eachDescriptor(process, [&](const QByteArray &, const QString &target) {
            holds = target == device;
            return !holds;
        });
        if (holds && (ptyIndex < 0 || !ProcessTable::holdsPtyMaster(process, ptyIndex)))
            holders << tr("%1 (PID %2)").arg(ProcessTable::commandName(process)).arg(process.pid);
        return true;
    });
    return holders.join(QLatin1StringView(", "));
}
