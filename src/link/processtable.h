#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The process table under /proc, read as far as this user may: each process with where its
// open descriptors lead and who it is. The pty guard finds the programs behind a
// pseudo-terminal in it, the port lock the programs that hold a serial port open.
class ProcessTable
{
public:
    // root is where the table is read (tests point it at a tree of their own).
    explicit ProcessTable(const QString &root = QStringLiteral("/proc"));

    struct Process
    {
        qint64 pid = 0;
        QByteArray dir; // "/proc/4711"
    };
    enum class Descriptors {
        Read,
        // The process exists, but its descriptors are not ours to read (another user's).
        Hidden,
        // The process ended meanwhile.
        Gone,
    };

    // Each process, in the order the table lists them, until visit returns false; false when
    // the table cannot be read at all.
    bool forEach(const std::function<bool(const Process &)> &visit) const;

    // Each open descriptor of the process by its number, with where it leads ("/dev/ttyUSB0",
    // "/dev/ptmx", "socket:[81]"), until visit returns false.
    static Descriptors
    eachDescriptor(const Process &process,
                   const std::function<bool(const QByteArray &fd, const QString &target)> &visit);
    // The pseudo-terminal a /dev/ptmx descriptor of the process serves, by its index; -1 when
    // not shown.
    static int ptyMasterIndex(const Process &process, const QByteArray &fd);
    // Whether the process holds the master side of pseudo-terminal index; access, when given,
    // tells whether its descriptors could be read.
    static bool holdsPtyMaster(const Process &process, int index, Descriptors *access = nullptr);

    // The short name the kernel keeps for it ("minicom"), as ps shows it.
    static QString commandName(const Process &process);
    // Its executable; a binary replaced since it started (an emulator rebuilt while it runs)
    // still counts as the program at that path.
    static QString executable(const Process &process);
    // Its whole command line, the program's own name first.
    static QStringList commandLine(const Process &process);
    static QString workingDirectory(const Process &process);
    // Its stat line as the kernel gives it.
    static QByteArray statLine(const Process &process);

private:
    QByteArray root;
};
