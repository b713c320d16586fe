#pragma once

#include "streamgenerator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>

class PtyDevice;
class QIODevice;
class QTcpServer;
class QTcpSocket;
class QTimer;

// What the command line chose: where to serve, which stream, how fast and how long.
struct SimOptions
{
    quint16 port = 1234;
    bool pty = false;
    int rate = 20;
    qint64 count = 0;
    quint64 seed = 0;
    StreamGenerator::Profile profile = StreamGenerator::Profile::Realistic;
    bool exitAfterCount = false;
    bool listenOnce = false;
};

// Serves the generated stream to one client at a time, over TCP on loopback or over a
// pseudo-terminal, and answers every line the client sends with "[RX] <text>". Each client
// starts a session of its own: the target boots when the line comes up, and again on the line
// "restart"; only a boot clears the monitor's views.
class SimTarget : public QObject
{
    Q_OBJECT

public:
    explicit SimTarget(const SimOptions &options, QObject *parent = nullptr);
    ~SimTarget() override;

    // Listens or creates the pseudo-terminal; returns a text saying where it serves.
    bool start(QString *where, QString *errorMessage);

private:
    void onNewConnection();
    void beginSession(QIODevice *link);
    void endSession();
    void pump();
    void finishSession();
    void onReadyRead();
    void reply(const QByteArray &text);

    SimOptions options;
    QTcpServer *server = nullptr;
    PtyDevice *pty = nullptr;
    QPointer<QIODevice> link;
    QTimer *rateTimer = nullptr;
    std::unique_ptr<StreamGenerator> generator;
    QElapsedTimer sessionClock;
    bool finishing = false;
    QByteArray received;
    bool afterCarriageReturn = false;
};
