#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr int badArguments = 2;

StartupRequest failure(const QString &reason)
{
    StartupRequest request;
    request.exitNow = true;
    request.exitCode = badArguments;
    request.message = QStringLiteral("tracewell: %1\nTry 'tracewell --help' for more "
                                     "information.\n")
                              .arg(reason);
    return request;
}

// Splits HOST:PORT (an IPv6 host in brackets); false when the text is not of that form.
bool splitHostPort(const QString &target, QString *host, quint16 *port, QString *error)
{
    const int colon = target.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString name = target.left(colon);
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    else if (name.contains(QLatin1Char(':')))
        *error = QStringLiteral("write an IPv6 address in brackets: [%1]:PORT").arg(name);
    bool ok = false;
    const uint number = target.mid(colon + 1).toUInt(&ok);
    if (error->isEmpty() && name.isEmpty())
        *error = QStringLiteral("'%1' names no host before the port").arg(target);
    if (error->isEmpty() && (!ok || number == 0 || number > 65535))
        *error = QStringLiteral("'%1' is not a TCP port (1 to 65535)").arg(target.mid(colon + 1));
    *host = name;
    *port = quint16(number);
    return true;
}

} // namespace

StartupRequest parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Shows a firmware's debug UART as a time-stamped log, a tag monitor "
                           "and a table, beside the picture of an HDMI grabber."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Baud rate of the serial port (default 115200)."),
                                  QStringLiteral("N"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Appends the session to FILE."),
                                 QStringLiteral("FILE"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(baud);
    const QCommandLineOption replay(QStringLiteral("replay"),
                                    QStringLiteral("Plays the session log FILE into the views."),
                                    QStringLiteral("FILE"));
    parser.addOption(log);
    parser.addOption(replay);
    parser.addPositionalArgument(
            QStringLiteral("target"),
            QStringLiteral("Opens this link at start-up: a serial port or pseudo-terminal "
                           "(/dev/ttyUSB0, /dev/pts/3, /tmp/ttyFW) or a TCP target "
                           "(127.0.0.1:1234)."),
            QStringLiteral("[DEVICE | HOST:PORT]"));

    if (!parser.parse(arguments))
        return failure(parser.errorText());

    StartupRequest request;
    if (parser.isSet(help) || parser.isSet(version)) {
        request.exitNow = true;
        request.message = parser.isSet(help) ? parser.helpText()
                                             : QStringLiteral("tracewell %1\n")
                                                       .arg(QCoreApplication::applicationVersion());
        return request;
    }

    if (parser.isSet(replay)) {
        request.replayPath = parser.value(replay).trimmed();
        if (request.replayPath.isEmpty())
            return failure(QStringLiteral("--replay needs a file name"));
        request.replayPath = QFileInfo(request.replayPath).absoluteFilePath();
    }

    const QStringList targets = parser.positionalArguments();
    if (targets.size() > 1)
        return failure(QStringLiteral("one link at a time, not %1").arg(targets.join(u' ')));
    if (targets.isEmpty()) {
        if (parser.isSet(baud) || parser.isSet(log))
            return failure(QStringLiteral("--baud and --log need a DEVICE or HOST:PORT"));
        return request;
    }

    const QString &target = targets.first();
    ConnectionSettings &connection = request.connection;
    QString error;
    if (target.isEmpty()) {
        return failure(QStringLiteral("the link is empty"));
    } else if (target.contains(QLatin1Char('/'))) {
        connection.portName = target;
    } else if (splitHostPort(target, &connection.host, &connection.port, &error)) {
        if (!error.isEmpty())
            return failure(error);
        connection.isNetwork = true;
    } else {
        // A bare port name as the serial port list shows it, ttyUSB0 for /dev/ttyUSB0.
        connection.portName = QStringLiteral("/dev/") + target;
    }

    if (parser.isSet(baud)) {
        if (connection.isNetwork)
            return failure(
                    QStringLiteral("--baud applies to a serial port, not to %1").arg(target));
        bool ok = false;
        const int rate = parser.value(baud).toInt(&ok);
        if (!ok || rate <= 0)
            return failure(QStringLiteral("'%1' is not a baud rate (a positive whole number)")
                                   .arg(parser.value(baud)));
        connection.baudRate = rate;
    }
    if (parser.isSet(log)) {
        connection.logPath = parser.value(log).trimmed();
        if (connection.logPath.isEmpty())
            return failure(QStringLiteral("--log needs a file name"));
        connection.logPath = QFileInfo(connection.logPath).absoluteFilePath();
    }
    request.openLink = true;
    return request;
}
