/*
 * Serves a byte string to one loopback client from a worker thread. The constructor binds and
 * listens before starting that thread, so the port is known and accepts connections once it
 * returns. serve() polls in 50 ms steps, which lets the destructor's stop flag end it soon, before
 * the join.
 */
#include "floodpeer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FloodPeer::FloodPeer(QByteArray bytes, End endOfData)
    : data(std::move(bytes))
    , end(endOfData)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(listenFd, 1) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        // A failed setup counts as finished: the port stays 0 and no thread starts.
        done = true;
        return;
    }
    listenPort = ntohs(addr.sin_port);
    thread = std::thread([this] { serve(); });
}

FloodPeer::~FloodPeer()
{
    stop = true;
    if (thread.joinable())
        thread.join();
    if (listenFd >= 0)
        ::close(listenFd);
}

void FloodPeer::serve()
{
    int client = -1;
    while (!stop && client < 0) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
            client = ::accept(listenFd, nullptr, nullptr);
    }
    qint64 offset = 0;
    while (!stop && client >= 0 && offset < data.size()) {
        pollfd p{client, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // A client that has gone gives an error instead of a SIGPIPE, and a full socket buffer
        // gives EAGAIN, so the loop returns to poll and sees stop.
        const ssize_t n = ::send(client,
                                 data.constData() + offset,
                                 size_t(data.size() - offset),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            offset += n;
            written = offset;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    if (client >= 0) {
        if (end == Close)
            ::shutdown(client, SHUT_WR);
        // Keep the connection up until the client has read everything and gone, or we stop.
        char sink[256];
        while (!stop) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(client, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(client);
    }
    done = true;
}
