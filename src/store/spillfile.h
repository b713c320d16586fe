#pragma once

#include <QString>
#include <QtGlobal>

// The file the scrollback moves its oldest text to, in a folder of the user's cache: named after
// the process ("scrollback-<pid>-<n>.spill") and locked (flock) while it lives, so that a later
// run can tell the file of a crashed run from that of a running one. Written by the owner's
// thread only; read with pread, from any thread.
class SpillFile
{
public:
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // Makes the folder and a new file in it; on failure the reason, and the file is not open.
    bool open(const QString &folder, QString *reason);
    bool isOpen() const { return fd >= 0; }
    QString path() const { return filePath; }

    // Writes size bytes at the end of the file; returns where they went, or -1 with the reason.
    qint64 append(const char *data, qint64 size, QString *reason);
    // Reads size bytes from offset into out; false with the reason when they cannot be read.
    bool read(qint64 offset, qint64 size, char *out, QString *reason) const;
    // Removes the file's name now; the open file stays readable until it is closed.
    void removeName();

    // Removes the spill files in folder whose lock can be taken: their process has ended.
    // Returns how many were removed.
    static int removeStale(const QString &folder);
    static QString defaultFolder();

private:
    int fd = -1;
    QString filePath;
    qint64 end = 0;
};
