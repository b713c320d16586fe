#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Makes a file immutable (chattr +i) and takes that back, at the latest when it goes.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &filePath)
        : path(QFile::encodeName(filePath))
    {}
    ~ImmutableFile() { clear(); }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;

    // False where the file system or the system refuses.
    bool set() { return change(true); }
    bool clear() { return !isSet || change(false); }

private:
    bool change(bool on)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        if (ok)
            isSet = on;
        return ok;
    }
    QByteArray path;
    bool isSet = false;
};
