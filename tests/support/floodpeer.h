#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

// A TCP target on 127.0.0.1 that serves one client: it accepts, writes the given bytes as fast
// as the client takes them (blocking writes, so a client that stops reading slows it down) and
// closes, or, with KeepOpen, stays connected and silent until it is destroyed. Runs on a thread
// of its own, independent of any event loop.
class FloodPeer
{
public:
    enum End { Close, KeepOpen };
    explicit FloodPeer(QByteArray bytes, End end = Close);
    ~FloodPeer();
    FloodPeer(const FloodPeer &) = delete;
    FloodPeer &operator=(const FloodPeer &) = delete;

    quint16 port() const { return listenPort; }
    qint64 bytesWritten() const { return written.load(); }
    bool finished() const { return done.load(); }

private:
    void serve();

    QByteArray data;
    End end = Close;
    int listenFd = -1;
    quint16 listenPort = 0;
    std::atomic<qint64> written{0};
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};
