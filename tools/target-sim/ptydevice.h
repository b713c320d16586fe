#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QSocketNotifier;
class QTimer;

// The master side of a pseudo-terminal as a sequential device. It notices when a program opens
// the slave side (attached) and when the last one closes it (detached); while detached, written
// bytes are dropped, as a UART drops them with nobody listening.
class PtyDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit PtyDevice(QObject *parent = nullptr);
    ~PtyDevice() override;

    bool create(QString *errorMessage);
    QString slavePath() const { return path; }
    bool isAttached() const { return attachedNow; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;

signals:
    void attached();
    void detached();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void checkLine();
    void onReadable();
    void onWritable();
    void detach();

    int master = -1;
    QString path;
    bool attachedNow = false;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer *lineTimer = nullptr;
    QByteArray incoming;
    QByteArray pending;
    qsizetype pendingOffset = 0;
};
