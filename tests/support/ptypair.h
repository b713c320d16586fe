#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal for tests: the slave side is what the program opens by path (like a UART
// adapter or an emulator's serial line), the master side is the target. Closing the master is
// an unplug.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return masterFd >= 0; }
    QString slavePath() const { return path; }

    // Writes all bytes to the master side (what the target sends).
    bool write(const QByteArray &bytes);
    // Reads what arrived at the master side (what the program sent), waiting up to timeoutMs
    // for at least minBytes while processing this thread's events.
    QByteArray read(int minBytes, int timeoutMs);
    // Unplugs: closes the master side (and the slave descriptor kept open to hold the node).
    void closeMaster();

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString path;
};
