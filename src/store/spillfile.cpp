/*
 * Keeps text in a temporary file whose name and lock live as long as it is in use. open() clears
 * leftovers, creates the file and locks it; append() returns the offset that read() later needs.
 * Both pass explicit offsets, so no file position is shared between them. Failures come back as a
 * reason text.
 */
#include "spillfile.h"

#include <QDir>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

const QString namePattern = QStringLiteral("scrollback-*.spill");

} // namespace

SpillFile::~SpillFile()
{
    // The name goes while the descriptor, and with it the lock, is still held.
    removeName();
    if (fd >= 0)
        ::close(fd);
}

QString SpillFile::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
           + QLatin1String("/scrollback");
}

bool SpillFile::open(const QString &folder, QString *reason)
{
    static std::atomic_int serial{0};
    // The process id and a counter keep names apart, also between several files of one process:
    // the first ends in "-1.spill", the next in "-2.spill".
    filePath = QDir(folder).filePath(
            QStringLiteral("scrollback-%1-%2.spill").arg(::getpid()).arg(serial.fetch_add(1) + 1));
    if (!QDir().mkpath(folder)) {
        *reason = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // Done before creating the file, since a leftover of the same name would make O_EXCL fail.
    removeStale(folder);
    const QByteArray name = QFile::encodeName(filePath);
    fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = errorText(errno);
        return false;
    }
    // Held while the file lives; a run that finds the lock free removes the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = errorText(errno);
        ::close(fd);
        fd = -1;
        ::unlink(name.constData());
        return false;
    }
    end = 0;
    return true;
}

qint64 SpillFile::append(const char *data, qint64 size, QString *reason)
{
    const qint64 at = end;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = errorText(n < 0 ? errno : ENOSPC);
            return -1;
        }
        done += n;
    }
    // Advanced only after a complete write, so the next append overwrites what a failed one left
    // behind.
    end += size;
    return at;
}

bool SpillFile::read(qint64 offset, qint64 size, char *out, QString *reason) const
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = errorText(errno);
            return false;
        }
        if (n == 0) {
            *reason = QStringLiteral("the spill file is shorter than expected");
            return false;
        }
        done += n;
    }
    return true;
}

void SpillFile::removeName()
{
    // Without a descriptor the name may belong to a file that open() failed to create, so it is
    // not unlinked. An unlinked file stays readable through fd until that is closed.
    if (fd >= 0 && !filePath.isEmpty())
        ::unlink(QFile::encodeName(filePath).constData());
    filePath.clear();
}

int SpillFile::removeStale(const QString &folder)
{
    const QDir dir(folder);
    int removed = 0;
    for (const QString &entry : dir.entryList({namePattern}, QDir::Files | QDir::System)) {
        const QByteArray name = QFile::encodeName(dir.filePath(entry));
        const int file = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file < 0)
            continue;
        // A lock that cannot be had means the file is in use, even by this process, because
        // flock() locks belong to the open file and not to the process.
        if (::flock(file, LOCK_EX | LOCK_NB) == 0 && ::unlink(name.constData()) == 0)
            ++removed;
        ::close(file);
    }
    return removed;
}
