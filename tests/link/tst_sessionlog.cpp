/*
 * Runs a SerialWorker against a TCP peer on the loopback address, a pty or a device path that does
 * not exist, and checks the session log it leaves on disk. The tests name the log file before
 * opening the link, wait until a LinkRecorder has seen the expected events or lines, and then read
 * the file back. The content is compared with a list of line patterns, so dates and times may vary
 * while everything else has to match exactly. Later tests make the log fail, at opening or in
 * mid-session, and check what is reported, that the link goes on and how the log resumes. The test
 * functions share one temporary directory, so the logs they put there have different names.
 */
#include "immutablefile.h"
#include "linkprobe.h"
#include "ptypair.h"
#include "serialworker.h"
#include "testwait.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QSignalSpy>

#include <sys/mount.h>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");

// A file that cannot be opened reads like an empty one. matchesLayout then reports 0 lines against
// the expected number, so a missing log still fails the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The file as a list of line patterns: every "<ISO>" stands for a marker's date and time,
// every "<T>" for a line's time stamp.
bool matchesLayout(const QByteArray &content, const QStringList &layout, QString *why)
{
    // split() keeps empty parts, so "a\nb\n" gives "a", "b" and "". The empty last part proves the
    // final line feed and is dropped before counting; a blank line inside the file stays and needs
    // an "" entry in the layout.
    QStringList lines = QString::fromUtf8(content).split(u'\n');
    if (lines.isEmpty() || !lines.last().isEmpty()) {
        *why = QStringLiteral("the file does not end with a line feed");
        return false;
    }
    lines.removeLast();
    if (lines.size() != layout.size()) {
        *why = QStringLiteral("%1 lines, expected %2:\n%3")
                       .arg(lines.size())
                       .arg(layout.size())
                       .arg(QString::fromUtf8(content));
        return false;
    }
    for (int i = 0; i < lines.size(); ++i) {
        QString pattern = layout.at(i);
        // The placeholders become plain letters before escape() runs, because escaping would put
        // backslashes before "<" and ">" and the later replacements would no longer find them. A
        // layout must therefore not contain QQISOQQ or QQTQQ as text of its own.
        pattern.replace(QStringLiteral("<ISO>"), QStringLiteral("QQISOQQ"));
        pattern.replace(QStringLiteral("<T>"), QStringLiteral("QQTQQ"));
        pattern = QRegularExpression::escape(pattern);
        pattern.replace(QStringLiteral("QQISOQQ"),
                        QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"));
        pattern.replace(QStringLiteral("QQTQQ"), QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"));
        // Anchoring makes the pattern cover the whole line, so extra or missing spaces at the end
        // of a record count as a mismatch.
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        // Both texts go into the message with a single arg() call, so a "%3" inside a logged line
        // is not taken for a place marker.
        if (!re.match(lines.at(i)).hasMatch()) {
            *why = QStringLiteral("line %1 is \"%2\", expected \"%3\"")
                           .arg(i + 1)
                           .arg(lines.at(i), layout.at(i));
            return false;
        }
    }
    return true;
}

// A small tmpfs mounted on a temporary folder for the life of the object, where the system
// allows it (root, no sandbox refusing mounts).
class SmallTmpfs
{
public:
    // A refused mount is not an error here: it only leaves mounted false. The caller has to ask
    // isMounted() before relying on the size limit, which uses the mount option syntax, so "64k"
    // becomes "size=64k".
    explicit SmallTmpfs(const QByteArray &size)
    {
        if (folder.isValid())
            mounted = ::mount("tmpfs",
                              QFile::encodeName(folder.path()).constData(),
                              "tmpfs",
                              MS_NOSUID | MS_NODEV,
                              ("size=" + size).constData())
                      == 0;
    }
    // The destructor body runs before the members are destroyed, so the file system is detached
    // before QTemporaryDir removes the folder, which could not be deleted as a mount point.
    // MNT_DETACH works even while a file in it is still open.
    ~SmallTmpfs()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
    }
    bool isMounted() const { return mounted; }
    // Without the mount this still gives a valid path, but one in the ordinary temporary folder,
    // with no size limit.
    QString filePath(const QString &name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder;
    bool mounted = false;
};

} // namespace

// This is a macro because QVERIFY2 returns from the function it stands in; inside a helper
// function it would leave only the helper and the test would run on. The preprocessor splits
// arguments at commas within braces, so a layout written as QStringList{...} needs parentheses
// around it. The do/while makes it one statement, usable after an if without braces.
#define VERIFY_LAYOUT(content, layout)                                                             \
    do {                                                                                           \
        QString why;                                                                               \
        QVERIFY2(matchesLayout(content, layout, &why), qPrintable(why));                           \
    } while (false)

// The session log written by the worker: exact file format, appending, failures.
class tst_SessionLog : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void oneSessionHasMarkersAndStampedLines()
    {
        const QString path = dir.filePath(QStringLiteral("one.log"));
        // The markers hold whole seconds: a start at 12:00:05.700 is read back as 12:00:05.000.
        // Without the second of slack, a test begun at 12:00:05.600 would seem to start after its
        // own session.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        w.setLogFile(path);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        // A clear-screen (two with nothing between count once) is a record of its own.
        QVERIFY(peer.send(QByteArray("boot ok\r\n\n\x1b[0m\r\n\x1b[2J\x1b[2J[TEMP] cpu=41.5  \n")
                          + "Gr\xc3\xbc\xc3\x9f"
                            "e \xe2\x9c\x93\n"));
        // Three lines arrive although more line feeds were sent: the empty line and the one
        // holding only a colour reset yield nothing. The cleared screen is not a received line
        // either, so the log has four records for these three lines.
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 3, testWaitMs);
        const QTime lastLine = QTime::currentTime();

        // Received text follows the stamp after two spaces, while the worker's own records have
        // one space and dashes. Escape sequences are gone from the text, but its trailing spaces
        // are kept.
        const QStringList received{"<T>  boot ok",
                                   "<T> --- screen cleared (ESC [ 2 J) ---",
                                   "<T>  [TEMP] cpu=41.5  ",
                                   QStringLiteral("<T>  Gr\u00fc\u00dfe \u2713")};
        // The port is still open at this point, so this also checks that records reach the file as
        // lines arrive and not only at the end of the session.
        VERIFY_LAYOUT(readFile(path),
                      QStringList({"", "--- Session started: <ISO> ---"}) + received);
        w.closePort();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        const QByteArray content = readFile(path);
        VERIFY_LAYOUT(content,
                      QStringList({"", "--- Session started: <ISO> ---"}) + received
                              + QStringList({"<T> --- disconnected ---",
                                             "--- Session ended: <ISO> ---"}));

        const QStringList lines = QString::fromUtf8(content).split(u'\n');
        const QDateTime started = QDateTime::fromString(lines.at(1).mid(21, 19), Qt::ISODate);
        const QDateTime ended = QDateTime::fromString(lines.at(7).mid(19, 19), Qt::ISODate);
        QVERIFY(started.isValid() && ended.isValid());
        QVERIFY(before <= started && started <= ended && ended <= after);
        const QTime stamp = QTime::fromString(lines.at(2).left(12), QStringLiteral("hh:mm:ss.zzz"));
        QVERIFY(stamp.isValid());
        QVERIFY(qAbs(stamp.msecsTo(lastLine)) < testWaitMs);
    }

    void sessionsAppendToTheSameFile()
    {
        const QString path = dir.filePath(QStringLiteral("two.log"));
        {
            // Content that was in the file before must survive, which shows that the worker
            // appends even in its first session.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier content\n");
        }
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        for (const QByteArray &text : {QByteArray("first\n"), QByteArray("second\n")}) {
            w.setLogFile(path);
            w.openNetwork(loopback, peer.port());
            QVERIFY(peer.accept());
            // The recorder keeps the events of both rounds, so only the newest one is compared;
            // the whole list would differ in the second round.
            QTRY_VERIFY_WITH_TIMEOUT(rec.linkEvents().endsWith(QStringLiteral("opened")),
                                     testWaitMs);
            // The line count also runs on across the rounds: the first goes from 0 to 1, the
            // second from 1 to 2.
            const int lines = int(rec.lineList.size());
            QVERIFY(peer.send(text));
            QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), lines + 1, testWaitMs);
            w.closePort();
        }
        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"earlier content",
                                   "",
                                   "--- Session started: <ISO> ---",
                                   "<T>  first",
                                   "<T> --- disconnected ---",
                                   "--- Session ended: <ISO> ---",
                                   "",
                                   "--- Session started: <ISO> ---",
                                   "<T>  second",
                                   "<T> --- disconnected ---",
                                   "--- Session ended: <ISO> ---"}));
    }

    void newLogFileEndsThePreviousOne()
    {
        const QString a = dir.filePath(QStringLiteral("a.log"));
        const QString b = dir.filePath(QStringLiteral("b.log"));
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        w.setLogFile(a);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send("to a\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 1, testWaitMs);
        // The first line has to be received before this switch, or it would land in the second
        // file. The link stays open, so the first file gets an end marker but no "disconnected"
        // record.
        w.setLogFile(b);
        QVERIFY(peer.send("to b\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 2, testWaitMs);

        VERIFY_LAYOUT(readFile(a),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  to a",
                                   "--- Session ended: <ISO> ---"}));
        VERIFY_LAYOUT(readFile(b),
                      (QStringList{"", "--- Session started: <ISO> ---", "<T>  to b"}));
        // An empty path ends the log without touching the link. The end marker is in the file as
        // soon as the call returns, so no wait is needed before reading it.
        w.setLogFile(QString());
        VERIFY_LAYOUT(readFile(b),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  to b",
                                   "--- Session ended: <ISO> ---"}));
        QVERIFY(peer.send("unlogged\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 3, testWaitMs);
        w.closePort();
        // Four line feeds are the blank line, the start marker, one record and the end marker. A
        // fifth would mean that the unlogged line or the disconnect was still written to the file.
        QCOMPARE(readFile(b).count('\n'), 4);
    }

    void logSpansDropsAndReconnects()
    {
        const QString path = dir.filePath(QStringLiteral("reconnect.log"));
        TcpPeer peer;
        SerialWorker w;
        w.setReconnectInterval(100);
        LinkRecorder rec(&w);
        w.setLogFile(path);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send("before the drop\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 1, testWaitMs);
        peer.current()->disconnectFromHost();
        // The second connection comes from the worker's own retry, as the test does not call
        // openNetwork again. The log therefore stays one session, with the loss and the return as
        // records inside it.
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 2, testWaitMs);
        QVERIFY(peer.send("after the drop\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 2, testWaitMs);
        w.closePort();
        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  before the drop",
                                   "<T> --- link lost: the remote host closed the connection ---",
                                   "<T> --- link back after 1 attempt ---",
                                   "<T>  after the drop",
                                   "<T> --- disconnected ---",
                                   "--- Session ended: <ISO> ---"}));
    }

    void dropThatIsNotRetriedEndsTheLog_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("tcp peer closes") << true;
        QTest::newRow("pty hangs up") << false;
    }

    void dropThatIsNotRetriedEndsTheLog()
    {
        QFETCH(bool, network);
        // The flag turns into 1 or 0, giving ended-1.log and ended-0.log. With a shared name the
        // second row would append to the first row's log and the layout would not match.
        const QString path = dir.filePath(QStringLiteral("ended-%1.log").arg(network));
        TcpPeer peer;
        PtyPair pty;
        SerialWorker w;
        w.setAutoReconnect(false);
        LinkRecorder rec(&w);
        w.setLogFile(path);
        if (network) {
            w.openNetwork(loopback, peer.port());
            QVERIFY(peer.accept());
        } else {
            w.openPort(pty.slavePath(),
                       115200,
                       QSerialPort::Data8,
                       QSerialPort::NoParity,
                       QSerialPort::OneStop,
                       QSerialPort::NoFlowControl);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(network ? peer.send("last line\n") : pty.write("last line\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"last line"}, testWaitMs);
        if (network)
            peer.current()->disconnectFromHost();
        else
            pty.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("closed")), 1, testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("error:")), 1, testWaitMs);

        // The reason given depends on the transport: a closed TCP connection and a hung-up pty are
        // worded differently.
        const QString lost
                = network ? "<T> --- link lost: the remote host closed the connection ---"
                          : "<T> --- link lost: the device was closed ---";
        // There is no "disconnected" record here, since the link was lost and not closed on
        // request. The end marker follows the loss directly because retries are off.
        const QStringList ended{"",
                                "--- Session started: <ISO> ---",
                                "<T>  last line",
                                lost,
                                "--- Session ended: <ISO> ---"};
        VERIFY_LAYOUT(readFile(path), ended);
        // The next session is the next connect request's business; the old file stays as it is.
        w.closePort();
        VERIFY_LAYOUT(readFile(path), ended);
    }

    void unopenableLogFileIsReportedAndTheLinkStillOpens_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << dir.filePath(QStringLiteral("no/such/folder/x.log"));
        QTest::newRow("a folder") << dir.path();
    }

    void unopenableLogFileIsReportedAndTheLinkStillOpens()
    {
        QFETCH(QString, path);
        TcpPeer peer;
        SerialWorker w;
        // The recorder is attached before setLogFile because that call itself reports the failure;
        // the check below finds the event without waiting for anything.
        LinkRecorder rec(&w);
        w.setLogFile(path);
        QCOMPARE(rec.events.size(), 1);
        // The reason, then the path: "Cannot open log file: No such file or directory — PATH".
        const QString prefix = QStringLiteral("logerror:Cannot open log file: ");
        const QString suffix = QStringLiteral(" — ") + path;
        // The reason differs between the rows, so its wording is not compared. The length check
        // makes sure that some text stands between prefix and path.
        QVERIFY2(rec.events.at(0).startsWith(prefix) && rec.events.at(0).endsWith(suffix)
                         && rec.events.at(0).size() > prefix.size() + suffix.size(),
                 qPrintable(rec.events.at(0)));
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send("still received\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"still received"}, testWaitMs);
        w.closePort();
        // The failure is reported once, when the file is set; receiving a line without a log adds
        // no second message, and the link itself has no error.
        QCOMPARE(rec.count(QStringLiteral("logerror:")), 1);
        QCOMPARE(rec.count(QStringLiteral("error:")), 0);
        QVERIFY(!QFileInfo(path).isFile());
    }

    void failedOpenStillLeavesAStartMarker_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        // Without a retry the link has ended with the failure, and so has its log.
        QTest::newRow("closed while waiting to retry") << true;
        QTest::newRow("ended by the failure") << false;
    }

    void failedOpenStillLeavesAStartMarker()
    {
        QFETCH(bool, autoReconnect);
        const QString path = dir.filePath(QStringLiteral("failed-%1.log").arg(autoReconnect));
        SerialWorker w;
        w.setAutoReconnect(autoReconnect);
        w.setLogFile(path);
        w.openPort(QStringLiteral("/nonexistent-tracewell-dir/ttyMissing"),
                   115200,
                   QSerialPort::Data8,
                   QSerialPort::NoParity,
                   QSerialPort::OneStop,
                   QSerialPort::NoFlowControl);
        // The failed open has been dealt with when openPort returns, so the file can be read at
        // once. While a retry is pending the session is not over and must have no end marker yet.
        if (autoReconnect)
            VERIFY_LAYOUT(readFile(path), (QStringList{"", "--- Session started: <ISO> ---"}));
        w.closePort();
        // Both rows end with the same file. With retries on, closePort writes the end marker;
        // without them the failure has already done so and closePort must not add another. No
        // "disconnected" record appears, as the link was never up.
        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "--- Session ended: <ISO> ---"}));
    }

    // A device that refuses every write: one message, the link goes on, and a resume that
    // cannot write either says so again and keeps the log interrupted.
    void writeFailureInterruptsTheLogAndTheLinkGoesOn()
    {
        // On Linux this device can be opened, but every write to it fails with "No space left on
        // device". The start marker is thus the first write to fail, and the error is there before
        // any link is opened.
        const QString path = QStringLiteral("/dev/full");
        const QString failure
                = QStringLiteral("logerror:Session log stopped: No space left on device — ") + path;
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        // The signal's argument tells whether a resume is on offer: true when the log is
        // interrupted, false when the offer ends.
        QSignalSpy resumable(&w, &SerialWorker::logResumeAvailable);
        w.setLogFile(path);
        QCOMPARE(rec.events, QStringList{failure});
        QCOMPARE(resumable.size(), 1);
        QCOMPARE(resumable.at(0).at(0).toBool(), true);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 1, testWaitMs);
        QVERIFY(peer.send("one\ntwo\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, (QStringList{"one", "two"}), testWaitMs);
        QCOMPARE(rec.events.filter(QStringLiteral("logerror:")), QStringList{failure});

        w.resumeLog();
        // The repeated message is the "stopped" one, and the offer is signalled again with true.
        QCOMPARE(rec.events.filter(QStringLiteral("logerror:")), (QStringList{failure, failure}));
        QCOMPARE(resumable.size(), 2);
        QCOMPARE(resumable.at(1).at(0).toBool(), true);
        QCOMPARE(rec.count(QStringLiteral("error:")), 0);
        // The end of the session ends the offer; nothing more is reported.
        w.closePort();
        QCOMPARE(resumable.size(), 3);
        QCOMPARE(resumable.at(2).at(0).toBool(), false);
        QCOMPARE(rec.events.filter(QStringLiteral("logerror:")), (QStringList{failure, failure}));
    }

    // A write error mid-session leaves the file ending with its last whole record; once the
    // file can be written again the log resumes there, with a record of how many received lines
    // are missing from it, and goes on to its end marker.
    void interruptedLogResumesWithTheMissingCount_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("a file system that fills up") << true;
        QTest::newRow("a file made immutable") << false;
    }

    void interruptedLogResumesWithTheMissingCount()
    {
        QFETCH(bool, fullDisk);
        SmallTmpfs tmpfs("64k");
        if (fullDisk && !tmpfs.isMounted())
            QSKIP("mounting a tmpfs is not allowed here");
        const QString path = fullDisk ? tmpfs.filePath(QStringLiteral("session.log"))
                                      : dir.filePath(QStringLiteral("immutable.log"));
        const QString filler = tmpfs.filePath(QStringLiteral("filler"));
        // The filler takes 16 of the 64 KiB, leaving at most 48 KiB for the log. The 2000 lines
        // need about 75 KiB with their stamps, so the disk is sure to fill on the way, and
        // deleting the filler later makes room to resume.
        if (fullDisk) {
            QFile f(filler);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(QByteArray(16 * 1024, 'x')), qint64(16 * 1024));
        }
        // Locals are destroyed in reverse order, so on every way out of the test, a skip or failed
        // check included, the worker goes first and the tmpfs is detached last.
        ImmutableFile immutable(path);

        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        QSignalSpy resumable(&w, &SerialWorker::logResumeAvailable);
        w.setLogFile(path);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("opened")) == 1, testWaitMs);
        int sent = 0;
        // Sends numbered lines and returns once the recorder has them all. The number runs on
        // across calls: 10 lines are 0 to 9, the next 25 are 10 to 34. This is what lets the test
        // work out below how many lines the log lacks.
        const auto send = [&](int count, const char *what) {
            QByteArray text;
            for (int i = 0; i < count; ++i, ++sent)
                text += what + QByteArray::number(sent) + " of the session\n";
            return peer.send(text) && pollUntil([&] { return rec.lineList.size() == sent; });
        };
        // The full disk fills during the first lines; the immutable file is made so after them.
        QVERIFY(send(fullDisk ? 2000 : 10, "line "));
        if (!fullDisk) {
            if (!immutable.set())
                QSKIP("the file cannot be made immutable here (chattr +i refused)");
            // All 25 lines meet the refusing file, yet only one error and one offer to resume are
            // expected below.
            QVERIFY(send(25, "line "));
        }
        const QString reason = fullDisk ? QStringLiteral("No space left on device")
                                        : QStringLiteral("Operation not permitted");
        const QStringList failure{"logerror:Session log stopped: " + reason + " — " + path};
        QCOMPARE(rec.events.filter(QStringLiteral("logerror:")), failure);
        QCOMPARE(resumable.size(), 1);
        QCOMPARE(resumable.at(0).at(0).toBool(), true);

        // Only whole records, the last one with its line feed: the session's first lines.
        const QByteArray interrupted = readFile(path);
        QVERIFY(interrupted.endsWith('\n'));
        QVERIFY(interrupted.startsWith("\n--- Session started: "));
        // Skipping the blank line and the start marker puts session line i at index i.
        const QList<QByteArray> records = interrupted.split('\n').mid(2, -1);
        const qsizetype logged = records.size() - 1; // after the last line feed: nothing
        // How many records fit on the full disk is not exact, so only a range is checked; the
        // immutable file holds exactly the 10 lines sent before it was locked.
        QVERIFY(fullDisk ? logged > 100 && logged < 2000 : logged == 10);
        for (qsizetype i = 0; i < logged; ++i) {
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  line %1 of "
                                                       "the session$")
                                                .arg(i))
                             .match(QString::fromLatin1(records.at(i)))
                             .hasMatch(),
                     records.at(i).constData());
        }

        if (!fullDisk) {
            // Too early: the file still refuses, and the log stays interrupted.
            w.resumeLog();
            QCOMPARE(rec.events.filter(QStringLiteral("logerror:")),
                     failure
                             + QStringList{"logerror:Cannot resume the session log: " + reason
                                           + " — " + path});
            // The refused attempt sends no new signal, because the offer made at the interruption
            // still stands.
            QCOMPARE(resumable.size(), 1);
            QCOMPARE(readFile(path), interrupted);
        }
        // These five lines arrive while the log is still interrupted, so they are received but add
        // to the missing count.
        QVERIFY(send(5, "line "));
        QVERIFY(fullDisk ? QFile::remove(filler) : immutable.clear());
        w.resumeLog();
        QCOMPARE(resumable.size(), 2);
        QCOMPARE(resumable.at(1).at(0).toBool(), false);
        QVERIFY(send(3, "after "));
        w.closePort();
        QCOMPARE(resumable.size(), 2);
        // The immutable file has two errors, the interruption and the refused early resume; the
        // full disk has only the first.
        QCOMPARE(rec.count(QStringLiteral("logerror:")), fullDisk ? 1 : 2);

        const QByteArray content = readFile(path);
        // Resuming must append: what was in the file at the interruption has to be its unchanged
        // beginning.
        QVERIFY(content.startsWith(interrupted));
        // For the immutable file, 10 + 25 + 5 + 3 = 43 lines were sent. Without the 3 sent after
        // the resume and the 10 logged, 30 are missing, which are the 25 and the 5. The last three
        // lines carry the numbers 40 to 42.
        const QStringList after{"<T> --- logging resumed, lines missing: "
                                        + QString::number(sent - 3 - logged) + " ---",
                                "<T>  after " + QString::number(sent - 3) + " of the session",
                                "<T>  after " + QString::number(sent - 2) + " of the session",
                                "<T>  after " + QString::number(sent - 1) + " of the session",
                                "<T> --- disconnected ---",
                                "--- Session ended: <ISO> ---"};
        VERIFY_LAYOUT(content.mid(interrupted.size()), after);
    }

    // No link is opened here, so the start marker comes from setLogFile alone. The inner block
    // destroys the worker before the file is read, and its destructor has to write the end marker.
    void destroyingTheWorkerEndsTheLog()
    {
        const QString path = dir.filePath(QStringLiteral("destroyed.log"));
        {
            SerialWorker w;
            w.setLogFile(path);
        }
        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "--- Session ended: <ISO> ---"}));
    }
};

// The guiless main creates a QCoreApplication, which gives sockets and timers their event loop
// without needing a display. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SessionLog)
#include "tst_sessionlog.moc"
