#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A target on 127.0.0.1 that sends what produce() yields, on its own thread, as fast as the
// window's link takes it, and then closes. It takes one connection only, so the link's retries
// after the end are refused. With noDelay each chunk leaves at once (TCP_NODELAY), as an
// emulator's serial port over TCP sends it; otherwise a small chunk may wait for the
// acknowledgement of the one before (up to the receiver's delayed acknowledgement, ~40 ms).
class LoopbackPeer
{
public:
    using Producer = std::function<bool(QByteArray &chunk)>;

    explicit LoopbackPeer(Producer produce, bool noDelay = false)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        listener = socket;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket < 0
            || ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(socket, 1) != 0)
            qFatal("loopback peer: cannot listen on the loopback interface");
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        sender = std::thread([this, produce = std::move(produce), socket, noDelay] {
            const int peer = ::accept(socket, nullptr, nullptr);
            if (listener.exchange(-1) >= 0)
                ::close(socket);
            const int on = 1;
            if (peer >= 0 && noDelay)
                ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            QByteArray chunk;
            while (peer >= 0 && produce(chunk)) {
                qsizetype done = 0;
                while (done < chunk.size()) {
                    const ssize_t n = ::send(
                            peer, chunk.constData() + done, chunk.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    done += n;
                }
                sent += done;
            }
            if (peer >= 0)
                ::close(peer);
            finished = true;
        });
    }
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;
    ~LoopbackPeer()
    {
        const int socket = listener.exchange(-1);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
        sender.join();
        if (socket >= 0)
            ::close(socket);
    }

    quint16 port = 0;
    std::atomic<bool> finished{false};
    std::atomic<qint64> sent{0};

private:
    std::atomic<int> listener{-1};
    std::thread sender;
};
