#pragma once

#include <QDeadlineTimer>

#include <functional>

class QObject;
class QThread;

// The one way a thread of the program is stopped: the stop is queued behind whatever the thread
// still has to do, then the thread is waited for with a deadline. A thread that has not ended
// by then is reported with a warning naming it and left to run until the process ends: it is
// never terminated (that could leave a lock or a device half-used), and it is taken from its
// QObject parent so that no destructor deletes a running thread.
namespace ThreadStop {

constexpr int defaultDeadlineMs = 5000;

// Queues stop to run on context's thread (which must be thread's); stop ends the thread, for
// example by calling quit() on it or by returning from its run(). Then waits until the thread
// has finished or the deadline has passed; true when it has finished. A thread that is not
// running is done at once (stop is not called).
bool stop(QThread *thread,
          QObject *context,
          std::function<void()> stop,
          const char *what,
          QDeadlineTimer deadline = QDeadlineTimer(defaultDeadlineMs));

// For a thread that ends by itself once asked to (requestInterruption(), quit() of its event
// loop): asks it both ways, then waits as stop() does.
bool finish(QThread *thread,
            const char *what,
            QDeadlineTimer deadline = QDeadlineTimer(defaultDeadlineMs));

// Waits as stop() does, for a thread already told to end.
bool await(QThread *thread, const char *what, QDeadlineTimer deadline);

} // namespace ThreadStop
