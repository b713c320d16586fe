#include "ptyguard.h"

#include "processtable.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// The index of the pseudo-terminal slave at path, with the device it is; -1 for anything else.
int ptyIndexAt(const QString &path, dev_t *device)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    const unsigned major = ::major(st.st_rdev);
    if (major < firstPtyMajor || major > lastPtyMajor)
        return -1;
    *device = st.st_rdev;
    return int((major - firstPtyMajor) * 256 + ::minor(st.st_rdev));
}

PtyState inspect(const QString &procRoot, const QString &path)
{
    PtyState state;
    dev_t device = 0;
    const int index = ptyIndexAt(path, &device);
    if (index < 0)
        return state;
    state.isPty = true;
    state.device = QFileInfo(path).canonicalFilePath();
    if (state.device.isEmpty())
        state.device = path;

    const bool listed = ProcessTable(procRoot).forEach([&](const ProcessTable::Process &process) {
        QString name;
        dev_t terminal = 0;
        if (!state.controllingPid
            && controllingTerminal(ProcessTable::statLine(process), &name, &terminal)
            && terminal == device) {
            state.controllingPid = process.pid;
            state.controllingName = name;
        }

        ProcessTable::Descriptors access = ProcessTable::Descriptors::Read;
        const bool holds = ProcessTable::holdsPtyMaster(process, index, &access);
        if (access == ProcessTable::Descriptors::Hidden)
            state.holderHidden = true; // another user's process
        if (holds) {
            Holder holder;
            holder.executable = ProcessTable::executable(process);
            holder.arguments = ProcessTable::commandLine(process);
            holder.workingDirectory = ProcessTable::workingDirectory(process);
            if (holder.executable.isEmpty() || holder.workingDirectory.isEmpty())
                state.holderHidden = true;
            else if (!state.holders.contains(holder))
                state.holders << holder;
        }
        return true;
    });
    if (!listed)
        state.holderHidden = true;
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

int PtyGuard::ptyIndex(const QString &path)
{
    dev_t device = 0;
    return ptyIndexAt(path, &device);
}

void PtyGuard::forget()
{
    noted = false;
    notedPty = false;
    notedHolders.clear();
}
