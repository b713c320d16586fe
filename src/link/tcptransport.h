#pragma once

#include "linksettings.h"
#include "linktransport.h"

#include <QAbstractSocket>

class QTcpSocket;

// A TCP connection to a host and port as a link (an emulator's serial line forwarded to a port).
// The socket's read buffer is capped: a peer that sends faster than the worker reads waits in
// the kernel (TCP's flow control) instead of growing this process.
class TcpTransport : public LinkTransport
{
    Q_OBJECT

public:
    // The most the socket holds for the worker beyond the kernel's own buffer.
    static constexpr qint64 readBufferSize = 1024 * 1024;

    TcpTransport(const LinkSettings &settings, QObject *parent);

    QIODevice *device() const override;
    QString name() const override;
    void open() override;
    void reopen() override;
    bool close() override;
    bool isOpening() const override;
    QString noLineControl() const override
    {
        return tr("%1 is a TCP link: it has no DTR, RTS or BREAK").arg(name());
    }

private:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);

    LinkSettings settings;
    QTcpSocket *socket = nullptr;
    // The connection is up and has not ended.
    bool up = false;
    // A connect is under way and not yet answered.
    bool connecting = false;
};
