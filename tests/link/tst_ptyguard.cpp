/*
 * Checks whether a pseudo-terminal may be attached again after its link was lost, first on the
 * guard alone and then through a live worker. For the guard, a test lays out an invented process
 * table in a temporary folder, lets the guard note the holder, swaps the table and compares the
 * answer: an empty string means go ahead, other text is the reason for refusing. The worker test
 * uses real child processes that hold real terminals and come back under the same terminal number.
 * The holder must be noted before the swap, since a guard with nothing noted does not compare
 * programs.
 */
#include "linkprobe.h"
#include "ptyguard.h"
#include "ptypair.h"
#include "serialworker.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A process table of our own, laid out as /proc shows it, for the decisions that need processes
// this machine cannot have (another user's, a binary replaced while it runs).
class FakeProc
{
public:
    bool isValid() const { return dir.isValid(); }
    QString root() const { return dir.path(); }

    // Empties the table but keeps its path, so a guard built earlier with root() goes on reading
    // the same folder. It has to run before a process number is used twice, as QFile::link fails
    // when the link name exists.
    void clear()
    {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }
    // A process running exe with the command line arguments (just exe when empty) in the folder
    // cwd; it holds the master of pseudo-terminal ptyIndex (unless -1) and has the terminal
    // device ctty (unless 0) as its controlling terminal.
    bool addProcess(int pid,
                    const QString &exe,
                    int ptyIndex,
                    dev_t ctty = 0,
                    const QStringList &arguments = {},
                    const QString &cwd = QStringLiteral("/"))
    {
        const QString p = dir.filePath(QString::number(pid));
        if (!QDir().mkpath(p + "/fd") || !QDir().mkpath(p + "/fdinfo"))
            return false;
        // These links may dangle: a symbolic link needs no existing target, so programs that are
        // not installed and folders such as /home/dev/fw can be given.
        if (!QFile::link(exe, p + "/exe") || !QFile::link(cwd, p + "/cwd"))
            return false;
        QByteArray cmdline;
        // Each argument is closed by a NUL, the last one too, so an argument with a space in it
        // stays one argument.
        for (const QString &a : arguments.isEmpty() ? QStringList{exe} : arguments)
            cmdline += a.toLocal8Bit() + '\0';
        if (!write(p + "/cmdline", cmdline))
            return false;
        // Masters are opened through the shared device /dev/ptmx, so the link alone does not tell
        // which terminal is held; the tty-index line in fdinfo does.
        if (ptyIndex >= 0) {
            if (!QFile::link(QStringLiteral("/dev/ptmx"), p + "/fd/3"))
                return false;
            if (!write(p + "/fdinfo/3",
                       "pos:\t0\nflags:\t02100002\nmnt_id:\t24\nino:\t85\ntty-index:\t"
                               + QByteArray::number(ptyIndex) + "\n"))
                return false;
        }
        // Packs the device number as the kernel prints it in stat: the low 8 bits of the minor
        // number, the major from bit 8, the rest of the minor from bit 20. Major 136, minor 3
        // gives 136 * 256 + 3 = 34819; minor 300 gives 1048576 + 34816 + 44 = 1083436.
        const qint64 ttyNr = ctty ? qint64((minor(ctty) & 0xff) | (major(ctty) << 8)
                                           | ((minor(ctty) & ~0xffu) << 12))
                                  : 0;
        const QByteArray name = QFile::encodeName(QFileInfo(exe).fileName());
        // The controlling terminal is the seventh field, after number, name in brackets, state,
        // parent, group and session. Group and session equal the process number, which makes the
        // process a session leader.
        return write(p + "/stat",
                     QByteArray::number(pid) + " (" + name + ") S 1 " + QByteArray::number(pid)
                             + " " + QByteArray::number(pid) + " " + QByteArray::number(ttyNr)
                             + " -1 4194560 0 0 0 0\n");
    }
    // A process whose descriptors cannot be read, as another user's.
    bool addHiddenProcess(int pid)
    {
        const QString p = dir.filePath(QString::number(pid));
        // fd is written as a plain file, so listing it as a folder fails for every user, root
        // included, which taking away permissions would not achieve. With no exe, cwd or cmdline
        // there is nothing to identify the process by.
        return QDir().mkpath(p) && write(p + "/fd", "") && write(p + "/stat", "");
    }

private:
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QTemporaryDir dir;
};

int ptyIndex(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1).toInt();
}

// A program of tests/support/ptyclaim holding the master side of a pseudo-terminal and printing
// "<text> <count>" lines into it; started in cwd, with /dev/pts/<index> when index is not -1.
class Claimer
{
public:
    Claimer(const QStringList &arguments, const QString &cwd, int index = -1)
    {
        process.setProgram(QStringLiteral(PTYCLAIM_PATH));
        process.setArguments(arguments);
        process.setWorkingDirectory(cwd);
        // setProcessEnvironment replaces the whole environment, so the system's is copied first
        // and the one variable added to it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (index >= 0)
            env.insert(QStringLiteral("PTYCLAIM_INDEX"), QString::number(index));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    ~Claimer() { kill(); }
    Claimer(const Claimer &) = delete;
    Claimer &operator=(const Claimer &) = delete;

    // The terminal it holds, once it has one; empty if it gave up.
    QString waitForPath()
    {
        // Waits in steps of 100 ms, so a child that exits early ends the wait long before the
        // deadline. A line already received still counts then, because canReadLine is asked first.
        QDeadlineTimer deadline(testWaitMs);
        while (!process.canReadLine() && !deadline.hasExpired()
               && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(100);
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    // Returns once the process has ended, not just been signalled: by then the kernel has closed
    // its descriptors, the master among them, and the other side sees the hang-up. With no process
    // running it returns at once.
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(testWaitMs);
    }

private:
    QProcess process;
};

void openSerial(SerialWorker &w, const QString &path)
{
    w.openPort(path,
               115200,
               QSerialPort::Data8,
               QSerialPort::NoParity,
               QSerialPort::OneStop,
               QSerialPort::NoFlowControl);
}

dev_t deviceOf(const QString &path)
{
    // Zeroed beforehand, so a failed stat yields 0, which addProcess takes as no controlling
    // terminal. st_rdev is the device the node stands for; st_dev would be the file system it lies
    // on.
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_rdev;
}

} // namespace

// Which pseudo-terminal a reconnect may attach to, decided from the process table.
class tst_PtyGuard : public QObject
{
    Q_OBJECT

private slots:
    // A row gives the holder at the first open and the table afterwards. An empty noted means that
    // the holder could not be seen at the open, an empty now that no visible process holds the
    // terminal later. expected is the refusal with %1 for the path, or empty when attaching is
    // allowed.
    void reopenDecision_data()
    {
        QTest::addColumn<QString>("noted");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("nowArguments");
        QTest::addColumn<QString>("nowCwd");
        QTest::addColumn<bool>("hiddenNow");
        QTest::addColumn<bool>("controlling");
        QTest::addColumn<QString>("expected");

        const QString qemu = QStringLiteral("/usr/bin/qemu-system-arm");
        const QStringList args{qemu, "-M", "virt", "-serial", "pty"};
        const QString fw = QStringLiteral("/home/dev/fw");
        const QString line = args.join(u' ');
        QTest::newRow("the same program again")
                << qemu << qemu << args << fw << false << false << QString();
        QTest::newRow("the same program, rebuilt while it runs")
                << qemu << qemu + " (deleted)" << args << fw << false << false << QString();
        // A visible holder that matches settles the question; a hidden process matters when no
        // holder is found, as in a later row.
        QTest::newRow("the same program beside a hidden process")
                << qemu << qemu << args << fw << true << false << QString();
        QTest::newRow("another program")
                << qemu << "/usr/bin/tail" << QStringList{"tail", "-f", "/tmp/a b"} << fw << false
                << false
                << "%1 is now held by another program, tail -f \"/tmp/a b\", not by " + line
                           + " as when it was opened";
        QTest::newRow("the same executable, another command line")
                << qemu << qemu << args + QStringList{"-S"} << fw << false << false
                << "%1 is now held by another program, " + line + " -S, not by " + line
                           + " as when it was opened";
        // The command lines are equal, so the message adds what differs to both sides: the folder
        // here, the executable in the next row.
        QTest::newRow("the same command line, another working directory")
                << qemu << qemu << args << "/tmp/other" << false << false
                << "%1 is now held by another program, " + line + " (in /tmp/other), not by " + line
                           + " (in " + fw + ") as when it was opened";
        QTest::newRow("the same command line, another executable")
                << qemu << "/opt/qemu/bin/qemu-system-arm" << args << fw << false << false
                << "%1 is now held by another program, " + line
                           + " (/opt/qemu/bin/qemu-system-arm), not by " + line + " (" + qemu
                           + ") as when it was opened";
        QTest::newRow("a holder that cannot be seen")
                << qemu << QString() << QStringList() << fw << true << false
                << "the program behind %1 cannot be identified (it may belong to another user), "
                   "so it is not attached";
        QTest::newRow("nobody holds it") << qemu << QString() << QStringList() << fw << false
                                         << false << "no program holds the other side of %1";
        QTest::newRow("holder unknown at the first open")
                << QString() << qemu << args << fw << false << false
                << "%1 is held by " + line
                           + "; the program behind it at the first open is not known, so it is "
                             "not attached";
        QTest::newRow("the same program, now a shell's terminal")
                << qemu << qemu << args << fw << false << true
                << "%1 is the controlling terminal of bash (PID 4242)";
    }

    void reopenDecision()
    {
        QFETCH(QString, noted);
        QFETCH(QString, now);
        QFETCH(QStringList, nowArguments);
        QFETCH(QString, nowCwd);
        QFETCH(bool, hiddenNow);
        QFETCH(bool, controlling);
        QFETCH(QString, expected);
        PtyPair pty;
        FakeProc proc;
        QVERIFY(pty.isValid() && proc.isValid());
        const int index = ptyIndex(pty.slavePath());
        PtyGuard guard(proc.root());
        const QString qemu = QStringLiteral("/usr/bin/qemu-system-arm");
        const QStringList args{qemu, "-M", "virt", "-serial", "pty"};

        if (noted.isEmpty())
            QVERIFY(proc.addHiddenProcess(100));
        else
            QVERIFY(proc.addProcess(100, noted, index, 0, args, QStringLiteral("/home/dev/fw")));
        // A neighbour holding the next terminal number is there before and after the swap, to show
        // that holders are matched by number.
        QVERIFY(proc.addProcess(101, QStringLiteral("/usr/bin/other"), index + 1));
        // With nothing noted there is nothing to compare with, so the first open passes even if
        // the holder is hidden.
        QCOMPARE(guard.check(pty.slavePath()), QString());
        guard.noteOpened(pty.slavePath());
        // True also when the holder could not be identified: that it was unknown is itself
        // remembered and leads to a refusal later.
        QVERIFY(guard.hasNoted());

        proc.clear();
        QVERIFY(proc.addProcess(101, QStringLiteral("/usr/bin/other"), index + 1));
        if (!now.isEmpty())
            QVERIFY(proc.addProcess(200, now, index, 0, nowArguments, nowCwd));
        if (hiddenNow)
            QVERIFY(proc.addHiddenProcess(300));
        // bash holds no master (-1); the device number in its stat is its one tie to the terminal.
        if (controlling)
            QVERIFY(proc.addProcess(
                    4242, QStringLiteral("/usr/bin/bash"), -1, deviceOf(pty.slavePath())));
        QCOMPARE(guard.check(pty.slavePath()), expected.arg(pty.slavePath()));

        // Forgetting ends the comparison of programs but not the check for a controlling terminal,
        // whose refusal stays the same.
        guard.forget();
        QCOMPARE(guard.check(pty.slavePath()),
                 controlling ? expected.arg(pty.slavePath()) : QString());
    }

    // What the worker makes of it: a program of the same executable that took the terminal's
    // number after the target was killed is retried and never attached, while the target started
    // again as before is.
    void reconnectAttachesOnlyToTheSameProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<bool>("attaches");
        const QStringList target{"--say", "TARGET", "demo.py"};
        QTest::newRow("another command line")
                << QStringList{"--say", "INTRUDER", "demo.py"} << false << false;
        QTest::newRow("another working directory") << target << true << false;
        QTest::newRow("the same command line and directory") << target << false << true;
    }

    void reconnectAttachesOnlyToTheSameProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, elsewhere);
        QFETCH(bool, attaches);
        QTemporaryDir home;
        QTemporaryDir other;
        QVERIFY(home.isValid() && other.isValid());
        const QStringList targetArguments{"--say", "TARGET", "demo.py"};
        auto target = std::make_unique<Claimer>(targetArguments, home.path());
        const QString path = target->waitForPath();
        QVERIFY(path.startsWith(QLatin1String("/dev/pts/")));

        SerialWorker w;
        w.setReconnectInterval(50);
        LinkRecorder rec(&w);
        openSerial(w, path);
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lineList.filter(QStringLiteral("TARGET ")).isEmpty(),
                                 testWaitMs);
        target.reset();
        // A terminal number comes free when both sides are closed, so the worker has to drop its
        // end before the next program can get the same number.
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("closed")), 1, testWaitMs);
        const qsizetype linesBefore = rec.lineList.size();

        auto next = std::make_unique<Claimer>(
                arguments, elsewhere ? other.path() : home.path(), ptyIndex(path));
        QCOMPARE(next->waitForPath(), path);
        if (!attaches) {
            const QString program = QStringLiteral(PTYCLAIM_PATH);
            const QString was = program + " " + targetArguments.join(u' ');
            const QString now = program + " " + arguments.join(u' ');
            // canonicalPath is needed because a process's folder is read as a resolved path, while
            // the temporary folder may lie behind a symbolic link.
            const QString refusal
                    = elsewhere ? QStringLiteral("%1: %1 is now held by another program, %2 (in "
                                                 "%3), not by %2 (in %4) as when it was opened")
                                          .arg(path,
                                               was,
                                               QDir(other.path()).canonicalPath(),
                                               QDir(home.path()).canonicalPath())
                                : QStringLiteral("%1: %1 is now held by another program, %2, not "
                                                 "by %3 as when it was opened")
                                          .arg(path, now, was);
            // Refused at every attempt, and said so while retrying.
            QTRY_VERIFY_WITH_TIMEOUT(rec.retryList.count(refusal) >= 3, testWaitMs);
            // In the row with another folder the stranger prints TARGET lines too, so its text
            // would not give it away; the unchanged line count shows that none of it got in.
            QCOMPARE(rec.count(QStringLiteral("opened")), 1);
            QCOMPARE(rec.lineList.size(), linesBefore);
            QCOMPARE(rec.events.filter(QStringLiteral("notice:link back")), QStringList());
            // The stranger leaves and the target comes back as it was started.
            next.reset();
            // The stranger must be gone before this line: make_unique starts the new program
            // before the assignment would destroy the old one, which would still hold the number.
            next = std::make_unique<Claimer>(targetArguments, home.path(), ptyIndex(path));
            QCOMPARE(next->waitForPath(), path);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 2, testWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rec.lineList.size() > linesBefore, testWaitMs);
        QVERIFY(rec.lineList.last().startsWith(QLatin1String("TARGET ")));
        QCOMPARE(rec.lineList.filter(QStringLiteral("INTRUDER")), QStringList());
        QCOMPARE(rec.events.filter(QStringLiteral("notice:link back")).size(), 1);
        w.closePort();
    }

    void pathsThatAreNoPseudoTerminalPass()
    {
        FakeProc proc;
        PtyGuard guard(proc.root());
        // The process table is empty, so a pseudo-terminal noted and checked like this would be
        // refused as held by nobody. Other devices, and paths that do not exist, skip that
        // decision.
        guard.noteOpened(QStringLiteral("/dev/null"));
        QCOMPARE(guard.check(QStringLiteral("/dev/null")), QString());
        QCOMPARE(guard.check(QStringLiteral("/nonexistent-tracewell/ttyUSB0")), QString());
    }
};

QTEST_GUILESS_MAIN(tst_PtyGuard)
#include "tst_ptyguard.moc"
