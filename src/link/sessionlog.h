#pragma once

#include <QObject>
#include <QString>

class QFile;

// The session log of the link worker: appends whole records (SessionLogCodec) to its file,
// unbuffered, and checks every write. A failed one (a full disk, a file made read-only) cuts the
// record it tore back off and interrupts the log; resume() takes it up again in the same file,
// with a record of how many received lines it missed meanwhile.
class SessionLog : public QObject
{
    Q_OBJECT

public:
    explicit SessionLog(QObject *parent);

    // Ends any log, then starts one in path; an empty path leaves logging off.
    void start(const QString &path);
    // Writes the end marker and closes the file; a log interrupted by a write error is given up.
    void stop();
    void resume();
    bool isOn() const { return file != nullptr; }

    // The records of the stream, stamped with the local time of day (milliseconds since
    // midnight) they happened at; written only while the log is on. A line that cannot be
    // written, or comes while the log is interrupted, is counted as missing.
    void writeLine(int timeOfDay, const QString &line);
    void writeClearScreen(int timeOfDay);
    void writeNotice(int timeOfDay, const QString &notice);
    void writeSent(int timeOfDay, const QString &marker);

signals:
    // The log could not be opened or written; it is off until the next start, or, after a
    // write error, until resume.
    void failed(const QString &message);
    // Whether resume can take up a log that a write error interrupted.
    void resumeAvailable(bool available);

private:
    bool openFile(const QString &path, QString *error);
    void closeFile();
    bool write(const QByteArray &records);
    void writeFailed(bool torn);
    bool cutToLastRecord();

    // Logging is on exactly while it is not null.
    QFile *file = nullptr;
    // Where the last whole record of the file ends, and which file it is (device and inode;
    // regular or not), so that a torn record can be cut back and a resume knows the file.
    qint64 goodSize = 0;
    bool regular = false;
    quint64 device = 0;
    quint64 inode = 0;
    // A torn record could not be cut off when the write failed; a resume tries again.
    bool cutOwed = false;
    // The start marker of the log's session is in the file.
    bool headed = false;
    // The file of a log interrupted by a write error (empty while none is), and the received
    // lines missing from it since.
    QString interruptedPath;
    quint64 linesNotLogged = 0;
};
