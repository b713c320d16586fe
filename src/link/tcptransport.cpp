#include "tcptransport.h"

#include <QSignalBlocker>
#include <QTcpSocket>

TcpTransport::TcpTransport(const LinkSettings &link, QObject *parent)
    : LinkTransport(parent)
    , settings(link)
    , socket(new QTcpSocket(this))
{
    socket->setReadBufferSize(readBufferSize);
    connect(socket, &QTcpSocket::readyRead, this, &LinkTransport::readyRead);
    connect(socket, &QTcpSocket::connected, this, &TcpTransport::onConnected);
    connect(socket, &QTcpSocket::disconnected, this, &TcpTransport::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &TcpTransport::onError);
}

QIODevice *TcpTransport::device() const
{
    return socket;
}

QString TcpTransport::name() const
{
    return settings.address();
}

void TcpTransport::open()
{
    reopen();
}

void TcpTransport::reopen()
{
    close();
    connecting = true;
    socket->connectToHost(
            settings.host, settings.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

bool TcpTransport::close()
{
    up = false;
    connecting = false;
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return false;
    const QSignalBlocker quiet(socket);
    socket->abort();
    return true;
}

bool TcpTransport::isOpening() const
{
    return socket->state() == QAbstractSocket::HostLookupState
           || socket->state() == QAbstractSocket::ConnectingState;
}

void TcpTransport::onConnected()
{
    connecting = false;
    up = true;
    emit opened();
}

// The socket keeps what it read before the connection ended until it is closed.
void TcpTransport::onDisconnected()
{
    const bool wasUp = up;
    up = false;
    emit ended();
    // Normally an error names the reason first.
    if (wasUp)
        emit lost(tr("The connection was closed"));
}

// The error kind is not examined: a refused or timed-out connect and a connection closed by the
// peer are alike to the worker.
void TcpTransport::onError(QAbstractSocket::SocketError)
{
    const QString reason = socket->errorString();
    if (up) {
        up = false;
        emit lost(reason);
    } else if (connecting) {
        connecting = false;
        emit openFailed(reason);
    }
}
