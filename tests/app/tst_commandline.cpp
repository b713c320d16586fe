#include "appsetup.h"
#include "commandline.h"

#include <QApplication>
#include <QDir>
#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void links_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("isNetwork");
        QTest::addColumn<QString>("portName");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("logPath");

        QTest::newRow("usb adapter") << QStringList{"/dev/ttyUSB0"} << false << "/dev/ttyUSB0"
                                     << "" << 0 << 115200 << "";
        QTest::newRow("pty with baud and log")
                << QStringList{"/dev/pts/7", "--baud", "921600", "--log", "/tmp/s.log"} << false
                << "/dev/pts/7"
                << "" << 0 << 921600 << "/tmp/s.log";
        QTest::newRow("options before the device")
                << QStringList{"--baud=57600", "/tmp/ttyFW"} << false << "/tmp/ttyFW"
                << "" << 0 << 57600 << "";
        QTest::newRow("bare port name") << QStringList{"ttyACM0"} << false << "/dev/ttyACM0"
                                        << "" << 0 << 115200 << "";
        QTest::newRow("tcp") << QStringList{"127.0.0.1:1234"} << true << ""
                             << "127.0.0.1" << 1234 << 115200 << "";
        QTest::newRow("tcp host name and log")
                << QStringList{"localhost:65535", "--log", "run.log"} << true << ""
                << "localhost" << 65535 << 115200 << QDir::current().absoluteFilePath("run.log");
        QTest::newRow("ipv6") << QStringList{"[::1]:4444"} << true << ""
                              << "::1" << 4444 << 115200 << "";
    }

    void links()
    {
        QFETCH(QStringList, arguments);
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        QVERIFY2(!request.exitNow, qPrintable(request.message));
        QVERIFY(request.openLink);
        QTEST(request.connection.isNetwork, "isNetwork");
        QTEST(request.connection.portName, "portName");
        QTEST(request.connection.host, "host");
        QTEST(int(request.connection.port), "port");
        QTEST(int(request.connection.baudRate), "baud");
        QTEST(request.connection.logPath, "logPath");
        // Everything else is what a fresh connect dialog offers.
        QCOMPARE(request.connection.dataBits, QSerialPort::Data8);
        QCOMPARE(request.connection.parity, QSerialPort::NoParity);
        QCOMPARE(request.connection.flowControl, QSerialPort::NoFlowControl);
    }

    void noArgumentsOpensNothing()
    {
        const StartupRequest request = parseCommandLine({"tracewell"});
        QVERIFY(!request.exitNow);
        QVERIFY(!request.openLink);
    }

    void replayOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("replayPath");
        QTest::addColumn<bool>("openLink");
        QTest::newRow("alone") << QStringList{"--replay", "/tmp/s.log"} << "/tmp/s.log" << false;
        QTest::newRow("relative, with a link")
                << QStringList{"127.0.0.1:1234", "--replay=old.log"}
                << QDir::current().absoluteFilePath("old.log") << true;
        QTest::newRow("none") << QStringList{"/dev/ttyUSB0"} << "" << true;
    }

    void replayOption()
    {
        QFETCH(QStringList, arguments);
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        QVERIFY2(!request.exitNow, qPrintable(request.message));
        QTEST(request.replayPath, "replayPath");
        QTEST(request.openLink, "openLink");
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");

        QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
        QTest::newRow("two links")
                << QStringList{"/dev/ttyUSB0", "127.0.0.1:1"} << "one link at a time";
        QTest::newRow("baud not a number")
                << QStringList{"/dev/ttyUSB0", "--baud", "fast"} << "'fast' is not a baud rate";
        QTest::newRow("baud zero")
                << QStringList{"/dev/ttyUSB0", "--baud", "0"} << "'0' is not a baud rate";
        QTest::newRow("baud negative")
                << QStringList{"/dev/ttyUSB0", "--baud=-9600"} << "'-9600' is not a baud rate";
        QTest::newRow("baud without value") << QStringList{"/dev/ttyUSB0", "--baud"} << "baud";
        QTest::newRow("baud on tcp") << QStringList{"127.0.0.1:1234", "--baud", "9600"}
                                     << "--baud applies to a serial port";
        QTest::newRow("baud without link")
                << QStringList{"--baud", "9600"} << "need a DEVICE or HOST:PORT";
        QTest::newRow("log without link")
                << QStringList{"--log", "x.log"} << "need a DEVICE or HOST:PORT";
        QTest::newRow("empty log")
                << QStringList{"/dev/ttyUSB0", "--log", " "} << "--log needs a file name";
        QTest::newRow("port zero") << QStringList{"127.0.0.1:0"} << "'0' is not a TCP port";
        QTest::newRow("port too big")
                << QStringList{"127.0.0.1:65536"} << "'65536' is not a TCP port";
        QTest::newRow("port not a number")
                << QStringList{"127.0.0.1:http"} << "'http' is not a TCP port";
        QTest::newRow("no host") << QStringList{":1234"} << "names no host";
        QTest::newRow("ipv6 without brackets") << QStringList{"::1:1234"} << "in brackets";
        QTest::newRow("empty link") << QStringList{""} << "the link is empty";
        QTest::newRow("replay without file") << QStringList{"--replay"} << "replay";
        QTest::newRow("replay empty") << QStringList{"--replay", " "} << "--replay needs a file";
    }

    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        QVERIFY(request.exitNow);
        QCOMPARE(request.exitCode, 2);
        QVERIFY(!request.openLink);
        QVERIFY2(request.message.startsWith(QStringLiteral("tracewell: ")),
                 qPrintable(request.message));
        QVERIFY2(request.message.contains(reason), qPrintable(request.message));
        QVERIFY(request.message.contains(QStringLiteral("--help")));
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << "--help"
                              << "[DEVICE | HOST:PORT]";
        QTest::newRow("help short") << "-h"
                                    << "--baud <N>";
        QTest::newRow("version") << "--version"
                                 << "tracewell " TRACEWELL_VERSION "\n";
        QTest::newRow("version wins over a link") << "-v"
                                                  << "tracewell " TRACEWELL_VERSION "\n";
    }

    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        const StartupRequest request
                = parseCommandLine({"tracewell", QStringLiteral("/dev/ttyUSB0"), option});
        QVERIFY(request.exitNow);
        QCOMPARE(request.exitCode, 0);
        QVERIFY(!request.openLink);
        if (option.contains(QLatin1String("v")))
            QCOMPARE(request.message, expected);
        else
            QVERIFY2(request.message.contains(expected), qPrintable(request.message));
    }
};

QTEST_MAIN(CommandLineTest)
#include "tst_commandline.moc"
