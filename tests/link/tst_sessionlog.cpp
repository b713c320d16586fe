#include "linkprobe.h"
#include "serialworker.h"
#include "testwait.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");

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
        pattern.replace(QStringLiteral("<ISO>"), QStringLiteral("QQISOQQ"));
        pattern.replace(QStringLiteral("<T>"), QStringLiteral("QQTQQ"));
        pattern = QRegularExpression::escape(pattern);
        pattern.replace(QStringLiteral("QQISOQQ"),
                        QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"));
        pattern.replace(QStringLiteral("QQTQQ"), QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"));
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        if (!re.match(lines.at(i)).hasMatch()) {
            *why = QStringLiteral("line %1 is \"%2\", expected \"%3\"")
                           .arg(i + 1)
                           .arg(lines.at(i), layout.at(i));
            return false;
        }
    }
    return true;
}

} // namespace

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
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        w.setLogFile(path);
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents(), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send(QByteArray("boot ok\r\n\n\x1b[0m\r\n[TEMP] cpu=41.5  \n")
                          + "Gr\xc3\xbc\xc3\x9f"
                            "e \xe2\x9c\x93\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 3, testWaitMs);
        const QTime lastLine = QTime::currentTime();

        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  boot ok",
                                   "<T>  [TEMP] cpu=41.5  ",
                                   QStringLiteral("<T>  Gr\u00fc\u00dfe \u2713")}));
        w.closePort();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        const QByteArray content = readFile(path);
        VERIFY_LAYOUT(content,
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  boot ok",
                                   "<T>  [TEMP] cpu=41.5  ",
                                   QStringLiteral("<T>  Gr\u00fc\u00dfe \u2713"),
                                   "--- Session ended: <ISO> ---"}));

        const QStringList lines = QString::fromUtf8(content).split(u'\n');
        const QDateTime started = QDateTime::fromString(lines.at(1).mid(21, 19), Qt::ISODate);
        const QDateTime ended = QDateTime::fromString(lines.at(5).mid(19, 19), Qt::ISODate);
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
            QTRY_VERIFY_WITH_TIMEOUT(rec.linkEvents().endsWith(QStringLiteral("opened")),
                                     testWaitMs);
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
                                   "--- Session ended: <ISO> ---",
                                   "",
                                   "--- Session started: <ISO> ---",
                                   "<T>  second",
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
        w.setLogFile(QString());
        VERIFY_LAYOUT(readFile(b),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  to b",
                                   "--- Session ended: <ISO> ---"}));
        QVERIFY(peer.send("unlogged\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 3, testWaitMs);
        w.closePort();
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
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(QStringLiteral("opened")), 2, testWaitMs);
        QVERIFY(peer.send("after the drop\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList.size(), 2, testWaitMs);
        w.closePort();
        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "<T>  before the drop",
                                   "<T>  after the drop",
                                   "--- Session ended: <ISO> ---"}));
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
        LinkRecorder rec(&w);
        w.setLogFile(path);
        QCOMPARE(rec.events.size(), 1);
        const QString prefix = QStringLiteral("error:Cannot open log file: ");
        QVERIFY2(rec.events.at(0).startsWith(prefix) && rec.events.at(0).size() > prefix.size(),
                 qPrintable(rec.events.at(0)));
        w.openNetwork(loopback, peer.port());
        QVERIFY(peer.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec.linkEvents().mid(1), QStringList{"opened"}, testWaitMs);
        QVERIFY(peer.send("still received\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lineList, QStringList{"still received"}, testWaitMs);
        w.closePort();
        QCOMPARE(rec.count(QStringLiteral("error:")), 1);
        QVERIFY(!QFileInfo(path).isFile());
    }

    void failedOpenStillLeavesAStartMarker_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::newRow("closed while waiting to retry") << true;
        QTest::newRow("closed after the failure") << false;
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
        VERIFY_LAYOUT(readFile(path), (QStringList{"", "--- Session started: <ISO> ---"}));
        w.closePort();
        VERIFY_LAYOUT(readFile(path),
                      (QStringList{"",
                                   "--- Session started: <ISO> ---",
                                   "--- Session ended: <ISO> ---"}));
    }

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

QTEST_GUILESS_MAIN(tst_SessionLog)
#include "tst_sessionlog.moc"
