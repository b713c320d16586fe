/*
 * Asks a thread to end and waits for it up to a deadline. One way queues the caller's function on
 * a context object, the other requests interruption and quits the event loop; both then wait in
 * await(), which returns false on a timeout.
 */
#include "threadstop.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

namespace ThreadStop {

bool stop(QThread *thread,
          QObject *context,
          std::function<void()> stop,
          const char *what,
          QDeadlineTimer deadline)
{
    if (!thread || !thread->isRunning())
        return true;
    QMetaObject::invokeMethod(context, std::move(stop), Qt::QueuedConnection);
    return await(thread, what, deadline);
}

bool finish(QThread *thread, const char *what, QDeadlineTimer deadline)
{
    if (!thread || !thread->isRunning())
        return true;
    thread->requestInterruption();
    thread->quit();
    return await(thread, what, deadline);
}

bool await(QThread *thread, const char *what, QDeadlineTimer deadline)
{
    if (!thread || thread->wait(deadline))
        return true;
    qWarning("Tracewell: the %s thread did not stop within its deadline; it is left to end with "
             "the program",
             what);
    // Destroying a running QThread ends the program, so it must not be deleted along with its
    // parent.
    thread->setParent(nullptr);
    return false;
}

} // namespace ThreadStop
