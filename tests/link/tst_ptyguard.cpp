#include "ptyguard.h"
#include "ptypair.h"

#include <QDir>
#include <QFile>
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

    void clear()
    {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }
    // A process running exe; it holds the master of pseudo-terminal ptyIndex (unless -1) and has
    // the terminal device ctty (unless 0) as its controlling terminal.
    bool addProcess(int pid, const QString &exe, int ptyIndex, dev_t ctty = 0)
    {
        const QString p = dir.filePath(QString::number(pid));
        if (!QDir().mkpath(p + "/fd") || !QDir().mkpath(p + "/fdinfo"))
            return false;
        if (!QFile::link(exe, p + "/exe"))
            return false;
        if (ptyIndex >= 0) {
            if (!QFile::link(QStringLiteral("/dev/ptmx"), p + "/fd/3"))
                return false;
            if (!write(p + "/fdinfo/3",
                       "pos:\t0\nflags:\t02100002\nmnt_id:\t24\nino:\t85\ntty-index:\t"
                               + QByteArray::number(ptyIndex) + "\n"))
                return false;
        }
        const qint64 ttyNr = ctty ? qint64((minor(ctty) & 0xff) | (major(ctty) << 8)
                                           | ((minor(ctty) & ~0xffu) << 12))
                                  : 0;
        const QByteArray name = QFile::encodeName(QFileInfo(exe).fileName());
        return write(p + "/stat",
                     QByteArray::number(pid) + " (" + name + ") S 1 " + QByteArray::number(pid)
                             + " " + QByteArray::number(pid) + " " + QByteArray::number(ttyNr)
                             + " -1 4194560 0 0 0 0\n");
    }
    // A process whose descriptors cannot be read, as another user's.
    bool addHiddenProcess(int pid)
    {
        const QString p = dir.filePath(QString::number(pid));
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

dev_t deviceOf(const QString &path)
{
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
    void reopenDecision_data()
    {
        QTest::addColumn<QString>("noted");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("hiddenNow");
        QTest::addColumn<bool>("controlling");
        QTest::addColumn<QString>("expected");

        const QString qemu = QStringLiteral("/usr/bin/qemu-system-arm");
        QTest::newRow("the same program again") << qemu << qemu << false << false << QString();
        QTest::newRow("the same program, rebuilt while it runs")
                << qemu << qemu + " (deleted)" << false << false << QString();
        QTest::newRow("the same program beside a hidden process")
                << qemu << qemu << true << false << QString();
        QTest::newRow("another program")
                << qemu << "/usr/bin/tail" << false << false
                << "%1 is now held by /usr/bin/tail, not by " + qemu + " as when it was opened";
        QTest::newRow("a holder that cannot be seen")
                << qemu << QString() << true << false
                << "the program behind %1 cannot be identified (it may belong to another user), "
                   "so it is not attached";
        QTest::newRow("nobody holds it")
                << qemu << QString() << false << false << "no program holds the other side of %1";
        QTest::newRow("holder unknown at the first open")
                << QString() << qemu << false << false
                << "%1 is held by " + qemu
                           + "; the program behind it at the first open is not known, so it is "
                             "not attached";
        QTest::newRow("the same program, now a shell's terminal")
                << qemu << qemu << false << true
                << "%1 is the controlling terminal of bash (PID 4242)";
    }

    void reopenDecision()
    {
        QFETCH(QString, noted);
        QFETCH(QString, now);
        QFETCH(bool, hiddenNow);
        QFETCH(bool, controlling);
        QFETCH(QString, expected);
        PtyPair pty;
        FakeProc proc;
        QVERIFY(pty.isValid() && proc.isValid());
        const int index = ptyIndex(pty.slavePath());
        PtyGuard guard(proc.root());

        if (noted.isEmpty())
            QVERIFY(proc.addHiddenProcess(100));
        else
            QVERIFY(proc.addProcess(100, noted, index));
        QVERIFY(proc.addProcess(101, QStringLiteral("/usr/bin/other"), index + 1));
        QCOMPARE(guard.check(pty.slavePath()), QString());
        guard.noteOpened(pty.slavePath());
        QVERIFY(guard.hasNoted());

        proc.clear();
        QVERIFY(proc.addProcess(101, QStringLiteral("/usr/bin/other"), index + 1));
        if (!now.isEmpty())
            QVERIFY(proc.addProcess(200, now, index));
        if (hiddenNow)
            QVERIFY(proc.addHiddenProcess(300));
        if (controlling)
            QVERIFY(proc.addProcess(
                    4242, QStringLiteral("/usr/bin/bash"), -1, deviceOf(pty.slavePath())));
        QCOMPARE(guard.check(pty.slavePath()), expected.arg(pty.slavePath()));

        guard.forget();
        QCOMPARE(guard.check(pty.slavePath()),
                 controlling ? expected.arg(pty.slavePath()) : QString());
    }

    void pathsThatAreNoPseudoTerminalPass()
    {
        FakeProc proc;
        PtyGuard guard(proc.root());
        guard.noteOpened(QStringLiteral("/dev/null"));
        QCOMPARE(guard.check(QStringLiteral("/dev/null")), QString());
        QCOMPARE(guard.check(QStringLiteral("/nonexistent-tracewell/ttyUSB0")), QString());
    }
};

QTEST_GUILESS_MAIN(tst_PtyGuard)
#include "tst_ptyguard.moc"
