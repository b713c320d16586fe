#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Keeps a serial link on the pseudo-terminal it was opened on. Pseudo-terminal numbers are
// reused, so after a drop the same path can lead to another program's terminal: the guard notes
// which programs hold the master side when the link first opens and lets a reopen through only
// while one of them holds it again. A program counts as the same when its executable, its whole
// command line and its working directory are: a restarted target is started the same way, while
// a second emulator or script of the same executable is another program. A terminal that is
// some process's controlling terminal (a shell's) is never let through. Paths that are no
// pseudo-terminal always pass.
class PtyGuard
{
public:
    // procRoot is where the process table is read (tests point it at a tree of their own).
    explicit PtyGuard(const QString &procRoot = QStringLiteral("/proc"));

    // Empty when path may be opened now, otherwise the reason it may not, naming the device.
    QString check(const QString &path) const;
    // Notes the holder of the terminal behind path, right after the first successful open.
    void noteOpened(const QString &path);
    // Forgets what was noted: the next open is a first open again.
    void forget();
    bool hasNoted() const { return noted; }
    // The index of the pseudo-terminal whose slave path is (through links too), as its device
    // numbers tell it; -1 when path is no pseudo-terminal.
    static int ptyIndex(const QString &path);

    // A process holding the master side, as far as it tells who it is.
    struct Holder
    {
        QString executable;
        QStringList arguments; // the whole command line, the program's own name first
        QString workingDirectory;
        bool operator==(const Holder &) const = default;
    };

private:
    QString procRoot;
    bool noted = false;
    bool notedPty = false;
    QList<Holder> notedHolders;
};
