/*
 * Reads the process table from the file system on each call and caches nothing, so a process may
 * end between two reads. forEach walks the numeric directories under root and hands out a Process,
 * whose dir the static methods extend with fd, fdinfo, comm, exe and the like. A failed read of a
 * file or link shows as an empty result or -1; only the directory walks report whether they could
 * open their directory.
 */
#include "processtable.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <unistd.h>

namespace {

QByteArray readSmallFile(const QByteArray &path)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // One read of at most 4096 bytes; anything longer is cut.
    return f.read(4096);
}

QString readLink(const QByteArray &path)
{
    char buf[4096];
    // readlink adds no terminating NUL, so the length it returns bounds the string.
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    return QString::fromLocal8Bit(buf, n);
}

bool isNumber(const char *name)
{
    // The first character decides, which passes over ".", ".." and names such as "self".
    return name[0] >= '0' && name[0] <= '9';
}

} // namespace

ProcessTable::ProcessTable(const QString &procRoot)
    : root(QFile::encodeName(procRoot))
{}

bool ProcessTable::forEach(const std::function<bool(const Process &)> &visit) const
{
    DIR *proc = ::opendir(root.constData());
    if (!proc)
        return false;
    while (const dirent *entry = ::readdir(proc)) {
        if (!isNumber(entry->d_name))
            continue;
        Process process;
        process.pid = QByteArray(entry->d_name).toLongLong();
        process.dir = root + '/' + entry->d_name;
        if (!visit(process))
            break;
    }
    ::closedir(proc);
    return true;
}

ProcessTable::Descriptors ProcessTable::eachDescriptor(
        const Process &process,
        const std::function<bool(const QByteArray &fd, const QString &target)> &visit)
{
    const QByteArray fdDir = process.dir + "/fd";
    DIR *fds = ::opendir(fdDir.constData());
    // errno is still opendir's here: ENOENT means the directory has vanished, and any other error
    // counts as Hidden.
    if (!fds)
        return errno == ENOENT ? Descriptors::Gone : Descriptors::Hidden;
    while (const dirent *fd = ::readdir(fds)) {
        if (!isNumber(fd->d_name))
            continue;
        const QByteArray name(fd->d_name);
        if (!visit(name, readLink(fdDir + '/' + name)))
            break;
    }
    ::closedir(fds);
    return Descriptors::Read;
}

int ProcessTable::ptyMasterIndex(const Process &process, const QByteArray &fd)
{
    const QByteArray info = readSmallFile(process.dir + "/fdinfo/" + fd);
    const qsizetype at = info.indexOf("tty-index:");
    if (at < 0)
        return -1;
    // Skips the 10 characters of the key, then blanks: "tty-index:", a tab and "3" give 3.
    qsizetype i = at + 10;
    while (i < info.size() && (info.at(i) == ' ' || info.at(i) == '\t'))
        ++i;
    qsizetype end = i;
    while (end < info.size() && info.at(end) >= '0' && info.at(end) <= '9')
        ++end;
    bool ok = false;
    const int index = info.mid(i, end - i).toInt(&ok);
    return ok ? index : -1;
}

bool ProcessTable::holdsPtyMaster(const Process &process, int index, Descriptors *access)
{
    bool holds = false;
    const Descriptors read
            = eachDescriptor(process, [&](const QByteArray &fd, const QString &target) {
                  // The name test comes first, so fdinfo is read only for ptmx descriptors; the
                  // walk stops at the first match, which keeps holds true.
                  holds = target.endsWith(QLatin1StringView("ptmx"))
                          && ptyMasterIndex(process, fd) == index;
                  return !holds;
              });
    if (access)
        *access = read;
    return holds;
}

QString ProcessTable::commandName(const Process &process)
{
    return QString::fromLocal8Bit(readSmallFile(process.dir + "/comm")).trimmed();
}

QString ProcessTable::executable(const Process &process)
{
    QString exe = readLink(process.dir + "/exe");
    const QLatin1StringView deleted(" (deleted)");
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe;
}

// Its arguments, separated by NULs; a command line can be far longer than one page.
QStringList ProcessTable::commandLine(const Process &process)
{
    QFile f(QString::fromLocal8Bit(process.dir + "/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.readAll();
    // The last argument ends with a NUL too, which split would turn into an extra empty argument.
    if (all.endsWith('\0'))
        all.chop(1);
    QStringList arguments;
    // Splitting an empty array would give one empty argument instead of none.
    if (all.isEmpty())
        return arguments;
    for (const QByteArray &a : all.split('\0'))
        arguments << QString::fromLocal8Bit(a);
    return arguments;
}

QString ProcessTable::workingDirectory(const Process &process)
{
    return readLink(process.dir + "/cwd");
}

QByteArray ProcessTable::statLine(const Process &process)
{
    return readSmallFile(process.dir + "/stat");
}
