#include "threadstop.h"

#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

// A thread stopped the program's way: at once when it does not run, after the work queued before
// the stop when it ends, and given up on, never terminated, when it does not end in time.
class TestThreadStop : public QObject
{
    Q_OBJECT

private slots:
    void notRunning();
    void stopRunsAfterQueuedWork();
    void finish();
    void deadlinePasses();
};

// Never started, ended already or none at all: done at once, the stop function not called.
void TestThreadStop::notRunning()
{
    QThread never;
    const std::unique_ptr<QThread> ended(QThread::create([] {}));
    ended->start();
    QVERIFY(ended->wait(5000));
    QObject context;
    bool called = false;
    const auto stopFunction = [&called] { called = true; };
    for (QThread *thread : {&never, ended.get(), static_cast<QThread *>(nullptr)}) {
        QVERIFY(ThreadStop::stop(thread, &context, stopFunction, "idle"));
        QVERIFY(ThreadStop::finish(thread, "idle"));
    }
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// The stop is queued behind what the thread was already asked to do: all of it is done first.
void TestThreadStop::stopRunsAfterQueuedWork()
{
    QObject parent;
    auto *thread = new QThread(&parent);
    auto *context = new QObject;
    context->moveToThread(thread);
    connect(thread, &QThread::finished, context, &QObject::deleteLater);
    thread->start();
    QStringList done;
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(
                context,
                [&done, i] {
                    QThread::msleep(20);
                    done << QString::number(i);
                },
                Qt::QueuedConnection);
    QThread *ranOn = nullptr;
    QVERIFY(ThreadStop::stop(
            thread,
            context,
            [&ranOn] {
                ranOn = QThread::currentThread();
                ranOn->quit();
            },
            "worker"));
    QVERIFY(thread->isFinished());
    QCOMPARE(ranOn, thread);
    QCOMPARE(done, (QStringList{"0", "1", "2"}));
    QCOMPARE(thread->parent(), &parent);
}

// Asked both ways, a thread ends whichever way it listens to.
void TestThreadStop::finish()
{
    const std::function<QThread *()> makers[] = {
            // Its event loop quits.
            [] { return new QThread; },
            // Its loop sees the interruption.
            [] {
                return QThread::create([] {
                    while (!QThread::currentThread()->isInterruptionRequested())
                        QThread::msleep(5);
                });
            },
    };
    for (const auto &make : makers) {
        const std::unique_ptr<QThread> thread(make());
        thread->start();
        QVERIFY(thread->isRunning());
        QVERIFY(ThreadStop::finish(thread.get(), "loop"));
        QVERIFY(thread->isFinished());
    }
}

// A thread that does not end is reported by name and taken from its parent, so that deleting the
// parent does not delete a running thread; it goes on running.
void TestThreadStop::deadlinePasses()
{
    QSemaphore release;
    auto parent = std::make_unique<QObject>();
    QThread *stuck = QThread::create([&release] { release.acquire(); });
    stuck->setParent(parent.get());
    stuck->start();
    QTest::ignoreMessage(QtWarningMsg,
                         "Tracewell: the stuck thread did not stop within its deadline; it is "
                         "left to end with the program");
    QVERIFY(!ThreadStop::finish(stuck, "stuck", QDeadlineTimer(100)));
    QCOMPARE(stuck->parent(), nullptr);
    parent.reset();
    QVERIFY(stuck->isRunning());

    // The same through stop(): the queued stop never runs on a thread with no event loop.
    QObject context;
    context.moveToThread(stuck);
    QTest::ignoreMessage(QtWarningMsg,
                         "Tracewell: the stuck thread did not stop within its deadline; it is "
                         "left to end with the program");
    QVERIFY(!ThreadStop::stop(
            stuck, &context, [] {}, "stuck", QDeadlineTimer(100)));

    release.release();
    QVERIFY(stuck->wait(5000));
    delete stuck;
}

QTEST_GUILESS_MAIN(TestThreadStop)
#include "tst_threadstop.moc"
