#include "testwait.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// SIGTERM, SIGINT and SIGHUP end the running program as Ctrl+Q does: the session log gets its
// end marker and the settings are written, and the program then ends by that signal.
class QuitSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void endsAsClosingTheWindow_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList{};
        QTest::newRow("SIGINT") << int(SIGINT) << QStringList{};
        QTest::newRow("SIGHUP, without auto-reconnect for this run")
                << int(SIGHUP) << QStringList{"--no-reconnect"};
    }

    void endsAsClosingTheWindow()
    {
        QFETCH(int, signalNumber);
        QFETCH(QStringList, options);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QTcpServer target;
        QVERIFY(target.listen(QHostAddress::LocalHost));
        const QString logPath = folder.filePath(QStringLiteral("session.log"));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           folder.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TRACEWELL_PATH),
                      QStringList{QStringLiteral("127.0.0.1:%1").arg(target.serverPort()),
                                  QStringLiteral("--log"),
                                  logPath}
                              + options);
        QVERIFY(program.waitForStarted());
        QVERIFY(target.waitForNewConnection(testWaitMs));
        QTcpSocket *peer = target.nextPendingConnection();
        peer->write("[WDG] uptime=12 free=300\r\nboot done\r\n");
        QVERIFY(peer->waitForBytesWritten(testWaitMs));
        const auto log = [&logPath] {
            QFile file(logPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("boot done"), testWaitMs);
        QVERIFY(!log().contains("--- Session ended: "));

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(testWaitMs));
        // Ended by the signal after its orderly shutdown, as the parent should see it.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        const QList<QByteArray> lines = log().trimmed().split('\n');
        QVERIFY2(lines.last().startsWith("--- Session ended: "), lines.last().constData());

        QSettings store(folder.filePath(QStringLiteral("config/Brackwen/Tracewell.conf")),
                        QSettings::IniFormat);
        QVERIFY(store.contains(QStringLiteral("window/geometry")));
        // --no-reconnect holds for its run only: the remembered choice is still on.
        QCOMPARE(store.value(QStringLiteral("reconnect/enabled")).toBool(), true);
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quitsignals.moc"
