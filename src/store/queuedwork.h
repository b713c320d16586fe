#pragma once

#include <QObject>

#include <functional>

// A piece of work that another thread asks to run on the thread this object lives on, through
// its event queue. Nothing is handed over with the request: the work reaches what it works on
// through atomics, so a request queued twice runs the work twice and both see the latest state.
class QueuedWork : public QObject
{
    Q_OBJECT

public:
    explicit QueuedWork(std::function<void()> work, QObject *parent = nullptr);

    // Any thread: queues a run of the work on this object's thread.
    void post();

public slots:
    void run();

private:
    const std::function<void()> work;
};
