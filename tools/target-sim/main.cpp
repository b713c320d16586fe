#include "simtarget.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <limits>

namespace {

bool parseNumber(const QCommandLineParser &parser, const QString &name, qint64 max, qint64 *value)
{
    bool ok = false;
    const qint64 number = parser.value(name).toLongLong(&ok);
    if (!ok || number < 0 || number > max) {
        std::fprintf(stderr,
                     "target-sim: --%s wants a number from 0 to %lld\n",
                     qPrintable(name),
                     static_cast<long long>(max));
        return false;
    }
    *value = number;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("target-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Behaves like firmware on a UART: prints a boot banner, tag lines, CSV rows and log "
            "lines over TCP on 127.0.0.1 or over a pseudo-terminal, and answers every received "
            "line with \"[RX] <text>\". Every client starts a session of its own."));
    parser.addHelpOption();
    parser.addOptions({
            {"port", "TCP port on 127.0.0.1 (0 picks a free one).", "N", "1234"},
            {"pty", "Create a pseudo-terminal, print its path on stdout and serve there."},
            {"rate",
             "Lines per second; 0 writes as fast as the client takes them (default 20, flood: 0).",
             "N"},
            {"count", "Lines per session, then the session ends (0 = endless).", "N", "0"},
            {"seed", "Seed for a reproducible stream (default: random).", "N"},
            {"profile",
             "realistic (firmware-like session) or flood (~50-byte lines, each starting with its "
             "10-digit sequence number).",
             "name",
             "realistic"},
            {"exit-after-count", "Exit once a session has sent its --count lines."},
            {"listen-once", "Serve one session, then exit."},
    });
    parser.process(app);

    SimOptions options;
    qint64 number = 0;
    if (!parseNumber(parser, "port", 65535, &number))
        return 2;
    options.port = quint16(number);
    options.pty = parser.isSet("pty");
    const QString profile = parser.value("profile");
    if (profile == "flood") {
        options.profile = StreamGenerator::Profile::Flood;
        options.rate = 0;
    } else if (profile != "realistic") {
        std::fprintf(stderr, "target-sim: --profile is realistic or flood\n");
        return 2;
    }
    if (parser.isSet("rate")) {
        if (!parseNumber(parser, "rate", 10'000'000, &number))
            return 2;
        options.rate = int(number);
    }
    if (!parseNumber(parser, "count", std::numeric_limits<qint64>::max(), &options.count))
        return 2;
    if (parser.isSet("seed")) {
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
        std::fprintf(stderr, "target-sim: cannot serve: %s\n", qPrintable(error));
        return 1;
    }
    if (options.pty) {
        std::printf("%s\n", qPrintable(where.section(' ', 1)));
        std::fflush(stdout);
    }
    const QString pace = options.rate > 0 ? QStringLiteral("%1 lines/s").arg(options.rate)
                                          : QStringLiteral("as fast as the client reads");
    std::fprintf(stderr,
                 "target-sim: serving on %s (%s profile, %s)\n",
                 qPrintable(where),
                 qPrintable(profile),
                 qPrintable(pace));
    return app.exec();
}
