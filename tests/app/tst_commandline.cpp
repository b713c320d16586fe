/*
 * Checks how the arguments of the tracewell program become a request to open links, replay a file,
 * print something or stop with an error. Much of it calls the parsing and listing functions
 * directly and compares the fields they return. One test opens a real window on a pseudo-terminal
 * and reads the line settings back, and two run the built program as a child process to check its
 * exit code and output. The tests are tables: a slot ending in _data fills the rows, and the slot
 * of the same name runs once for each. The rows share a temporary folder with a log file and a
 * symbolic link to it, which initTestCase must create first.
 */
#include "appsetup.h"
#include "commandline.h"
#include "connectdialog.h"
#include "mainwindow.h"
#include "ptypair.h"
#include "testwait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The environment of a machine without a display: no X11, no Wayland, no platform chosen.
QProcessEnvironment withoutDisplay(const QString &configHome)
{
    // Starts from a copy of the test's own environment, so the child keeps its search paths and
    // locale, and the removals below do not touch the test process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM has to go as well: were the tests run with offscreen, the child would
    // inherit it, find a platform that needs no display and not fail as the rows expect.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    // QSettings and QStandardPaths look under XDG_CONFIG_HOME, so what the child reads or writes
    // there stays out of the user's own configuration. The folder must outlive the process.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return environment;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase. In the data
// slots a row's values must follow the order and types of the addColumn calls; a plain string
// literal is stored as a QString, which is why text columns have that type.
class CommandLineTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and deletes the folder with all its contents when
    // destroyed, so what the tests create inside needs no cleanup of its own.
    QTemporaryDir files;
    // Full path of an existing regular file. It serves as a replay file, as a session log, as the
    // --elf argument and even as a device, because the parser tests look at paths and not at what
    // the file holds.
    QString sessionLog;

private slots:
    // If a check fails here, Qt Test skips the other tests, so the rows may rely on the folder,
    // the file and the link being there.
    void initTestCase()
    {
        // QTEST_MAIN has already created the application object; it is set up before a test builds
        // a window or a dialog.
        setUpApplication(*qApp);
        QVERIFY(files.isValid());
        sessionLog = files.filePath(QStringLiteral("old.log"));
        QFile log(sessionLog);
        QVERIFY(log.open(QIODevice::WriteOnly));
        // The bytes may still be in the buffer when the link is made below. That does no harm: the
        // link points to the path, and the QFile flushes and closes when it goes out of scope.
        log.write("12:00:00.000  [WDG] up=1\n");
        // Another name of the same file.
        QVERIFY(QFile::link(sessionLog, files.filePath(QStringLiteral("linked"))));
    }

    // One link for each row, with every field the parser should fill. The devices need not exist
    // on the machine that runs the tests, since the request is only examined and not opened.
    void links_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("isNetwork");
        QTest::addColumn<QString>("portName");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("logPath");
        QTest::addColumn<QString>("serial"); // data bits, parity, stop bits, flow as numbers

        // Data bits, parity, stop bits and flow control, in the numbering of QSerialPort: parity
        // is 0 none, 2 even, 3 odd, 4 space, 5 mark, and flow is 0 none, 1 hardware, 2 software.
        // So 8 0 1 0 is 8N1 without flow control.
        const QString defaults = "8 0 1 0";
        QTest::newRow("usb adapter") << QStringList{"/dev/ttyUSB0"} << false << "/dev/ttyUSB0"
                                     << "" << 0 << 115200 << "" << defaults;
        QTest::newRow("pty with baud and log")
                << QStringList{"/dev/pts/7", "--baud", "921600", "--log", "/tmp/s.log"} << false
                << "/dev/pts/7"
                << "" << 0 << 921600 << "/tmp/s.log" << defaults;
        // The device may stand after the options, and a value may be joined to a long option with
        // '='.
        QTest::newRow("options before the device")
                << QStringList{"--baud=57600", "/tmp/ttyFW"} << false << "/tmp/ttyFW"
                << "" << 0 << 57600 << "" << defaults;
        // A name without a slash is taken as a device in /dev, so ttyACM0 becomes /dev/ttyACM0.
        QTest::newRow("bare port name") << QStringList{"ttyACM0"} << false << "/dev/ttyACM0"
                                        << "" << 0 << 115200 << "" << defaults;
        // 7E2 with hardware flow control reads 7 2 2 1: seven data bits, even parity as 2, two
        // stop bits, RTS/CTS as 1.
        QTest::newRow("7E2 with RTS/CTS, long options") << QStringList{"/dev/ttyUSB1",
                                                                       "--databits",
                                                                       "7",
                                                                       "--parity",
                                                                       "even",
                                                                       "--stopbits",
                                                                       "2",
                                                                       "--flow",
                                                                       "hard"}
                                                        << false << "/dev/ttyUSB1"
                                                        << "" << 0 << 115200 << ""
                                                        << "7 2 2 1";
        // The same settings through the short options, with the device last: 5O1 with software
        // flow control reads 5 3 1 2.
        QTest::newRow("5O1 with XON/XOFF, short options as tio has them")
                << QStringList{"-b",
                               "9600",
                               "-d",
                               "5",
                               "-p",
                               "odd",
                               "-s",
                               "1",
                               "-f",
                               "soft",
                               "-l",
                               "/tmp/t.log",
                               "/dev/ttyS0"}
                << false << "/dev/ttyS0"
                << "" << 0 << 9600 << "/tmp/t.log"
                << "5 3 1 2";
        // Parity words are accepted in any case, and a value may be glued to a short option: -d6
        // gives six data bits, so the text is 6 5 1 0.
        QTest::newRow("mark and space, any case")
                << QStringList{"/dev/ttyS1", "-p", "MARK", "-d6"} << false << "/dev/ttyS1"
                << "" << 0 << 115200 << ""
                << "6 5 1 0";
        QTest::newRow("space parity")
                << QStringList{"/dev/ttyS1", "--parity=space"} << false << "/dev/ttyS1"
                << "" << 0 << 115200 << ""
                << "8 4 1 0";
        // For a TCP link the port name stays empty and the serial fields keep their defaults, so
        // the baud rate still reads 115200.
        QTest::newRow("tcp") << QStringList{"127.0.0.1:1234"} << true << ""
                             << "127.0.0.1" << 1234 << 115200 << "" << defaults;
        // 65535 is the highest port there is. A relative log path comes back absolute, resolved
        // against the current folder, so a later change of folder cannot move the log.
        QTest::newRow("tcp host name and log")
                << QStringList{"localhost:65535", "--log", "run.log"} << true << ""
                << "localhost" << 65535 << 115200 << QDir::current().absoluteFilePath("run.log")
                << defaults;
        // The brackets only separate an IPv6 address from its port; they are not part of the host,
        // which comes back as ::1.
        QTest::newRow("ipv6") << QStringList{"[::1]:4444"} << true << ""
                              << "::1" << 4444 << 115200 << "" << defaults;
    }

    void links()
    {
        QFETCH(QStringList, arguments);
        // The first entry is the program name, as in argv, and is not read as a link. Every parser
        // test puts it in front.
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        // On failure this prints the parser's own message, which tells why the arguments were
        // refused.
        QVERIFY2(!request.exitNow, qPrintable(request.message));
        QVERIFY(request.openLink);
        QVERIFY(!request.noReconnect);
        QTEST(request.connection.isTcp(), "isNetwork");
        QTEST(request.connection.portName, "portName");
        QTEST(request.connection.host, "host");
        // QTEST fetches the column with the type of its first argument, so the port and the baud
        // rate are converted to int to match their columns.
        QTEST(int(request.connection.port), "port");
        QTEST(int(request.connection.baudRate), "baud");
        QTEST(request.connection.logPath, "logPath");
        // Joins the four settings into one string, so that a row needs a single column for them
        // and a mismatch shows them all together.
        const QString serial = QStringLiteral("%1 %2 %3 %4")
                                       .arg(int(request.connection.dataBits))
                                       .arg(int(request.connection.parity))
                                       .arg(int(request.connection.stopBits))
                                       .arg(int(request.connection.flowControl));
        QTEST(serial, "serial");
    }

    // Several links: each is a link of its own, the first the window's; names come with
    // NAME=LINK, the serial options go to every serial link, and the --log files are paired
    // with the links in their order, wherever they stand.
    void severalLinks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Every link's address, name and session log, in order.
        QTest::addColumn<QStringList>("addresses");
        // One entry for each link, empty for a link without a name or a log, so the lists always
        // have the length of the address list.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<int>("baud");

        // Full paths inside the test's folder, so the expected values equal the parsed ones
        // without being resolved first.
        const QString a = files.filePath("a.log");
        const QString b = files.filePath("b.log");
        const QString c = files.filePath("c.log");
        const QString d = files.filePath("d.log");
        QTest::newRow("one link with a name")
                << QStringList{"board=ttyUSB0"} << QStringList{"/dev/ttyUSB0"}
                << QStringList{"board"} << QStringList{""} << 115200;
        // The baud rate stands between the links and goes to the serial one. The TCP link does not
        // make it an error as long as there is a serial link to take it.
        QTest::newRow("two links, serial and TCP, one baud rate")
                << QStringList{"/dev/ttyUSB0", "-b", "9600", "127.0.0.1:1234"}
                << QStringList{"/dev/ttyUSB0", "127.0.0.1:1234"} << QStringList{"", ""}
                << QStringList{"", ""} << 9600;
        // The logs come before both links and are still paired by order: a goes to ttyUSB1, the
        // first link given, and b to ttyUSB0. The links are not sorted by name.
        QTest::newRow("two links, logs before them")
                << QStringList{"--log", a, "--log", b, "ttyUSB1", "ttyUSB0"}
                << QStringList{"/dev/ttyUSB1", "/dev/ttyUSB0"} << QStringList{"", ""}
                << QStringList{a, b} << 115200;
        // The pairing counts links and logs separately, so their mixture does not matter: the
        // third log, c, belongs to the third link, qemu. A name may hold a space, and address()
        // writes the IPv6 host without its brackets, as ::1:5555.
        QTest::newRow("four links, names and logs in between")
                << QStringList{"cpu=ttyUSB0",
                               "-l",
                               a,
                               "/dev/pts/4",
                               "--log",
                               b,
                               "qemu=127.0.0.1:4444",
                               "--log=" + c,
                               "radio link=[::1]:5555",
                               "-l",
                               d}
                << QStringList{"/dev/ttyUSB0", "/dev/pts/4", "127.0.0.1:4444", "::1:5555"}
                << QStringList{"cpu", "", "qemu", "radio link"} << QStringList{a, b, c, d}
                << 115200;
        // A device whose path holds a '=' is still a device: with a '/' before the '=', or as
        // a path that exists.
        QTest::newRow("'=' after a '/' is part of the path")
                << QStringList{"/dev/serial/by-id/usb-x=y", "./a=b"}
                << QStringList{"/dev/serial/by-id/usb-x=y", "./a=b"} << QStringList{"", ""}
                << QStringList{"", ""} << 115200;
        // The first argument exists as a path, so its '=' does not split it. The second does not
        // exist as a whole and has no '/' before its first '=', so it is cut there: the name is fw
        // and the device is dir=2/tty.
        QTest::newRow("an existing path with a '='")
                << QStringList{"dir=1/tty", "fw=dir=2/tty"} << QStringList{"dir=1/tty", "dir=2/tty"}
                << QStringList{"", "fw"} << QStringList{"", ""} << 115200;
    }

    // Builds the folder and the file that one of the rows depends on, parses from inside the
    // test's folder, and then compares addresses, names and logs in order.
    void severalLinks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, names);
        QFETCH(QStringList, logs);
        QFETCH(int, baud);
        // The paths that exist hold a '=': dir=1/tty, but no dir=2/tty.
        const QString before = QDir::currentPath();
        QVERIFY(QDir(files.path()).mkpath(QStringLiteral("dir=1")));
        QFile existing(files.filePath(QStringLiteral("dir=1/tty")));
        // Opening for writing is enough to create the empty file.
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // The rows name dir=1/tty relative to the current folder, so the parser must run from here
        // to find it.
        QVERIFY(QDir::setCurrent(files.path()));
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        // Goes back before anything is checked. A failing check returns from the function at once
        // and would leave the whole process, and the tests after it, in the wrong folder.
        QVERIFY(QDir::setCurrent(before));

        QVERIFY2(!request.exitNow, qPrintable(request.message));
        QVERIFY(request.openLink);
        // The request keeps the first link in connection and the others in moreLinks; joined in
        // this order they match the order of the arguments.
        const QList<LinkSettings> links
                = QList<LinkSettings>{request.connection} + request.moreLinks;
        QStringList gotAddresses;
        QStringList gotLogs;
        for (const LinkSettings &link : links) {
            gotAddresses << link.address();
            gotLogs << link.logPath;
            // Only serial links are compared, since the baud rate means nothing for a TCP link.
            if (!link.isTcp())
                QCOMPARE(int(link.baudRate), baud);
        }
        // Comparing the whole lists also catches a link too few or too many, because lists of
        // different lengths are not equal.
        QCOMPARE(gotAddresses, addresses);
        QCOMPARE(request.names, names);
        QCOMPARE(gotLogs, logs);
    }

    // The one ELF decodes the first link's lines.
    void elfGoesWithTheFirstLink()
    {
        // The ELF option stands between the two links and still belongs to the first; the second
        // link's path must stay empty.
        const StartupRequest request
                = parseCommandLine({"tracewell", "ttyUSB0", "--elf", sessionLog, "127.0.0.1:1234"});
        QVERIFY2(!request.exitNow, qPrintable(request.message));
        QCOMPARE(request.connection.elfPath, sessionLog);
        QCOMPARE(request.moreLinks.size(), 1);
        QCOMPARE(request.moreLinks.first().elfPath, QString());
    }

    void noArgumentsOpensNothing()
    {
        // Starting without arguments is a valid request: no error and no early exit, only nothing
        // to open.
        const StartupRequest request = parseCommandLine({"tracewell"});
        QVERIFY(!request.exitNow);
        QVERIFY(!request.openLink);
        QVERIFY(!request.noReconnect);
    }

    void noReconnect_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("openLink");
        QTest::newRow("long, with a link") << QStringList{"--no-reconnect", "127.0.0.1:9"} << true;
        // Unlike the serial options, this one is accepted without a link, since it also holds for
        // links opened later from the window.
        QTest::newRow("short, alone") << QStringList{"-n"} << false;
    }

    void noReconnect()
    {
        QFETCH(QStringList, arguments);
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        QVERIFY2(!request.exitNow, qPrintable(request.message));
        QVERIFY(request.noReconnect);
        QTEST(request.openLink, "openLink");
    }

    void replayOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("replayPath");
        QTest::addColumn<bool>("openLink");
        QTest::newRow("alone") << QStringList{"--replay", sessionLog} << sessionLog << false;
        // The relative path must come back as the absolute one. A replay and a link may be asked
        // for together, in which case openLink is still true.
        QTest::newRow("relative, with a link")
                << QStringList{"127.0.0.1:1234",
                               "--replay=" + QDir::current().relativeFilePath(sessionLog)}
                << sessionLog << true;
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

    // The ELF goes with a link or a replay, as an absolute path.
    void elfOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("openLink");
        QTest::newRow("with a device") << QStringList{"/dev/ttyUSB0", "--elf", sessionLog} << true;
        // A replay is enough to go with an ELF file. No link is opened then, but the path must
        // still be kept.
        QTest::newRow("relative, with a replay")
                << QStringList{"--replay",
                               sessionLog,
                               "--elf=" + QDir::current().relativeFilePath(sessionLog)}
                << false;
    }

    void elfOption()
    {
        QFETCH(QStringList, arguments);
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        QVERIFY2(!request.exitNow, qPrintable(request.message));
        // The ELF path is stored in the first link's settings even when there is only a replay and
        // openLink is false, so it must be read from there in both cases.
        QCOMPARE(request.connection.elfPath, sessionLog);
        QTEST(request.openLink, "openLink");
    }

    // Each row holds arguments that must be refused and a piece of the message that must explain
    // it. The piece need not be the whole message, so the wording around it can change without
    // breaking the row.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");

        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
        // Four links are the limit. The message lists the links as they were typed.
        QTest::newRow("five links")
                << QStringList{"ttyUSB0", "ttyUSB1", "ttyUSB2", "127.0.0.1:1", "127.0.0.1:2"}
                << "at most 4 links at once, not 5: ttyUSB0 ttyUSB1";
        // The bare name stands for /dev/ttyUSB0, so the two are one device even though the text
        // differs; the message quotes both spellings.
        QTest::newRow("one device twice") << QStringList{"ttyUSB0", "127.0.0.1:1", "/dev/ttyUSB0"}
                                          << "ttyUSB0 and /dev/ttyUSB0 are one link";
        // Neither name is a device, but both lead to the same file, and that is what the
        // comparison must find out by following the symbolic link.
        QTest::newRow("one device through a symbolic link")
                << QStringList{sessionLog, files.filePath("linked")}
                << "are one link: two links on one port";
        // Host names do not depend on case, so the two spellings are the same target.
        QTest::newRow("one TCP target twice, host in another case")
                << QStringList{"localhost:1234", "LOCALHOST:1234"} << "are one link";
        QTest::newRow("two links of one name")
                << QStringList{"fw=ttyUSB0", "fw=ttyUSB1"} << "two links are named fw";
        QTest::newRow("no name before '='")
                << QStringList{"=ttyUSB0"} << "'=ttyUSB0' gives no name before the '='";
        QTest::newRow("no link after '='")
                << QStringList{"ttyUSB1", "board="} << "the link named board is empty";
        // With several links the number of logs must be none or exactly the number of links; a
        // single log is not shared and not given to the first link alone.
        QTest::newRow("one log for two links") << QStringList{"ttyUSB0", "ttyUSB1", "-l", "a.log"}
                                               << "1 --log for 2 links: give one for each link";
        QTest::newRow("three logs for two links")
                << QStringList{"ttyUSB0", "--log=a", "ttyUSB1", "--log=b", "--log=c"}
                << "3 --log for 2 links";
        QTest::newRow("two logs for one link")
                << QStringList{"ttyUSB0", "--log=a", "--log=b"} << "2 --log for 1 link:";
        // Both paths resolve to the same file in the current folder, so comparing the text as
        // typed would miss the clash.
        QTest::newRow("two links, one log file")
                << QStringList{"ttyUSB0", "ttyUSB1", "--log", "x.log", "--log", "./x.log"}
                << "two links cannot write one session log";
        // Here the two paths differ even when made absolute; only following the link shows that
        // both sessions would write to one file.
        QTest::newRow("two links, one log file through a symbolic link")
                << QStringList{"ttyUSB0",
                               "ttyUSB1",
                               "--log",
                               sessionLog,
                               "--log",
                               files.filePath("linked")}
                << "two links cannot write one session log";
        // The first log is fine, so this row makes sure that every log is checked and not just the
        // first.
        QTest::newRow("second log in a missing folder")
                << QStringList{"ttyUSB0",
                               "ttyUSB1",
                               "--log",
                               "x.log",
                               "--log",
                               "/nonexistent/y.log"}
                << "cannot write the session log /nonexistent/y.log";
        // A serial option is refused only when no link can use it, and the message then names all
        // the links given.
        QTest::newRow("baud with TCP links only")
                << QStringList{"127.0.0.1:1", "127.0.0.1:2", "--baud", "9600"}
                << "--baud applies to a serial port, not to 127.0.0.1:1 or 127.0.0.1:2";
        QTest::newRow("bad port in the third link")
                << QStringList{"ttyUSB0", "ttyUSB1", "x=127.0.0.1:0"} << "'0' is not a TCP port";
        QTest::newRow("baud not a number")
                << QStringList{"/dev/ttyUSB0", "--baud", "fast"} << "'fast' is not a baud rate";
        QTest::newRow("baud zero")
                << QStringList{"/dev/ttyUSB0", "--baud", "0"} << "'0' is not a baud rate";
        QTest::newRow("baud negative")
                << QStringList{"/dev/ttyUSB0", "--baud=-9600"} << "'-9600' is not a baud rate";
        QTest::newRow("baud without value")
                << QStringList{"/dev/ttyUSB0", "--baud"} << "Missing value after '--baud'";
        QTest::newRow("data bits 9")
                << QStringList{"/dev/ttyUSB0", "-d", "9"} << "'9' is not a number of data bits";
        QTest::newRow("parity unknown")
                << QStringList{"/dev/ttyUSB0", "--parity", "n"} << "'n' is not a parity";
        // Only 1 and 2 are offered, although some serial hardware knows 1.5 stop bits.
        QTest::newRow("stop bits 1.5, which tio does not offer either")
                << QStringList{"/dev/ttyUSB0", "--stopbits", "1.5"}
                << "'1.5' is not a number of stop bits";
        QTest::newRow("flow unknown")
                << QStringList{"/dev/ttyUSB0", "-f", "rtscts"} << "'rtscts' is not a flow control";
        QTest::newRow("baud on tcp") << QStringList{"127.0.0.1:1234", "--baud", "9600"}
                                     << "--baud applies to a serial port";
        QTest::newRow("parity on tcp") << QStringList{"127.0.0.1:1234", "-p", "odd"}
                                       << "--parity applies to a serial port";
        // Serial options need a link on the command line to apply to; they are not kept as
        // defaults for links opened later.
        QTest::newRow("baud without link") << QStringList{"--baud", "9600"} << "needs a DEVICE";
        QTest::newRow("flow without link") << QStringList{"--flow", "none"} << "needs a DEVICE";
        QTest::newRow("log without link")
                << QStringList{"--log", "x.log"} << "needs a DEVICE or HOST:PORT";
        // A name of blanks only counts as empty, here as well as for --replay and --elf below.
        QTest::newRow("empty log")
                << QStringList{"/dev/ttyUSB0", "--log", " "} << "--log needs a file name";
        QTest::newRow("log in a missing folder")
                << QStringList{"/dev/ttyUSB0", "--log", "/nonexistent/x.log"}
                << "cannot write the session log /nonexistent/x.log: the folder /nonexistent "
                   "does not exist";
        // The test's own folder is sure to exist, so this row reaches the check for a regular file
        // and not the one for a missing folder.
        QTest::newRow("log is a folder")
                << QStringList{"/dev/ttyUSB0", "-l", files.path()} << "it is not a regular file";
        QTest::newRow("port zero") << QStringList{"127.0.0.1:0"} << "'0' is not a TCP port";
        // One above the highest port, next to the valid 65535 in the table of links.
        QTest::newRow("port too big")
                << QStringList{"127.0.0.1:65536"} << "'65536' is not a TCP port";
        QTest::newRow("port not a number")
                << QStringList{"127.0.0.1:http"} << "'http' is not a TCP port";
        QTest::newRow("no host") << QStringList{":1234"} << "names no host";
        // Without brackets it cannot be told whether 1234 is the port or the last group of the
        // address, so the message asks for brackets.
        QTest::newRow("ipv6 without brackets") << QStringList{"::1:1234"} << "in brackets";
        QTest::newRow("empty link") << QStringList{""} << "the link is empty";
        QTest::newRow("replay without file") << QStringList{"--replay"} << "replay";
        QTest::newRow("replay empty") << QStringList{"--replay", " "} << "--replay needs a file";
        // The name is relative, so no file called missing may exist in the folder the tests run
        // from.
        QTest::newRow("replay missing")
                << QStringList{"--replay", "missing"} << "cannot replay missing: no such file";
        QTest::newRow("replay a folder")
                << QStringList{"--replay", files.path()} << "it is not a regular file";
        QTest::newRow("list with a link") << QStringList{"--list", "/dev/ttyS0"} << "no link";
        // An ELF file only serves to decode lines, so it needs a source of lines: a link or a
        // replay.
        QTest::newRow("elf alone") << QStringList{"--elf", sessionLog}
                                   << "--elf needs a DEVICE, HOST:PORT or --replay";
        QTest::newRow("elf empty")
                << QStringList{"/dev/ttyUSB0", "--elf", " "} << "--elf needs a file name";
        QTest::newRow("elf missing") << QStringList{"/dev/ttyUSB0", "--elf", "missing.elf"}
                                     << "cannot read missing.elf: no such file";
        QTest::newRow("elf a folder")
                << QStringList{"/dev/ttyUSB0", "--elf", files.path()} << "it is not a regular file";
    }

    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const StartupRequest request = parseCommandLine(QStringList{"tracewell"} + arguments);
        QVERIFY(request.exitNow);
        // Bad arguments end with 2, while a missing display ends with 1, as the table for the
        // whole program shows; a script can tell the two apart.
        QCOMPARE(request.exitCode, 2);
        QVERIFY(!request.openLink);
        QVERIFY2(request.message.startsWith(QStringLiteral("tracewell: ")),
                 qPrintable(request.message));
        QVERIFY2(request.message.contains(reason), qPrintable(request.message));
        // Exactly one newline, and the next check puts it at the end: the message is a single
        // complete line that can be printed as it is.
        QCOMPARE(request.message.count(QLatin1Char('\n')), 1);
        QVERIFY(request.message.endsWith(QLatin1Char('\n')));
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << "--help"
                              << "[DEVICE | HOST:PORT]";
        // The spaces are part of the expected text, so this row also fixes the column in which the
        // descriptions start.
        QTest::newRow("help short") << "-h"
                                    << "-b, --baud N            baud rate of a serial port "
                                       "(default: 115200)";
        // The version macro is a string literal, and the compiler joins it with the text on both
        // sides into one string.
        QTest::newRow("version") << "--version"
                                 << "tracewell " TRACEWELL_VERSION "\n";
        QTest::newRow("version wins over a link") << "-v"
                                                  << "tracewell " TRACEWELL_VERSION "\n";
    }

    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        // Every row also passes a device, so each one shows that these options win over a link and
        // that nothing is opened.
        const StartupRequest request
                = parseCommandLine({"tracewell", QStringLiteral("/dev/ttyUSB0"), option});
        QVERIFY(request.exitNow);
        QCOMPARE(request.exitCode, 0);
        QVERIFY(!request.openLink);
        // Tells the rows apart by the letter v, which is in --version and -v but not in --help or
        // -h. The version text is compared whole; the help is long, so only a part of it is
        // searched for.
        if (option.contains(QLatin1String("v")))
            QCOMPARE(request.message, expected);
        else
            QVERIFY2(request.message.contains(expected), qPrintable(request.message));
    }

    // Every option is in the help text with its short form and, where it has one, its default.
    void helpNamesEveryOption_data()
    {
        QTest::addColumn<QString>("line");
        // Each text is both the row's name and its value, so a failing row names the missing line
        // directly. The spaces inside a text must match the help's columns.
        for (const char *text : {"-b, --baud N",
                                 "(default: 115200)",
                                 "-d, --databits 5|6|7|8  data bits (default: 8)",
                                 "-p, --parity none|odd|even|mark|space",
                                 "parity (default: none)",
                                 "-s, --stopbits 1|2      stop bits (default: 1)",
                                 "-f, --flow none|hard|soft",
                                 "-l, --log FILE",
                                 "-n, --no-reconnect",
                                 "--replay FILE",
                                 "--elf FILE",
                                 "-L, --list",
                                 "-h, --help",
                                 "-v, --version",
                                 "  or:  tracewell [OPTION]... LINK LINK [LINK [LINK]]",
                                 "NAME=DEVICE, NAME=HOST:PORT"})
            QTest::newRow(text) << QString::fromUtf8(text);
    }

    void helpNamesEveryOption()
    {
        QFETCH(QString, line);
        // Prints the whole help on failure, so the line that changed can be found at once.
        QVERIFY2(commandLineHelp().contains(line), qPrintable(commandLineHelp()));
    }

    // Qt's own options must be taken out before ours are parsed, though both can start with a
    // single dash. Each list is expected in its original order.
    void qtArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("qt");
        QTest::addColumn<QString>("platform");
        QTest::newRow("none") << QStringList{"/dev/ttyS0", "-b", "9600"}
                              << QStringList{"/dev/ttyS0", "-b", "9600"} << QStringList{} << "";
        // The -s is our option for stop bits and must not be taken for the start of -style. Qt's
        // options are recognised with a separate value and with '='.
        QTest::newRow("platform and style around ours")
                << QStringList{"-platform", "offscreen", "-s", "2", "/dev/ttyS0", "-style=fusion"}
                << QStringList{"-s", "2", "/dev/ttyS0"}
                << QStringList{"-platform", "offscreen", "-style=fusion"} << "offscreen";
        // The -reverse option takes no value, so the -d after it must stay with our arguments and
        // not be swallowed.
        QTest::newRow("double dash and a flag")
                << QStringList{"--platform=minimal", "-reverse", "-d", "7"}
                << QStringList{"-d", "7"} << QStringList{"--platform=minimal", "-reverse"}
                << "minimal";
        // Only a whole name matches: -display takes :3 along, and -d 5 remains ours. The platform
        // stays empty because none was named.
        QTest::newRow("display of X11 is Qt's, -d is ours")
                << QStringList{"-display", ":3", "-d", "5"} << QStringList{"-d", "5"}
                << QStringList{"-display", ":3"} << "";
        QTest::newRow("after --, everything is ours")
                << QStringList{"--", "-style"} << QStringList{"--", "-style"} << QStringList{}
                << "";
    }

    void qtArguments()
    {
        QFETCH(QStringList, arguments);
        const SplitArguments split = splitQtArguments(QStringList{"tracewell"} + arguments);
        // Leaves out the program name, which both lists must carry in front; the last two checks
        // make sure of that.
        QTEST(split.own.mid(1), "own");
        QTEST(split.qt.mid(1), "qt");
        QTEST(split.platform, "platform");
        QCOMPARE(split.own.value(0), QStringLiteral("tracewell"));
        QCOMPARE(split.qt.value(0), QStringLiteral("tracewell"));
    }

    void display_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("missing"); // the variable named in the message; empty: fine
        QTest::newRow("nothing") << "" << QStringList{} << "DISPLAY";
        QTest::newRow("x11") << "" << QStringList{"DISPLAY=:0"} << "";
        QTest::newRow("wayland") << "" << QStringList{"WAYLAND_DISPLAY=wayland-0"} << "";
        QTest::newRow("offscreen from the environment")
                << "" << QStringList{"QT_QPA_PLATFORM=offscreen"} << "";
        QTest::newRow("offscreen as an argument") << "offscreen" << QStringList{} << "";
        // The platform asked for decides which variable counts: xcb needs DISPLAY, so a Wayland
        // display does not help.
        QTest::newRow("xcb asked for, no DISPLAY")
                << "" << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=w"} << "DISPLAY";
        QTest::newRow("wayland asked for, only X11")
                << "wayland" << QStringList{"DISPLAY=:0"} << "WAYLAND_DISPLAY";
        // Offscreen would need no display, but the argument asks for xcb, and so DISPLAY is
        // missed.
        QTest::newRow("argument wins over the environment")
                << "xcb" << QStringList{"QT_QPA_PLATFORM=offscreen"} << "DISPLAY";
        // Qt tries the platforms of such a list in turn. Wayland has no display here, but xcb has
        // one, so nothing is missing.
        QTest::newRow("list: one that can start is enough")
                << "" << QStringList{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:1"} << "";
        // When no entry can start, the message names the variables in the order of the list,
        // joined by "or".
        QTest::newRow("list: none can start")
                << "" << QStringList{"QT_QPA_PLATFORM=wayland;xcb"} << "WAYLAND_DISPLAY or DISPLAY";
    }

    void display()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, environment);
        QFETCH(QString, missing);
        // Starts empty and not from the system, so a row gives the same result on a desktop and on
        // a machine without a display.
        QProcessEnvironment given;
        for (const QString &pair : std::as_const(environment))
            given.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        // The answer is the complete message, or an empty string when the platform can start.
        const QString message = missingDisplay(platform, given);
        if (missing.isEmpty()) {
            QCOMPARE(message, QString());
        } else {
            QCOMPARE(message,
                     QStringLiteral("tracewell: no display (%1 is not set); run it on a desktop or "
                                    "under xvfb-run")
                             .arg(missing));
        }
    }

    // --list offers what the connect dialog offers, in its order, each as a path to open. Other
    // programs (other tests among them) open and close pseudo-terminals all the time, so a
    // difference may be a pty that came or went between the reads: the reads are taken again,
    // and the lists must agree while the ports hold still.
    void listMatchesTheConnectDialog()
    {
        // A line is the path, then two spaces and a description, if there is one; the part before
        // the first double space is the path. A line without a double space is kept whole.
        const auto pathsOf = [](const QStringList &lines) {
            QStringList paths;
            for (const QString &line : lines)
                paths.append(line.section(QStringLiteral("  "), 0, 0));
            return paths;
        };
        QStringList listed;
        QStringList offered;
        // At most 50 attempts with 20 ms between them, so about a second of waiting before a
        // lasting difference is reported.
        for (int attempt = 0; attempt < 50; ++attempt) {
            listed = pathsOf(serialPortList());
            // A new dialog for each attempt, so its list is as recent as the one just read.
            ConnectDialog dialog(nullptr);
            // Takes the first combo box found in the dialog, so this must remain the one that
            // holds the ports.
            auto *combo = dialog.findChild<QComboBox *>();
            QVERIFY(combo);
            offered.clear();
            for (int i = 0; i < combo->count(); ++i) {
                // The port name is in the item's data and not in its text. Entries without data
                // are no ports and are skipped; a bare name gets /dev/ in front to match the
                // printed paths.
                const QString name = combo->itemData(i).toString();
                if (!name.isEmpty())
                    offered.append(name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name);
            }
            // Compares the order too, not only which ports are there.
            if (listed == offered)
                return;
            QTest::qWait(20);
        }
        // Reached only when no attempt agreed; the last two lists are then shown as the failure.
        QCOMPARE(listed, offered);
    }

    // The serial settings of the command line are the port's: the pseudo-terminal's line
    // settings, read back from the kernel, are what was asked for. (A pseudo-terminal keeps
    // eight data bits without parity whatever it is told, so those two are not seen here.)
    void serialSettingsReachThePort_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("twoStopBits");
        QTest::addColumn<bool>("rtsCts");
        QTest::addColumn<bool>("xonXoff");
        // The speed is compared as the B constant from termios, not as a plain number; the column
        // is uint because QTEST needs the same type on both sides.
        QTest::addColumn<uint>("speed");
        QTest::newRow("defaults") << QStringList{} << false << false << false << uint(B115200);
        QTest::newRow("7E2, RTS/CTS, 9600")
                << QStringList{"-d", "7", "-p", "even", "-s", "2", "-f", "hard", "-b", "9600"}
                << true << true << false << uint(B9600);
        QTest::newRow("XON/XOFF, 921600") << QStringList{"--flow=soft", "--baud", "921600"} << false
                                          << false << true << uint(B921600);
    }

    void serialSettingsReachThePort()
    {
        QFETCH(QStringList, options);
        // Declared before the window, so it is destroyed after it: the pseudo-terminal stays open
        // as long as the window may use it.
        PtyPair pty;
        QVERIFY(pty.isValid());
        const StartupRequest request
                = parseCommandLine(QStringList{"tracewell", pty.slavePath()} + options);
        QVERIFY2(request.openLink, qPrintable(request.message));
        MainWindow window;
        window.openLink(request.connection);
        QLabel *status = window.statusBar()->findChild<QLabel *>(QStringLiteral("statusLabel"));
        QVERIFY(status);
        // The link is opened and shown as connected some time after the call, so the settings are
        // read only once the label says so. Reading earlier could see the terminal's old settings.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("● Connected"), testWaitMs);

        // Line settings belong to the terminal and not to one open descriptor, so a second one
        // sees what the window has set. O_NOCTTY keeps it from becoming the test's controlling
        // terminal, and O_NONBLOCK keeps the call from waiting for a carrier.
        const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios line{};
        // The result is kept and checked after the descriptor is closed, because a failing check
        // returns at once and would leave it open.
        const int got = ::tcgetattr(fd, &line);
        ::close(fd);
        QCOMPARE(got, 0);
        QTEST(bool(line.c_cflag & CSTOPB), "twoStopBits");
        QTEST(bool(line.c_cflag & CRTSCTS), "rtsCts");
        // Software flow control works in both directions, so both flags must be set: IXON for
        // output, IXOFF for input.
        QTEST(bool((line.c_iflag & IXON) && (line.c_iflag & IXOFF)), "xonXoff");
        QTEST(uint(cfgetospeed(&line)), "speed");
    }

    // The program itself, where no display can be reached: every argument is judged before Qt
    // looks for one, and the missing display is one line, not an abort.
    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display"); // DISPLAY for the run, empty: unset
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // standard output starts with this
        QTest::addColumn<QString>("err"); // the one line on standard error contains this

        QTest::newRow("unknown option") << QStringList{"--bogus"} << "" << 2 << ""
                                        << "tracewell: Unknown option 'bogus'";
        QTest::newRow("bad baud") << QStringList{"--baud", "abc", "/dev/null"} << "" << 2 << ""
                                  << "tracewell: 'abc' is not a baud rate";
        QTest::newRow("bad data bits") << QStringList{"-d", "4", "/dev/null"} << "" << 2 << ""
                                       << "'4' is not a number of data bits";
        QTest::newRow("missing value") << QStringList{"/dev/null", "-p"} << "" << 2 << ""
                                       << "Missing value after '-p'";
        QTest::newRow("log folder missing")
                << QStringList{"--log", "/nonexistent/x.log", "/dev/null"} << "" << 2 << ""
                << "tracewell: cannot write the session log /nonexistent/x.log";
        QTest::newRow("replay missing") << QStringList{"--replay", "missing"} << "" << 2 << ""
                                        << "tracewell: cannot replay missing: no such file";
        // Offscreen could start without a display, so the exit code 2 shows that our arguments are
        // still judged when Qt's are among them.
        QTest::newRow("bad argument beside a Qt option")
                << QStringList{"-platform", "offscreen", "--bogus"} << "" << 2 << ""
                << "Unknown option 'bogus'";
        // Shared by the rows whose arguments are fine: they pass the parser and stop at the
        // missing display with exit code 1.
        const QString noDisplay = "tracewell: no display (DISPLAY is not set); run it on a "
                                  "desktop or under xvfb-run";
        QTest::newRow("no arguments") << QStringList{} << "" << 1 << "" << noDisplay;
        // /dev/null exists on every such machine, and the run ends before the device is opened.
        QTest::newRow("good link")
                << QStringList{"-b", "9600", "/dev/null"} << "" << 1 << "" << noDisplay;
        QTest::newRow("four good links")
                << QStringList{"/dev/null", "b=127.0.0.1:1", "c=127.0.0.1:2", "127.0.0.1:3"} << ""
                << 1 << "" << noDisplay;
        // Even short texts such as 1:1 count as links, host 1 with port 1. There are five, so the
        // run ends with 2 before the display is looked at.
        QTest::newRow("five links")
                << QStringList{"/dev/null", "1:1", "1:2", "1:3", "1:4"} << "" << 2 << ""
                << "tracewell: at most 4 links at once, not 5";
        QTest::newRow("xcb asked for")
                << QStringList{"-platform", "xcb"} << "" << 1 << "" << noDisplay;
        // The variable is set, so the check for a missing display passes and the failure comes
        // when the connection is tried. No X server may run as display 4711.
        QTest::newRow("display that does not answer")
                << QStringList{} << ":4711" << 1 << ""
                << "tracewell: no window could be shown (could not connect to display :4711)";
        QTest::newRow("help") << QStringList{"--help"} << "" << 0
                              << "Usage: tracewell [OPTION]... [DEVICE | HOST:PORT]\n"
                              << "";
        QTest::newRow("version") << QStringList{"-v"} << "" << 0
                                 << "tracewell " TRACEWELL_VERSION "\n"
                                 << "";
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // A new configuration folder for each row, so no run sees settings left by another. It is
        // declared before the process and so outlives it.
        QTemporaryDir config;
        QProcessEnvironment environment = withoutDisplay(config.path());
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TRACEWELL_PATH), arguments);
        // If the program opened a window by mistake, it would not end by itself; the limit of 30
        // seconds turns that into a failure, and the QProcess kills the child when destroyed.
        QVERIFY(program.waitForFinished(30000));
        const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
        // Comes before the exit code, which means something only after a normal end. An abort
        // inside Qt would show up here as a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        QVERIFY2(out.isEmpty() || stdOut.startsWith(out), qPrintable(stdOut));
        // An empty text in the table means that nothing at all may be written to standard error,
        // not that the output is ignored.
        if (err.isEmpty()) {
            QCOMPARE(stdErr, QString());
        } else {
            QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
            // One complete line, with standard output left empty, so a script that reads the
            // output never takes an error for a result.
            QCOMPARE(stdErr.count(u'\n'), 1);
            QVERIFY(stdErr.endsWith(u'\n'));
            QVERIFY(stdOut.isEmpty());
        }
    }

    // --list needs no display: the same lines as the function, on standard output.
    // The program's -L prints the list, with no display needed. Pseudo-terminals may come and go
    // while it runs (see above): it is run again until the list holds still.
    void programList()
    {
        QTemporaryDir config;
        QString listed;
        QString expected;
        // Each attempt runs the program again, at most 20 times. Exit status, exit code and
        // standard error must be right in every run; only a difference between the lists is tried
        // again.
        for (int attempt = 0; attempt < 20; ++attempt) {
            QProcess program;
            program.setProcessEnvironment(withoutDisplay(config.path()));
            program.start(QStringLiteral(TRACEWELL_PATH), {QStringLiteral("-L")});
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
            QCOMPARE(program.readAllStandardError(), QByteArray());
            // Read after the child has ended, so a port may have changed in between; this is the
            // difference the repetition allows for.
            const QStringList ports = serialPortList();
            // Each port ends with a newline, so two ports a and b give "a\nb\n". Without ports
            // nothing is printed, not even an empty line.
            expected = ports.isEmpty() ? QString() : ports.join(u'\n') + u'\n';
            listed = QString::fromLocal8Bit(program.readAllStandardOutput());
            if (listed == expected)
                return;
            QTest::qWait(20);
        }
        QCOMPARE(listed, expected);
    }
};

// Creates a QApplication and not a plain core application, because Qt Widgets is included; the
// windows and dialogs above need it. The moc output is included after the class, since a Q_OBJECT
// class defined in a source file needs its generated code there.
QTEST_MAIN(CommandLineTest)
#include "tst_commandline.moc"
