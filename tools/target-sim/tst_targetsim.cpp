/*
 * Runs the demo target as a child process and judges it from outside: by the bytes it serves over
 * TCP or a pseudo-terminal, its standard streams and its exit codes. TargetProcess starts the
 * program and learns the port or terminal path from what it prints, so a test must construct it
 * before connecting. For finite streams, session() covers start, connect and read to the end, and
 * lines() then splits the result. Tests that talk back keep their own TargetProcess and socket and
 * read with readUntil(). Each test starts its own processes, so no state passes between tests.
 */
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The demo target as a running process, started with the given options.
class TargetProcess
{
public:
    // Blocks until the target has said where it serves, has exited, or 5 s have passed. It reports
    // no failure itself: port stays 0 or ptyPath stays empty, and the test notices when it checks
    // them or fails to connect.
    explicit TargetProcess(const QStringList &arguments)
    {
        process.start(QStringLiteral(TARGET_SIM_PATH), arguments);
        if (!process.waitForStarted(5000))
            return;
        // The pseudo-terminal's path comes on stdout, the line saying where it serves on stderr.
        const bool wantPath = arguments.contains(QStringLiteral("--pty"));
        QByteArray out;
        QDeadlineTimer deadline(5000);
        while (!(banner.contains('\n') && (!wantPath || out.contains('\n')))
               && !deadline.hasExpired() && process.state() == QProcess::Running) {
            // This wait only reports data on the current read channel, standard output by default.
            // Keeping it to 100 ms lets the loop pick up a banner that arrives on standard error
            // alone.
            process.waitForReadyRead(100);
            banner += process.readAllStandardError();
            out += process.readAllStandardOutput();
        }
        // With --port 0 the system picks the port, so the banner is the only place to learn it.
        const QRegularExpression where(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
        const auto match = where.match(QString::fromLocal8Bit(banner));
        if (match.hasMatch())
            port = match.captured(1).toUShort();
        ptyPath = QString::fromLocal8Bit(out).trimmed();
    }

    ~TargetProcess()
    {
        // Targets started without --count don't end by themselves. Waiting after the kill reaps
        // the child, so its port or terminal is released before the next test starts.
        process.kill();
        process.waitForFinished(5000);
    }

    QProcess process;
    QByteArray banner;
    // 0 means that no TCP address was announced.
    quint16 port = 0;
    QString ptyPath;
};

// Reads from a connected socket until the peer closes it or the time is up.
static QByteArray readUntilClosed(QTcpSocket &socket, int timeoutMs = 20000)
{
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    // Short waits let the loop recheck both conditions. Running out of time returns what has come
    // so far, without an error, so callers must check the amount, as the line counts do.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // Picks up bytes still buffered when the socket had already left the connected state before
    // the loop could run.
    return data + socket.readAll();
}

// Returns everything read up to the needle plus whatever came in the same read. Those bytes are
// taken off the socket, so a second call sees only later output. On timeout the result lacks the
// needle, and the caller has to check for it.
static QByteArray readUntil(QTcpSocket &socket, const QByteArray &needle, int timeoutMs = 5000)
{
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    while (!data.contains(needle) && !deadline.hasExpired()) {
        socket.waitForReadyRead(50);
        data += socket.readAll();
    }
    return data;
}

// Returns the complete output of one connection, or nothing if connecting fails. Callers pass
// --count, which makes the stream finite; without an end, reading would go on until the timeout of
// readUntilClosed().
static QByteArray session(const QStringList &arguments)
{
    TargetProcess target(arguments);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), target.port);
    if (!socket.waitForConnected(5000))
        return {};
    return readUntilClosed(socket);
}

// Splits at LF and drops one CR before it, so both line endings give the same text: "a\r\nb\n"
// splits into "a\r", "b" and "", and becomes "a", "b". The empty piece after the final LF is not a
// line, but an unfinished last line is kept and counted.
static QByteArrayList lines(const QByteArray &data)
{
    QByteArrayList result = data.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    for (QByteArray &line : result) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

// The demo target as the test suites and benchmarks use it: a peer over TCP and a pty.
class TestTargetSim : public QObject
{
    Q_OBJECT

private slots:
    void realisticSessionCarriesWhatTheMonitorParses();
    // Qt Test calls the slot with the _data suffix first and then runs the test of the same name
    // once per row.
    void seedGivesTheSameStream_data();
    void seedGivesTheSameStream();
    void floodLinesAreNumberedInOrder();
    void receivedLinesComeBackEscaped_data();
    void receivedLinesComeBackEscaped();
    void nextClientGetsANewSession();
    void restartBootsAgain();
    void pseudoTerminalServesAndAnswers();
    void options_data();
    void options();
    void portInUse();
};

void TestTargetSim::realisticSessionCarriesWhatTheMonitorParses()
{
    const QByteArray data
            = session({"--port", "0", "--rate", "0", "--count", "1300", "--seed", "9"});
    const QByteArrayList received = lines(data);
    QCOMPARE(received.size(), 1300);
    // Only the boot clears the views: a minute of output stays in the monitor.
    QCOMPARE(received.first(), QByteArray("[TRACEWELLCLEAR]"));
    QCOMPARE(data.count("[TRACEWELLCLEAR]"), 1);
    QVERIFY(!data.contains("\x1b[2J"));
    QVERIFY(data.contains("\r\n"));
    // Every CRLF also counts as an LF, so a larger LF count proves that some lines end in a bare
    // LF: the session must mix both endings.
    QVERIFY(data.count('\n') > data.count("\r\n"));
    QVERIFY(data.contains("\x1b[1;36m"));
    const QString decoded = QString::fromUtf8(data);
    for (const QChar c : QString::fromUtf8("äöüß€µ°"))
        QVERIFY2(decoded.contains(c), qPrintable(QString(c)));
    // Invalid UTF-8 decodes to replacement characters, which encode to other bytes, so an exact
    // round trip proves that the stream is valid.
    QCOMPARE(decoded.toUtf8(), data);

    // Not anchored, so a tag is found behind a colour sequence too. The sequence itself can't
    // match, because a digit follows its bracket. Tags match in either case, hence the toUpper()
    // below.
    const QRegularExpression tag(QStringLiteral("\\[([A-Z][A-Z0-9_-]*)\\](.*)"),
                                 QRegularExpression::CaseInsensitiveOption);
    // Matches a row such as "1500,41.25,3.300,0.1200". The header starts with # and therefore
    // counts as a plain line.
    const QRegularExpression csvRow(QStringLiteral("^\\d+,\\d+\\.\\d{2},\\d\\.\\d{3},0\\.\\d{4}$"));
    QSet<QString> tags;
    QSet<int> kickstartLengths;
    int csvRows = 0;
    int plainLines = 0;
    for (const QByteArray &line : received) {
        const QString text = QString::fromUtf8(line);
        QVERIFY2(!text.isEmpty(), "the target sends no empty lines");
        const auto match = tag.match(text);
        if (match.hasMatch()) {
            const QString name = match.captured(1).toUpper();
            tags.insert(name);
            if (name == "KICKSTART") {
                QVERIFY(match.captured(2).trimmed().startsWith("Devs="));
                // Counts the fields: two semicolons make 3. The check after the loop wants at
                // least two different counts, so that lists of varying length are covered.
                kickstartLengths.insert(match.captured(2).count(';') + 1);
            }
            if (name == "SCREENSHOT")
                QVERIFY(match.captured(2).trimmed().endsWith(".png"));
        } else if (csvRow.match(text).hasMatch()) {
            ++csvRows;
        } else {
            ++plainLines;
        }
    }
    for (const char *expected :
         {"TRACEWELLCLEAR", "WDG", "VIDEO", "KICKSTART", "SCREENSHOT", "TEMP", "PWR"})
        QVERIFY2(tags.contains(expected), expected);
    QVERIFY(kickstartLengths.size() > 1);
    QVERIFY(received.contains("#time_ms,temperature,voltage,current"));
    QVERIFY(csvRows > 50);
    QVERIFY(plainLines > 50);
}

void TestTargetSim::seedGivesTheSameStream_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("realistic") << "realistic";
    QTest::newRow("flood") << "flood";
}

void TestTargetSim::seedGivesTheSameStream()
{
    QFETCH(QString, profile);
    const QStringList common{"--port", "0", "--rate", "0", "--count", "3000", "--profile", profile};
    const QByteArray first = session(common + QStringList{"--seed", "42"});
    const QByteArray second = session(common + QStringList{"--seed", "42"});
    const QByteArray other = session(common + QStringList{"--seed", "43"});
    // Checked first, so that two failed, empty sessions can't pass as equal streams.
    QCOMPARE(lines(first).size(), 3000);
    QVERIFY(first == second);
    QVERIFY(first != other);
}

void TestTargetSim::floodLinesAreNumberedInOrder()
{
    constexpr int count = 300000;
    const QByteArray data
            = session({"--port", "0", "--profile", "flood", "--count", QString::number(count)});
    const QByteArrayList received = lines(data);
    QCOMPARE(received.size(), count);
    int tagLines = 0;
    int csvRows = 0;
    for (int i = 0; i < received.size(); ++i) {
        const QByteArray &line = received.at(i);
        bool ok = false;
        if (line.left(10).toLongLong(&ok) != i || !ok)
            QFAIL(qPrintable(QStringLiteral("line %1 is numbered %2").arg(i).arg(line.left(10))));
        tagLines += line.contains("] ");
        // Index 10 is the first character behind the sequence number; a comma there marks a CSV
        // line.
        csvRows += line.at(10) == ',';
    }
    // Includes the line endings. For 300000 lines the total must lie between 12 and 18 million
    // bytes.
    const double average = double(data.size()) / count;
    QVERIFY2(average > 40 && average < 60, qPrintable(QString::number(average)));
    QVERIFY(tagLines > count / 10);
    QVERIFY(csvRows > count / 10);
}

void TestTargetSim::receivedLinesComeBackEscaped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("crlf") << QByteArray("ping\r\n") << QByteArray("[RX] ping");
    QTest::newRow("lf only") << QByteArray("status?\n") << QByteArray("[RX] status?");
    QTest::newRow("cr only") << QByteArray("reset\r") << QByteArray("[RX] reset");
    // Tab is escaped like other control bytes, as \x09, and the hex digits are upper case.
    QTest::newRow("control bytes")
            << QByteArray("a\x01\tb\x7f\n") << QByteArray("[RX] a\\x01\\x09b\\x7F");
    QTest::newRow("utf-8 kept") << QByteArray("grüße 5 €\n") << QByteArray("[RX] grüße 5 €");
    // 0xC3 opens a two-byte sequence, but "(" can't continue it. Only the stray byte is escaped,
    // and the "(" stays.
    QTest::newRow("invalid utf-8") << QByteArray("x\xff\xc3(\n") << QByteArray("[RX] x\\xFF\\xC3(");
}

void TestTargetSim::receivedLinesComeBackEscaped()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    TargetProcess target({"--port", "0", "--rate", "50"});
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), target.port);
    QVERIFY(socket.waitForConnected(5000));
    // Sent in two pieces: the target must join them into one line.
    socket.write(sent.left(2));
    // Flushing and then pausing makes it likely that the target reads the pieces separately, for
    // example "pi" and "ng\r\n". Without this, both could leave as one write and joining would go
    // untested.
    socket.flush();
    QTest::qWait(50);
    socket.write(sent.mid(2));
    const QByteArray data = readUntil(socket, "[RX]");
    // The generated stream goes on around the answer, so cut to the tag before comparing. The
    // answer ends in CRLF whichever ending was sent.
    const QByteArray reply = data.mid(data.indexOf("[RX]"));
    QVERIFY2(reply.startsWith(answer + "\r\n"), reply.left(80).constData());
}

void TestTargetSim::nextClientGetsANewSession()
{
    TargetProcess target({"--port", "0", "--rate", "200", "--seed", "5"});
    QByteArray firstSession;
    for (int client = 0; client < 2; ++client) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), target.port);
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray data = readUntil(socket, "#time_ms");
        QVERIFY2(data.startsWith("[TRACEWELLCLEAR]\r\n"), data.left(40).constData());
        // The seed is fixed, so a session that really starts afresh opens with the same bytes as
        // the first.
        if (client == 0)
            firstSession = data;
        else
            QCOMPARE(data.left(200), firstSession.left(200));
        socket.disconnectFromHost();
    }
    QCOMPARE(target.process.state(), QProcess::Running);
}

void TestTargetSim::restartBootsAgain()
{
    TargetProcess target({"--port", "0", "--rate", "200", "--seed", "5"});
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), target.port);
    QVERIFY(socket.waitForConnected(5000));
    // Takes the first boot off the socket, so the next wait for the same text can only be met by a
    // second boot.
    const QByteArray boot = readUntil(socket, "System bereit.");
    QCOMPARE(boot.count("[TRACEWELLCLEAR]"), 1);
    socket.write("restart\r\n");
    const QByteArray after = readUntil(socket, "System bereit.");
    const qsizetype answer = after.indexOf("[RX] restart\r\n");
    QVERIFY2(answer >= 0, after.left(200).constData());
    // The banner follows the answer, starting with the clear.
    QVERIFY2(after.mid(answer).contains("[RX] restart\r\n[TRACEWELLCLEAR]\r\n#time_ms"),
             after.mid(answer, 80).constData());
}

// Rows expect exit code 0 for help and version and 2 for wrong usage; portInUse() covers 1, for a
// failure to serve.
void TestTargetSim::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // standard output contains this
    QTest::addColumn<QByteArray>("err"); // the one line on standard error contains this

    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QByteArray("tracewell-demo-target " TRACEWELL_VERSION "\n")
                             << QByteArray();
    QTest::newRow("help names the default port")
            << QStringList{"-h"} << 0 << QByteArray("(default: 1234)") << QByteArray();
    QTest::newRow("help names every option")
            << QStringList{"--help"} << 0 << QByteArray("--listen-once") << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray()
                                    << QByteArray("tracewell-demo-target: Unknown option 'bogus'");
    QTest::newRow("missing value") << QStringList{"--rate"} << 2 << QByteArray()
                                   << QByteArray("Missing value after '--rate'");
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << 2 << QByteArray()
                                  << QByteArray(
                                             "--port wants a number from 0 to 65535, not '70000'");
    QTest::newRow("rate not a number") << QStringList{"--rate", "fast"} << 2 << QByteArray()
                                       << QByteArray("--rate wants a number");
    QTest::newRow("negative count") << QStringList{"--count", "-1"} << 2 << QByteArray()
                                    << QByteArray("--count wants a number");
    QTest::newRow("bad seed") << QStringList{"--seed", "x"} << 2 << QByteArray()
                              << QByteArray("--seed wants a number");
    QTest::newRow("unknown profile") << QStringList{"--profile", "fast"} << 2 << QByteArray()
                                     << QByteArray("--profile is realistic or flood, not 'fast'");
    QTest::newRow("pty and port") << QStringList{"--pty", "--port", "0"} << 2 << QByteArray()
                                  << QByteArray("pick one");
    QTest::newRow("stray argument")
            << QStringList{"1234"} << 2 << QByteArray() << QByteArray("takes no arguments");
}

void TestTargetSim::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcess process;
    process.start(QStringLiteral(TARGET_SIM_PATH), arguments);
    // Also catches a bad option that is accepted: the target would start serving and not finish in
    // time.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray stdOut = process.readAllStandardOutput();
    const QByteArray stdErr = process.readAllStandardError();
    QVERIFY2(stdOut.contains(out), stdOut.constData());
    // Every array contains an empty one, so contains() would prove nothing here; an empty err
    // demands silence instead. An empty out leaves standard output unchecked.
    if (err.isEmpty()) {
        QCOMPARE(stdErr, QByteArray());
    } else {
        QVERIFY2(stdErr.contains(err), stdErr.constData());
        QCOMPARE(stdErr.count('\n'), 1);
    }
}

// A port that is taken is reported under the program's name, with the port, and exit status 1.
void TestTargetSim::portInUse()
{
    TargetProcess holder({"--port", "0"});
    // With port 0 the second process would be given a free port and serve instead of failing.
    QVERIFY(holder.port != 0);
    QProcess process;
    process.start(QStringLiteral(TARGET_SIM_PATH), {"--port", QString::number(holder.port)});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QByteArray stdErr = process.readAllStandardError();
    // The system's own reason follows the last colon and is left out of the comparison.
    QVERIFY2(stdErr.startsWith("tracewell-demo-target: cannot serve: TCP 127.0.0.1:"
                               + QByteArray::number(holder.port) + ": "),
             stdErr.constData());
}

void TestTargetSim::pseudoTerminalServesAndAnswers()
{
    TargetProcess target({"--pty", "--rate", "200"});
    QVERIFY2(target.ptyPath.startsWith("/dev/"), target.banner.constData());
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps read() from hanging past the deadline.
    const int fd = ::open(target.ptyPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios raw{};
    ::tcgetattr(fd, &raw);
    // Without raw mode the terminal would echo the target's output back to it as input, hold input
    // back until a line is complete and translate CR to LF, which would spoil the checks on line
    // endings.
    cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);

    // The counterpart of readUntil() for a descriptor: poll() waits at most 50 ms at a time so
    // that the deadline is rechecked, and a read that yields nothing is simply tried again.
    const auto readFor = [fd](const QByteArray &needle) {
        QByteArray data;
        QDeadlineTimer deadline(5000);
        while (!data.contains(needle) && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    data.append(buffer, n);
            }
        }
        return data;
    };
    const QByteArray boot = readFor("#time_ms");
    // Either line ending: without --seed the stream, and so each line's ending, is random.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[TRACEWELLCLEAR\\]\r?\n"))
                     .match(QString::fromLatin1(boot))
                     .hasMatch(),
             boot.left(40).toHex(' ').constData());
    // strlen() counts bytes, not characters: the ü takes two, which makes 11 in all.
    QVERIFY(::write(fd, "über pty\r\n", strlen("über pty\r\n")) > 0);
    const QByteArray data = readFor("[RX]");
    QVERIFY2(data.mid(data.indexOf("[RX]")).startsWith("[RX] über pty\r\n"),
             data.right(80).constData());
    ::close(fd);
}

// Provides a QCoreApplication, which is enough for processes and sockets, so the tests run without
// a display.
QTEST_GUILESS_MAIN(TestTargetSim)
#include "tst_targetsim.moc"
