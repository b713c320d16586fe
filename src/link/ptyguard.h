#pragma once

#include <QString>
#include <QStringList>

// Keeps a serial link on the pseudo-terminal it was opened on. Pseudo-terminal numbers are
// reused, so after a drop the same path can lead to another program's terminal: the guard notes
// which programs hold the master side when the link first opens and lets a reopen through only
// while one of them holds it again. A terminal that is some process's controlling terminal (a
// shell's) is never let through. Paths that are no pseudo-terminal always pass.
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

private:
    QString procRoot;
    bool noted = false;
    bool notedPty = false;
    QStringList notedPrograms;
};
