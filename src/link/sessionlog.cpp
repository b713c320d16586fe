#include "sessionlog.h"

#include "sessionlogcodec.h"
#include "timestamp.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

SessionLog::SessionLog(QObject *parent)
    : QObject(parent)
{}

void SessionLog::start(const QString &path)
{
    stop();
    if (path.isEmpty())
        return;
    QString error;
    if (!openFile(path, &error)) {
        emit failed(tr("Cannot open log file: %1 — %2").arg(error, path));
        return;
    }
    headed = write(SessionLogCodec::startRecord(QDateTime::currentDateTime()));
}

void SessionLog::stop()
{
    if (file) {
        write(SessionLogCodec::endRecord(QDateTime::currentDateTime()));
        if (file)
            closeFile();
    }
    // An interrupted log that was not taken up stays as the write error left it.
    if (!interruptedPath.isEmpty()) {
        interruptedPath.clear();
        linesNotLogged = 0;
        emit resumeAvailable(false);
    }
}

void SessionLog::resume()
{
    if (interruptedPath.isEmpty() || file)
        return;
    const QString path = interruptedPath;
    const quint64 fileDevice = device;
    const quint64 fileInode = inode;
    const qint64 lastGoodSize = goodSize;
    QString error;
    if (!openFile(path, &error)) {
        emit failed(tr("Cannot resume the session log: %1 — %2").arg(error, path));
        return;
    }
    const bool sameFile = device == fileDevice && inode == fileInode;
    // A torn record the failure could not cut off goes now; a file cut shorter meanwhile by
    // someone else is not lengthened.
    if (sameFile && cutOwed && goodSize > lastGoodSize) {
        goodSize = lastGoodSize;
        if (!cutToLastRecord()) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            closeFile();
            emit failed(tr("Cannot resume the session log: %1 — %2").arg(error, path));
            return;
        }
    }
    cutOwed = false;
    QByteArray records;
    // A file removed or replaced meanwhile, or one the start marker never reached, begins as a
    // session log does.
    if (!sameFile || !headed)
        records = SessionLogCodec::startRecord(QDateTime::currentDateTime());
    records += SessionLogCodec::resumedRecord(
            TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch()), linesNotLogged);
    if (!write(records))
        return; // interrupted again; the missing lines are still counted
    headed = true;
    interruptedPath.clear();
    linesNotLogged = 0;
    emit resumeAvailable(false);
}

void SessionLog::writeLine(int timeOfDay, const QString &line)
{
    if (file) {
        if (!write(SessionLogCodec::lineRecord(timeOfDay, line)))
            ++linesNotLogged;
    } else if (!interruptedPath.isEmpty()) {
        ++linesNotLogged;
    }
}

void SessionLog::writeClearScreen(int timeOfDay)
{
    if (file)
        write(SessionLogCodec::clearScreenRecord(timeOfDay));
}

void SessionLog::writeNotice(int timeOfDay, const QString &notice)
{
    if (file)
        write(SessionLogCodec::noticeRecord(timeOfDay, notice));
}

void SessionLog::writeSent(int timeOfDay, const QString &marker)
{
    if (file)
        write(SessionLogCodec::sentRecord(timeOfDay, marker));
}

// Opens the file for appending and notes where it ends and which file it is.
bool SessionLog::openFile(const QString &path, QString *error)
{
    file = new QFile(path, this);
    // Unbuffered: a write that fails is seen at once, and nothing is left to be retried later.
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        *error = file->errorString();
        delete file;
        file = nullptr;
        return false;
    }
    struct stat st
    {
    };
    const bool known = ::fstat(file->handle(), &st) == 0;
    regular = known && S_ISREG(st.st_mode);
    goodSize = regular ? qint64(st.st_size) : 0;
    device = known ? quint64(st.st_dev) : 0;
    inode = known ? quint64(st.st_ino) : 0;
    return true;
}

void SessionLog::closeFile()
{
    file->close();
    delete file;
    file = nullptr;
}

// Writes one or more whole records, or interrupts the log with one message: a short write (a
// file system filling up) is continued until the system names the reason it stopped.
bool SessionLog::write(const QByteArray &records)
{
    qint64 done = 0;
    while (done < records.size()) {
        const qint64 n = file->write(records.constData() + done, records.size() - done);
        if (n <= 0) {
            writeFailed(done > 0);
            return false;
        }
        done += n;
    }
    if (!file->flush()) {
        writeFailed(true);
        return false;
    }
    goodSize += records.size();
    return true;
}

// A write failed: the file keeps only whole records, and the log waits for resume, counting the
// lines it misses.
void SessionLog::writeFailed(bool torn)
{
    const QString message
            = tr("Session log stopped: %1 — %2").arg(file->errorString(), file->fileName());
    cutOwed = torn && !cutToLastRecord();
    interruptedPath = file->fileName();
    closeFile();
    emit failed(message);
    emit resumeAvailable(true);
}

// Cuts the file back to the end of its last whole record; true when nothing is left torn.
bool SessionLog::cutToLastRecord()
{
    if (!regular)
        return true;
    return ::ftruncate(file->handle(), goodSize) == 0;
}
