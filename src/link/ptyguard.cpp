#include "ptyguard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Unix98 pseudo-terminal slaves use these majors (Linux devices.txt).
constexpr unsigned firstPtyMajor = 136;
constexpr unsigned lastPtyMajor = 143;

using Holder = PtyGuard::Holder;

struct PtyState
{
    bool isPty = false;
    QString device;
    QList<Holder> holders;     // the processes holding the master side
    bool holderHidden = false; // some process's descriptors could not be read
    qint64 controllingPid = 0; // a process that has the terminal as its controlling terminal
    QString controllingName;
};

QByteArray readSmallFile(const QByteArray &path)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(4096);
}

// Its arguments, separated by NULs; a command line can be far longer than one page.
QStringList commandLineOf(const QByteArray &pidDir)
{
    QFile f(QString::fromLocal8Bit(pidDir + "/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.readAll();
    if (all.endsWith('\0'))
        all.chop(1);
    QStringList arguments;
    if (all.isEmpty())
        return arguments;
    for (const QByteArray &a : all.split('\0'))
        arguments << QString::fromLocal8Bit(a);
    return arguments;
}

QString readLink(const QByteArray &path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    return QString::fromLocal8Bit(buf, n);
}

// The executable of a process; a binary replaced since it started (an emulator rebuilt while
// it runs) still counts as the program at that path.
QString executableOf(const QByteArray &pidDir)
{
    QString exe = readLink(pidDir + "/exe");
    const QLatin1StringView deleted(" (deleted)");
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe;
}

// The pseudo-terminal index a /dev/ptmx descriptor serves, from its fdinfo; -1 when not shown.
int ttyIndexOf(const QByteArray &fdinfoPath)
{
    const QByteArray info = readSmallFile(fdinfoPath);
    const qsizetype at = info.indexOf("tty-index:");
    if (at < 0)
        return -1;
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

// The controlling terminal of a process from its stat line (field 7, tty_nr, after the name in
// parentheses, which may itself hold spaces and parentheses); false when it has none.
bool controllingTerminal(const QByteArray &stat, QString *name, dev_t *terminal)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 5)
        return false;
    bool ok = false;
    const qint64 ttyNr = fields.at(4).toLongLong(&ok);
    if (!ok || ttyNr == 0)
        return false;
    const unsigned major = unsigned(ttyNr >> 8) & 0xfff;
    const unsigned minor = (unsigned(ttyNr) & 0xff) | (unsigned(ttyNr >> 12) & 0xfff00);
    *terminal = makedev(major, minor);
    *name = QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1));
    return true;
}

PtyState inspect(const QString &procRoot, const QString &path)
{
    PtyState state;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return state;
    const unsigned major = ::major(st.st_rdev);
    if (major < firstPtyMajor || major > lastPtyMajor)
        return state;
    state.isPty = true;
    const int index = int((major - firstPtyMajor) * 256 + ::minor(st.st_rdev));
    state.device = QFileInfo(path).canonicalFilePath();
    if (state.device.isEmpty())
        state.device = path;

    const QByteArray root = QFile::encodeName(procRoot);
    DIR *proc = ::opendir(root.constData());
    if (!proc) {
        state.holderHidden = true;
        return state;
    }
    while (const dirent *entry = ::readdir(proc)) {
        const char *pid = entry->d_name;
        if (pid[0] < '0' || pid[0] > '9')
            continue;
        const QByteArray pidDir = root + '/' + pid;

        QString name;
        dev_t terminal = 0;
        if (!state.controllingPid
            && controllingTerminal(readSmallFile(pidDir + "/stat"), &name, &terminal)
            && terminal == st.st_rdev) {
            state.controllingPid = QByteArray(pid).toLongLong();
            state.controllingName = name;
        }

        const QByteArray fdDir = pidDir + "/fd";
        DIR *fds = ::opendir(fdDir.constData());
        if (!fds) {
            if (errno != ENOENT)
                state.holderHidden = true; // another user's process
            continue;
        }
        bool holds = false;
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] < '0' || fd->d_name[0] > '9')
                continue;
            if (!readLink(fdDir + '/' + fd->d_name).endsWith(QLatin1StringView("ptmx")))
                continue;
            if (ttyIndexOf(pidDir + "/fdinfo/" + fd->d_name) == index) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) {
            Holder holder;
            holder.executable = executableOf(pidDir);
            holder.arguments = commandLineOf(pidDir);
            holder.workingDirectory = readLink(pidDir + "/cwd");
            if (holder.executable.isEmpty() || holder.workingDirectory.isEmpty())
                state.holderHidden = true;
            else if (!state.holders.contains(holder))
                state.holders << holder;
        }
    }
    ::closedir(proc);
    return state;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("PtyGuard", text);
}

// A command line as a person would type it; very long ones are cut, as they go into one line of
// the status bar.
QString commandLineText(const Holder &holder)
{
    if (holder.arguments.isEmpty())
        return holder.executable;
    QStringList words;
    for (const QString &a : holder.arguments)
        words << (a.isEmpty() || a.contains(u' ') ? u'"' + a + u'"' : a);
    QString text = words.join(u' ');
    constexpr qsizetype longest = 100;
    if (text.size() > longest)
        text = text.left(longest - 1) + u'…';
    return text;
}

// The holders, each by its command line; where one of the others shows the same command line,
// also by what tells them apart: the executable, the working directory.
QString describe(const QList<Holder> &holders, const QList<Holder> &others)
{
    QStringList out;
    for (const Holder &h : holders) {
        const QString text = commandLineText(h);
        bool executableDiffers = false;
        bool directoryDiffers = false;
        for (const Holder &o : others) {
            if (commandLineText(o) != text)
                continue;
            executableDiffers = executableDiffers || o.executable != h.executable;
            directoryDiffers = directoryDiffers || o.workingDirectory != h.workingDirectory;
        }
        QStringList details;
        if (executableDiffers)
            details << h.executable;
        if (directoryDiffers)
            details << tr("in %1").arg(h.workingDirectory);
        out << (details.isEmpty() ? text
                                  : QStringLiteral("%1 (%2)").arg(
                                          text, details.join(QLatin1StringView(", "))));
    }
    return out.join(QLatin1StringView("; "));
}

} // namespace

PtyGuard::PtyGuard(const QString &root)
    : procRoot(root)
{}

QString PtyGuard::check(const QString &path) const
{
    const PtyState now = inspect(procRoot, path);
    if (!now.isPty)
        return QString();
    if (now.controllingPid)
        return tr("%1 is the controlling terminal of %2 (PID %3)")
                .arg(now.device, now.controllingName)
                .arg(now.controllingPid);
    if (!noted)
        return QString();
    if (now.holders.isEmpty()) {
        if (now.holderHidden)
            return tr("the program behind %1 cannot be identified (it may belong to another "
                      "user), so it is not attached")
                    .arg(now.device);
        return tr("no program holds the other side of %1").arg(now.device);
    }
    if (!notedPty || notedHolders.isEmpty())
        return tr("%1 is held by %2; the program behind it at the first open is not known, so "
                  "it is not attached")
                .arg(now.device, describe(now.holders, {}));
    for (const Holder &holder : now.holders) {
        if (notedHolders.contains(holder))
            return QString();
    }
    return tr("%1 is now held by another program, %2, not by %3 as when it was opened")
            .arg(now.device,
                 describe(now.holders, notedHolders),
                 describe(notedHolders, now.holders));
}

void PtyGuard::noteOpened(const QString &path)
{
    const PtyState now = inspect(procRoot, path);
    noted = true;
    notedPty = now.isPty;
    notedHolders = now.holders;
}

void PtyGuard::forget()
{
    noted = false;
    notedPty = false;
    notedHolders.clear();
}
