/*
 * Turns the command line into a SimOptions, hands it to a SimTarget and runs the event loop until
 * the target quits it. The options are checked one after another; the first bad one prints a line
 * on standard error and ends the program with status 2, while a target that cannot start gives
 * status 1. Standard output carries only the help, the version or the path of the pseudo-terminal,
 * so a script can read it; the serving message goes to standard error.
 */
#include "simtarget.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <limits>

namespace {

// Every message names the program as it is installed.
constexpr char programName[] = "tracewell-demo-target";

// Returns the exit status for a usage error, so main can report and leave in one statement;
// parseNumber only wants the message and ignores the status.
int badArgument(const QString &reason)
{
    std::fprintf(
            stderr, "%s: %s (see '%s --help')\n", programName, qPrintable(reason), programName);
    return 2;
}

// Reads an option as a whole number from 0 to max, both included. On failure the message is
// already printed and *value is untouched, so the caller only has to return 2. Empty or
// non-numeric text fails through ok, as does a number too large for 64 bits.
bool parseNumber(const QCommandLineParser &parser, const QString &option, qint64 max, qint64 *value)
{
    bool ok = false;
    const qint64 number = parser.value(option).toLongLong(&ok);
    if (!ok || number < 0 || number > max) {
        badArgument(QStringLiteral("--%1 wants a number from 0 to %2, not '%3'")
                            .arg(option)
                            .arg(max)
                            .arg(parser.value(option)));
        return false;
    }
    *value = number;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(programName));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRACEWELL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Behaves like firmware on a UART: prints a boot banner, tag lines, CSV rows and log "
            "lines over TCP on 127.0.0.1 or over a pseudo-terminal, and answers every received "
            "line with \"[RX] <text>\"; the line \"restart\" boots it again. Every client starts "
            "a session of its own."));
    const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
    const QCommandLineOption version({"v", "version"}, "Shows the version and exits.");
    parser.addOption(help);
    parser.addOption(version);
    parser.addOptions({
            {"port",
             "TCP port on 127.0.0.1; 0 picks a free one, named on standard error (default: 1234).",
             "N",
             "1234"},
            {"pty",
             "Creates a pseudo-terminal instead of listening, prints its path on standard output "
             "and serves there (default: TCP)."},
            {"rate",
             "Lines per second; 0 writes as fast as the client takes them (default: 20, with "
             "--profile flood: 0).",
             "N"},
            {"count",
             "Lines per session, then the session ends; 0 is endless (default: 0).",
             "N",
             "0"},
            {"seed", "Seed for a reproducible stream (default: random).", "N"},
            {"profile",
             "realistic (a firmware-like session) or flood (~50-byte lines, each starting with "
             "its 10-digit sequence number) (default: realistic).",
             "name",
             "realistic"},
            {"exit-after-count", "Exits once a session has sent its --count lines (default: off)."},
            {"listen-once", "Serves one session, then exits (default: off)."},
    });
    // parse only reports a failure and does not exit as process would, so errors, help and version
    // are all handled here.
    if (!parser.parse(QCoreApplication::arguments())) {
        QString reason = parser.errorText();
        // badArgument adds a parenthesis after the reason, so a closing full stop would stand in
        // mid-sentence.
        if (reason.endsWith(u'.'))
            reason.chop(1);
        return badArgument(reason);
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", programName, TRACEWELL_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return badArgument(QStringLiteral("takes no arguments besides its options, not '%1'")
                                   .arg(parser.positionalArguments().join(u' ')));

    SimOptions options;
    qint64 number = 0;
    if (!parseNumber(parser, "port", 65535, &number))
        return 2;
    options.port = quint16(number);
    options.pty = parser.isSet("pty");
    // isSet ignores default values, so --pty alone passes here although the port already holds
    // 1234.
    if (options.pty && parser.isSet("port"))
        return badArgument(QStringLiteral("--pty and --port are two ways to serve; pick one"));
    const QString profile = parser.value("profile");
    if (profile == "flood") {
        options.profile = StreamGenerator::Profile::Flood;
        // Set before --rate is read, so an explicit rate still slows a flood down.
        options.rate = 0;
    } else if (profile != "realistic") {
        return badArgument(
                QStringLiteral("--profile is realistic or flood, not '%1'").arg(profile));
    }
    // This option has no default value; parsing it unset would fail on the empty text.
    if (parser.isSet("rate")) {
        if (!parseNumber(parser, "rate", 10'000'000, &number))
            return 2;
        options.rate = int(number);
    }
    if (!parseNumber(parser, "count", std::numeric_limits<qint64>::max(), &options.count))
        return 2;
    if (parser.isSet("seed")) {
        // The bound is that of the signed type parseNumber reads: a typed seed ends at 2^63 - 1,
        // whereas a random one uses all 64 bits.
        if (!parseNumber(parser, "seed", std::numeric_limits<qint64>::max(), &number))
            return 2;
        options.seed = quint64(number);
    } else {
        options.seed = QRandomGenerator::system()->generate64();
    }
    options.exitAfterCount = parser.isSet("exit-after-count");
    options.listenOnce = parser.isSet("listen-once");

    SimTarget target(options);
    QString where;
    QString error;
    if (!target.start(&where, &error)) {
        std::fprintf(stderr, "%s: cannot serve: %s\n", programName, qPrintable(error));
        return 1;
    }
    if (options.pty) {
        // The text reads like "pseudo-terminal /dev/pts/3"; what follows the first space is the
        // bare path.
        std::printf("%s\n", qPrintable(where.section(' ', 1)));
        // Piped output is fully buffered, so without the flush a waiting reader would not get the
        // path while the event loop runs.
        std::fflush(stdout);
    }
    const QString pace = options.rate > 0 ? QStringLiteral("%1 lines/s").arg(options.rate)
                                          : QStringLiteral("as fast as the client reads");
    std::fprintf(stderr,
                 "%s: serving on %s (%s profile, %s)\n",
                 programName,
                 qPrintable(where),
                 qPrintable(profile),
                 qPrintable(pace));
    return app.exec();
}
