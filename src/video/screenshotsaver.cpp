#include "screenshotsaver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names remembered before the table starts afresh; each is a folder and a name.
constexpr int rememberedNames = 4096;

// The messages are the video panel's, which shows them.
QString panelText(const char *text)
{
    return QCoreApplication::translate("VideoWidget", text);
}

QString candidate(const QString &name, int counter)
{
    if (counter == 0)
        return name;
    const QFileInfo info(name);
    return QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(counter).arg(info.suffix());
}

// The first counter from `counter` on whose name is free in the folder, looked at with lstat so
// that a symbolic link, dangling or not, counts as taken.
int freeCounter(int folder, const QString &name, int counter)
{
    struct stat info;
    while (fstatat(folder,
                   QFile::encodeName(candidate(name, counter)).constData(),
                   &info,
                   AT_SYMLINK_NOFOLLOW)
           == 0)
        ++counter;
    return counter;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

void ScreenshotSaver::save(const QImage &frame, const QString &folder, const QString &name)
{
    const QDir dir(folder);
    // The request was cut to a file name already; what is not one never reaches the disk.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String("..")) {
        emit saved(false,
                   panelText("Failed to save screenshot to %1: %2")
                           .arg(dir.filePath(name), panelText("not a file name")));
        return;
    }
    const int folderFd
            = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        emit saved(false,
                   panelText("Failed to save screenshot to %1: %2")
                           .arg(dir.filePath(name), QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    const QString key = folder + QLatin1Char('/') + name;
    int counter = nextCounter.value(key, 0);

    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QFileInfo(name).suffix().toLower().toLatin1());
    if (!writer.write(frame)) {
        const QString reason = writer.error() == QImageWriter::UnsupportedFormatError
                                       ? panelText("Unsupported image format")
                                       : writer.errorString();
        const QString path = dir.filePath(candidate(name, freeCounter(folderFd, name, counter)));
        ::close(folderFd);
        emit saved(false, panelText("Failed to save screenshot to %1: %2").arg(path, reason));
        return;
    }

    // O_CREAT with O_EXCL creates a new file or fails, also where the name is a symbolic link:
    // nothing outside the folder is ever written through one, nothing inside is overwritten.
    int fd = -1;
    int openError = 0;
    for (;;) {
        fd = ::openat(folderFd,
                      QFile::encodeName(candidate(name, counter)).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd >= 0)
            break;
        openError = errno;
        if (openError == EINTR)
            continue;
        if (openError != EEXIST)
            break;
        ++counter;
    }
    const QString file = candidate(name, counter);
    const QString path = dir.filePath(file);
    if (fd < 0) {
        ::close(folderFd);
        emit saved(false,
                   panelText("Failed to save screenshot to %1: %2")
                           .arg(path, QString::fromLocal8Bit(strerror(openError))));
        return;
    }
    const bool written = writeAll(fd, encoded);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlinkat(folderFd, QFile::encodeName(file).constData(), 0);
        ::close(folderFd);
        emit saved(
                false,
                panelText("Failed to save screenshot to %1: %2")
                        .arg(path, QString::fromLocal8Bit(strerror(written ? errno : writeError))));
        return;
    }
    ::close(folderFd);
    if (nextCounter.size() >= rememberedNames)
        nextCounter.clear();
    nextCounter.insert(key, counter + 1);
    emit saved(true, panelText("Screenshot saved: %1").arg(path));
}
