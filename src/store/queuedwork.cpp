/*
 * Runs stored work through the event loop of the thread the object lives on.
 */
#include "queuedwork.h"

QueuedWork::QueuedWork(std::function<void()> workToRun, QObject *parent)
    : QObject(parent)
    , work(std::move(workToRun))
{}

void QueuedWork::post()
{
    QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
}

void QueuedWork::run()
{
    work();
}
