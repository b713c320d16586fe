#include "lineshimlog.h"
#include "linkprobe.h"
#include "portlock.h"
#include "ptypair.h"
#include "serialworker.h"
#include "testwait.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// The environment of a program of its own: without the shim and its log.
QProcessEnvironment plainEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("TRACEWELL_LINESHIM_LOG"));
    return env;
}

// A pseudo-terminal's master side that this process holds is not passed on to a program it
// starts: a program started from a shell holds none.
void dropInheritedMasters()
{
    for (int fd = 3; fd < 1024; ++fd) {
        char link[32];
        char target[16];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n == 9 && std::memcmp(target, "/dev/ptmx", 9) == 0)
            ::close(fd);
    }
}

// Another program with the port open, as minicom or a flasher has it: a shell opens the device
// (and, with lock, takes flock on it, as tio and picocom do) and becomes sleep.
class PortHolder
{
public:
    PortHolder(const QString &path, bool lock)
    {
        process.setProcessEnvironment(plainEnvironment());
        process.setChildProcessModifier(dropInheritedMasters);
        process.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec 3<>\"$0\" && %1 echo ready && exec sleep 600")
                               .arg(lock ? QStringLiteral("flock -n 3 &&") : QString()),
                       path});
    }
    ~PortHolder() { stop(); }

    bool ready()
    {
        return process.waitForStarted(testWaitMs)
               && pollUntil([this] { return process.canReadLine(); })
               && process.readLine() == "ready\n";
    }
    qint64 pid() const { return process.processId(); }
    // Killing a program that has ended does nothing.
    void stop()
    {
        process.kill();
        process.waitForFinished(testWaitMs);
    }

private:
    QProcess process;
};

// Whether another program can take flock on the device now, as tio would try.
bool othersCanLock(const QString &path)
{
    QProcess flock;
    flock.setProcessEnvironment(plainEnvironment());
    flock.start(QStringLiteral("flock"), {QStringLiteral("-n"), path, QStringLiteral("true")});
    return flock.waitForFinished(testWaitMs) && flock.exitStatus() == QProcess::NormalExit
           && flock.exitCode() == 0;
}

LinkSettings serial(const QString &path, bool share)
{
    LinkSettings settings;
    settings.portName = path;
    settings.sharePort = share;
    return settings;
}

} // namespace

// A serial port is this program's alone while it holds it, unless shared: the lock and the
// exclusive mode on open (the calls as the preloaded shim saw them), the refusal that names
// the program that has the port, the retries until it lets go, and the program that offers a
// pseudo-terminal, which does not count.
class tst_PortLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(LineShimLog::preloaded(), "the line shim is not preloaded"); }

    void openTakesThePort_data()
    {
        QTest::addColumn<bool>("share");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("othersLockWhileOpen");
        // QSerialPort's own exclusive mode comes first; the lock and ours follow.
        QTest::newRow("alone") << false << QStringList{"TIOCEXCL", "TIOCMGET DTR|RTS"} << false;
        QTest::newRow("shared") << true << QStringList{"TIOCEXCL", "TIOCNXCL", "TIOCMGET DTR|RTS"}
                                << true;
    }
    void openTakesThePort()
    {
        QFETCH(bool, share);
        QFETCH(QStringList, calls);
        QFETCH(bool, othersLockWhileOpen);
        PtyPair pty;
        QVERIFY(pty.isValid());
        log.clear();
        SerialWorker w;
        LinkRecorder rec(&w);
        w.openLink(serial(pty.slavePath(), share));
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});
        QStringList seen = log.texts(pty.slavePath());
        // The lock stands between the two exclusive modes when the port is not shared.
        if (!share) {
            QCOMPARE(seen.value(1), QStringLiteral("flock LOCK_EX|LOCK_NB"));
            QCOMPARE(seen.value(2), QStringLiteral("TIOCEXCL"));
            seen.removeAt(1);
            seen.removeAt(1);
        }
        QCOMPARE(seen, calls);
        QCOMPARE(othersCanLock(pty.slavePath()), othersLockWhileOpen);
        w.closePort();
        QVERIFY(othersCanLock(pty.slavePath()));
    }

    // Another program that has the port open, locked or not, keeps it: the refusal names the
    // device, the program and its PID; shared, the port opens beside it.
    void portInUse_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("share");
        QTest::newRow("locked") << true << false;
        QTest::newRow("open, not locked") << false << false;
        QTest::newRow("locked, shared") << true << true;
        QTest::newRow("open, shared") << false << true;
    }
    void portInUse()
    {
        QFETCH(bool, locked);
        QFETCH(bool, share);
        PtyPair pty;
        QVERIFY(pty.isValid());
        PortHolder holder(pty.slavePath(), locked);
        QVERIFY(holder.ready());

        SerialWorker w;
        w.setAutoReconnect(false);
        LinkRecorder rec(&w);
        w.openLink(serial(pty.slavePath(), share));
        if (share) {
            QCOMPARE(rec.linkEvents(), QStringList{"opened"});
            return;
        }
        const QString name = QStringLiteral("pts/") + pty.slavePath().section(u'/', -1);
        QCOMPARE(rec.linkEvents(),
                 QStringList{QStringLiteral("error:Cannot open %1: %2 is in use by sleep (PID %3)")
                                     .arg(pty.slavePath(), name)
                                     .arg(holder.pid())});
    }

    // The device is named as it was opened: through a link, by the link's name.
    void refusalNamesTheLink()
    {
        PtyPair pty;
        QTemporaryDir dir;
        QVERIFY(pty.isValid() && dir.isValid());
        const QString link = dir.filePath(QStringLiteral("ttyFW"));
        QVERIFY(QFile::link(pty.slavePath(), link));
        PortHolder holder(pty.slavePath(), true);
        QVERIFY(holder.ready());
        SerialWorker w;
        w.setAutoReconnect(false);
        LinkRecorder rec(&w);
        w.openLink(serial(link, false));
        QCOMPARE(rec.linkEvents(),
                 QStringList{
                         QStringLiteral("error:Cannot open %1: ttyFW is in use by sleep (PID %2)")
                                 .arg(link)
                                 .arg(holder.pid())});
    }

    // The reconnect goes on while the other program holds the port, saying why, and opens it
    // once the program has let go.
    void retriesUntilThePortIsFree()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        auto holder = std::make_unique<PortHolder>(pty.slavePath(), true);
        QVERIFY(holder->ready());
        const QString inUse = QStringLiteral("is in use by sleep (PID %1)").arg(holder->pid());

        SerialWorker w;
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        w.openLink(serial(pty.slavePath(), false));
        QVERIFY(pollUntil([&] { return rec.count(QStringLiteral("reconnecting:3")) == 1; }));
        QCOMPARE(rec.count(QStringLiteral("opened")), 0);
        QVERIFY(rec.linkEvents().value(0).endsWith(inUse));
        QVERIFY(rec.retryList.size() >= 3);
        for (const QString &reason : rec.retryList)
            QVERIFY2(reason.endsWith(inUse), qPrintable(reason));

        holder.reset();
        QVERIFY(pollUntil([&] { return rec.count(QStringLiteral("opened")) == 1; }));
        QVERIFY(pty.write("free\n"));
        QVERIFY(pollUntil([&] { return rec.lineList.contains(QStringLiteral("free")); }));
    }

    // socat holds the slave of the terminal it offers as well as its master: the program on the
    // other side of a pseudo-terminal is no second reader.
    void theOfferingProgramDoesNotCount()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("ttyFW"));
        QProcess socat;
        socat.setProcessEnvironment(plainEnvironment());
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("pty,link=%1,raw,echo=0").arg(link), QStringLiteral("-")});
        QVERIFY(socat.waitForStarted(testWaitMs));
        QVERIFY(pollUntil([&] { return QFileInfo::exists(link); }));

        SerialWorker w;
        w.setAutoReconnect(false);
        LinkRecorder rec(&w);
        w.openLink(serial(link, false));
        QCOMPARE(rec.linkEvents(), QStringList{"opened"});
        socat.write("from socat\n");
        QVERIFY(pollUntil([&] { return rec.lineList.contains(QStringLiteral("from socat")); }));
        w.closePort();
        socat.kill();
        socat.waitForFinished(testWaitMs);
    }

private:
    LineShimLog log;
};

QTEST_GUILESS_MAIN(tst_PortLock)
#include "tst_portlock.moc"
