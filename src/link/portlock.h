#pragma once

#include <QString>

// Keeps a serial port to this program while it has it open: the advisory lock (flock) that
// other monitors and flashers take as well, and the terminal's exclusive mode (TIOCEXCL) against
// later opens. A port that another program has open already, locked or not, is refused with
// that program's name and PID as /proc shows them; on a pseudo-terminal the program that offers
// it (the holder of its master side, which may hold the slave too, as socat does) does not
// count.
class PortLock
{
public:
    // procRoot is where the process table is read.
    explicit PortLock(const QString &procRoot = QStringLiteral("/proc"));

    // Locks the port just opened on fd from path: empty when it is this program's alone now,
    // otherwise why not ("ttyUSB0 is in use by minicom (PID 4711)"), and the port is to be
    // closed again.
    QString lock(int fd, const QString &path) const;
    // Leaves the port opened on fd open to other programs as well: no lock, no exclusive mode.
    static void share(int fd);
    // The device as a refusal names it: "ttyUSB0", "pts/3", or the name of the link it was
    // opened through ("ttyFW").
    static QString deviceName(const QString &path);

private:
    QString holdersOf(const QString &path) const;

    QString procRoot;
};
