#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// How long the GUI thread leaves the user waiting: a thread of its own posts an event to the
// GUI thread every 20 ms, and each event, when handled there, records how long it waited. A GUI
// thread stuck for a second leaves the first event posted in that second waiting a second.
class GuiProbe : public QObject
{
public:
    static constexpr QEvent::Type pingType = QEvent::Type(QEvent::User + 18);
    static constexpr std::chrono::milliseconds interval{20};

    // Lives on the thread that creates it, which must be the GUI thread.
    GuiProbe() = default;
    ~GuiProbe() override { stop(); }

    void start()
    {
        stop();
        longestUs = 0;
        answered = 0;
        running = true;
        poster = std::thread([this] {
            while (running) {
                QCoreApplication::postEvent(this, new Ping(std::chrono::steady_clock::now()));
                std::this_thread::sleep_for(interval);
            }
        });
    }
    // Stops posting; pings still queued are answered (and counted) when the loop next runs.
    void stop()
    {
        running = false;
        if (poster.joinable())
            poster.join();
    }
    double longestMs() const { return double(longestUs.load()) / 1000.0; }
    qint64 answeredCount() const { return answered.load(); }

    bool event(QEvent *e) override
    {
        if (e->type() != pingType)
            return QObject::event(e);
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - static_cast<Ping *>(e)->sent);
        longestUs = std::max<qint64>(longestUs.load(), waited.count());
        ++answered;
        return true;
    }

private:
    struct Ping : QEvent
    {
        explicit Ping(std::chrono::steady_clock::time_point when)
            : QEvent(pingType)
            , sent(when)
        {}
        std::chrono::steady_clock::time_point sent;
    };

    std::atomic<bool> running{false};
    std::atomic<qint64> longestUs{0};
    std::atomic<qint64> answered{0};
    std::thread poster;
};
