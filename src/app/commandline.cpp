/*
 * Turns the program's arguments into a StartupRequest, or into a message and an exit status,
 * without opening a link or a window. splitQtArguments() first sets Qt's own options apart,
 * because the parser in parseCommandLine() would refuse them as unknown. parseCommandLine() then
 * checks everything it is given and stops at the first problem, which failure() words as one line.
 * The small helpers return an empty string for "no problem", so callers test the text itself.
 * missingDisplay() answers separately whether the chosen Qt platform has a display server to talk
 * to.
 */
#include "commandline.h"

#include "connectdialog.h"
#include "linkset.h"
#include "portlist.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace {

// Also promised under "Exit status" in commandLineHelp(); the two have to change together.
constexpr int badArguments = 2;

// One line on standard error, as every bad argument gets.
StartupRequest failure(QString reason, bool pointToHelp = true)
{
    // Parser messages end in a full stop, which would stand before the hint: "Unknown option 'x'."
    // becomes "Unknown option 'x' (see 'tracewell --help')".
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    StartupRequest request;
    request.exitNow = true;
    request.exitCode = badArguments;
    request.message
            = QStringLiteral("tracewell: %1%2\n")
                      .arg(reason,
                           pointToHelp ? QStringLiteral(" (see 'tracewell --help')") : QString());
    return request;
}

// Splits HOST:PORT (an IPv6 host in brackets); false when the text is not of that form.
bool splitHostPort(const QString &target, QString *host, quint16 *port, QString *error)
{
    // The last colon separates the port, so "[::1]:1234" splits into "[::1]" and "1234". An
    // unbracketed "::1:1234" leaves "::1" as the name, whose remaining colons give it away as an
    // address that needs brackets.
    const int colon = target.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString name = target.left(colon);
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    else if (name.contains(QLatin1Char(':')))
        *error = QStringLiteral("write an IPv6 address in brackets: [%1]:PORT").arg(name);
    bool ok = false;
    // An empty port ("host:") or one with letters leaves ok false. The checks below run only while
    // *error is empty, so the caller must pass in an empty string, and the first problem found is
    // the one reported.
    const uint number = target.mid(colon + 1).toUInt(&ok);
    if (error->isEmpty() && name.isEmpty())
        *error = QStringLiteral("'%1' names no host before the port").arg(target);
    if (error->isEmpty() && (!ok || number == 0 || number > 65535))
        *error = QStringLiteral("'%1' is not a TCP port (1 to 65535)").arg(target.mid(colon + 1));
    *host = name;
    *port = quint16(number);
    // True means only that the text has the form HOST:PORT. With *error set, host and port are not
    // usable: 70000 would arrive here cut down to 4464. Callers have to look at *error as well.
    return true;
}

// The value of one word of a fixed set, for the serial settings; false when it is none of them.
template<typename Value>
bool pickWord(const QString &text,
              std::initializer_list<std::pair<const char *, Value>> words,
              Value *value)
{
    for (const auto &[word, candidate] : words) {
        // Upper and lower case count alike, so "EVEN" picks even parity. Without a match *value
        // keeps what it held, which is the default of the caller's settings.
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            *value = candidate;
            return true;
        }
    }
    return false;
}

// Why the session log cannot be appended to at path; empty when it can.
QString logProblem(const QString &path)
{
    // Nothing is created or opened here, so a command line that fails a later check leaves no
    // empty log behind.
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("cannot write the session log %1: the folder %2 does not exist")
                .arg(path, folder.filePath());
    // A directory or a device such as /dev/null stops here; a symbolic link to a regular file
    // passes, because QFileInfo follows it.
    if (file.exists() && !file.isFile())
        return QStringLiteral("cannot write the session log %1: it is not a regular file")
                .arg(path);
    // An existing log must itself be writable, while for a new one the folder must be, since the
    // file is yet to be created in it. access() needs the name in the file system's 8-bit
    // encoding.
    const QByteArray target = QFile::encodeName(file.exists() ? path : folder.filePath());
    if (::access(target.constData(), W_OK) != 0)
        return QStringLiteral("cannot write the session log %1: %2 is not writable")
                .arg(path, QString::fromLocal8Bit(target));
    return {};
}

// Why the session log at path cannot be replayed; empty when it can.
QString replayProblem(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("cannot replay %1: no such file").arg(path);
    if (!file.isFile())
        return QStringLiteral("cannot replay %1: it is not a regular file").arg(path);
    // Existence says nothing about read permission, so the file is opened once as a trial; it
    // closes again when reader goes out of scope.
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot replay %1: %2").arg(path, reader.errorString());
    return {};
}

// What a file is known by: its canonical path where it exists (a symbolic link is the file it
// leads to), else its clean absolute path.
QString sameFileKey(const QString &path)
{
    // canonicalFilePath() is empty for a file that does not exist yet, as a new log usually does
    // not. The cleaned path still makes "logs/../a.log" and "a.log" the same key.
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
}

// One link of the command line, [NAME=]DEVICE or [NAME=]HOST:PORT; why it is none, or empty.
// The text before the first '=' is a name unless it could be part of a path or an address (a
// '/', ':' or '[' in it) or the whole argument names a file that exists: so every device can
// still be given, /dev/serial/by-id/…=… and ./a=b among them.
QString parseLink(const QString &argument, LinkSettings *link, QString *name)
{
    QString target = argument;
    // Only the first '=' can end a name: "fw=/tmp/a=b" gives the name "fw" and the device
    // "/tmp/a=b".
    const qsizetype equals = argument.indexOf(u'=');
    // An argument without a '/' is looked up under /dev, the same place a bare port name leads to
    // below. For "board=ttyUSB0" the file /dev/board=ttyUSB0 is normally absent, so the text is
    // split into the name "board" and the target "ttyUSB0".
    const bool existing = QFileInfo::exists(
            argument.contains(u'/') ? argument : QStringLiteral("/dev/") + argument);
    if (equals >= 0 && !existing) {
        const QString given = argument.left(equals);
        if (!given.contains(u'/') && !given.contains(u':') && !given.contains(u'[')) {
            *name = given.trimmed();
            target = argument.mid(equals + 1);
            if (name->isEmpty())
                return QStringLiteral("'%1' gives no name before the '=' (NAME=DEVICE)")
                        .arg(argument);
            if (target.isEmpty())
                return QStringLiteral("the link named %1 is empty").arg(*name);
        }
    }

    QString error;
    if (target.isEmpty()) {
        return QStringLiteral("the link is empty");
    } else if (target.contains(QLatin1Char('/'))) {
        // The slash is tested before the colon, because device paths may contain colons, as those
        // under /dev/serial/by-path do. The kind is not touched for a serial link, so the caller
        // has to pass in fresh LinkSettings.
        link->portName = target;
    } else if (splitHostPort(target, &link->host, &link->port, &error)) {
        // splitHostPort() has already written into the link at this point; the kind becomes Tcp
        // only once host and port are known to be usable.
        if (!error.isEmpty())
            return error;
        link->kind = LinkSettings::Tcp;
    } else {
        // A bare port name as the serial port list shows it, ttyUSB0 for /dev/ttyUSB0.
        link->portName = QStringLiteral("/dev/") + target;
    }
    return {};
}

// Qt's own command-line options of QGuiApplication and QApplication, with a value or without.
const QStringList qtOptionsWithValue{QStringLiteral("platform"),
                                     QStringLiteral("platformpluginpath"),
                                     QStringLiteral("platformtheme"),
                                     QStringLiteral("plugin"),
                                     QStringLiteral("qmljsdebugger"),
                                     QStringLiteral("qwindowgeometry"),
                                     QStringLiteral("qwindowicon"),
                                     QStringLiteral("qwindowtitle"),
                                     QStringLiteral("session"),
                                     QStringLiteral("display"),
                                     QStringLiteral("geometry"),
                                     QStringLiteral("style"),
                                     QStringLiteral("stylesheet")};
// These take no value. One written with '=', such as -sync=1, is not recognised by
// splitQtArguments() and stays with the program's own arguments, where the parser reports it.
const QStringList qtFlags{QStringLiteral("reverse"),
                          QStringLiteral("widgetcount"),
                          QStringLiteral("nograb"),
                          QStringLiteral("dograb"),
                          QStringLiteral("sync")};

} // namespace

// Walks the arguments once and hands each to one of two lists in its original order. Anything not
// recognised as Qt's goes to the own list, so mistyped options still reach the parser and its
// error message. The value of the last -platform is noted on the way.
SplitArguments splitQtArguments(const QStringList &arguments)
{
    SplitArguments split;
    if (arguments.isEmpty())
        return split;
    // The program name goes into both lists, since QCommandLineParser and QApplication each treat
    // the first entry as the program and not as an argument.
    split.own.append(arguments.first());
    split.qt.append(arguments.first());
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            // The "--" itself is passed along with the rest: the parser needs it to read
            // everything after it as links, even text that starts with a dash.
            split.own.append(arguments.mid(i));
            break;
        }
        // Qt takes -name and --name alike; never a short option of ours, which is one letter.
        QString name = argument;
        // What has no leading dash ends up with an empty name. The length tests below then send it
        // to the own list, together with one-letter options such as -s.
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        else if (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        else
            name.clear();
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? name : name.left(equals);
        if (key.size() > 1 && qtOptionsWithValue.contains(key)) {
            split.qt.append(argument);
            // With the '=' form the value is all that follows the first '=':
            // "-platform=vnc:size=800x600" gives "vnc:size=800x600". With the two-word form the
            // next argument replaces it below.
            QString value = name.mid(equals + 1);
            if (equals < 0 && i + 1 < arguments.size()) {
                // Advancing i consumes the value together with its option. Otherwise the "Fusion"
                // of "-style Fusion" would come up in the next round as an argument of its own and
                // be taken for a link.
                value = arguments.at(++i);
                split.qt.append(value);
            }
            if (key == QLatin1String("platform"))
                split.platform = value;
        } else if (key.size() > 1 && equals < 0 && qtFlags.contains(key)) {
            split.qt.append(argument);
        } else {
            split.own.append(argument);
        }
    }
    return split;
}

// Written by hand: the options in parseCommandLine() are declared with empty descriptions, so a
// new option or word has to be added in both places. The limit of four links is spelled out here
// too, while the check there uses LinkSet::maxLinks.
QString commandLineHelp()
{
    return QStringLiteral(
            "Usage: tracewell [OPTION]... [DEVICE | HOST:PORT]\n"
            "  or:  tracewell [OPTION]... LINK LINK [LINK [LINK]]\n"
            "Shows a firmware's debug UART as a time-stamped log, a tag monitor and a table,\n"
            "beside the picture of an HDMI grabber.\n"
            "\n"
            "The link opened at start-up (without one the window opens unconnected):\n"
            "  DEVICE                  a serial port or pseudo-terminal: /dev/ttyUSB0, ttyUSB0,\n"
            "                          /dev/pts/3, a socat link such as /tmp/ttyFW\n"
            "  HOST:PORT               a TCP target: 127.0.0.1:1234, [::1]:1234\n"
            "  NAME=DEVICE, NAME=HOST:PORT\n"
            "                          the same, shown as NAME beside its lines (default:\n"
            "                          the device's file name, or HOST:PORT); a path with a\n"
            "                          '=' in it is a device when it exists or has a '/'\n"
            "                          before the '=' (./a=b)\n"
            "Up to four links open side by side (LINK: any of these, each its own device or\n"
            "HOST:PORT), their lines on one timeline. The serial options apply to every\n"
            "serial link; --log is given once for each link, or not at all.\n"
            "\n"
            "Options:\n"
            "  -b, --baud N            baud rate of a serial port (default: 115200)\n"
            "  -d, --databits 5|6|7|8  data bits (default: 8)\n"
            "  -p, --parity none|odd|even|mark|space\n"
            "                          parity (default: none)\n"
            "  -s, --stopbits 1|2      stop bits (default: 1)\n"
            "  -f, --flow none|hard|soft\n"
            "                          flow control: none, RTS/CTS or XON/XOFF (default: none)\n"
            "  -l, --log FILE          append the session to FILE (default: no log)\n"
            "                          with several links: once for each, in their order\n"
            "                          (no FILE for two links, no link without its FILE)\n"
            "  -n, --no-reconnect      do not reconnect when the link drops, for this run\n"
            "                          (default: as the Auto-reconnect menu entry was left)\n"
            "      --replay FILE       play the session log FILE into the views (default: none)\n"
            "      --elf FILE          decode code addresses in received lines against the\n"
            "                          firmware's ELF FILE (default: the one last used for the "
            "link)\n"
            "                          with several links: the first link's\n"
            "  -L, --list              list the serial ports the connect dialog offers and exit\n"
            "  -h, --help              show this help and exit\n"
            "  -v, --version           show the version and exit\n"
            "\n"
            "Qt's own options, such as -platform NAME and -style NAME, are passed on to Qt.\n"
            "Exit status: 0 when the window was closed, 1 when no window could be shown,\n"
            "2 for an argument that cannot be used.\n");
}

// One line for each port, in the order PortList gives them: the path, then two spaces and the
// description if there is one.
QStringList serialPortList()
{
    QStringList lines;
    const QList<PortList::Port> ports = PortList::ports();
    for (const PortList::Port &port : ports) {
        lines.append(port.description.isEmpty()
                             ? port.path
                             : QStringLiteral("%1  %2").arg(port.path, port.description));
    }
    return lines;
}

// Returns the message to print, or an empty string when nothing stands in the way. It judges by
// environment variables alone and does not try to connect, so a display that is named but not
// running goes unnoticed here.
QString missingDisplay(const QString &platform, const QProcessEnvironment &environment)
{
    // A platform given as an argument outranks QT_QPA_PLATFORM, as it does in Qt itself.
    const QString chosen
            = platform.isEmpty() ? environment.value(QStringLiteral("QT_QPA_PLATFORM")) : platform;
    // A variable that is set but empty counts as not set.
    const bool x11 = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
                         || !environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty();
    const QString hint = QStringLiteral("; run it on a desktop or under xvfb-run");
    if (chosen.trimmed().isEmpty()) {
        // With no platform chosen, either kind of display server is enough, and the message below
        // names only DISPLAY.
        if (x11 || wayland)
            return {};
        return QStringLiteral("tracewell: no display (DISPLAY is not set)") + hint;
    }
    // A list such as "wayland;xcb" is tried in its order; one platform that can start is enough.
    QStringList wanting;
    const QStringList candidates = chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &candidate : candidates) {
        // Options follow the platform's name after a colon, so "vnc:size=800x600" is compared as
        // "vnc".
        const QString name = candidate.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == QLatin1String("xcb")) {
            if (x11)
                return {};
            wanting.append(QStringLiteral("DISPLAY"));
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (wayland)
                return {};
            wanting.append(QStringLiteral("WAYLAND_DISPLAY"));
        } else {
            // offscreen, minimal, vnc, eglfs, linuxfb: no display server to look for.
            return {};
        }
    }
    // "wayland;wayland-egl" would otherwise name WAYLAND_DISPLAY twice. For "wayland;xcb" with
    // neither server the text reads "WAYLAND_DISPLAY or DISPLAY is not set".
    wanting.removeDuplicates();
    return QStringLiteral("tracewell: no display (%1 is not set)")
                   .arg(wanting.join(QStringLiteral(" or ")))
           + hint;
}

// Checks run from the general to the particular: syntax, the options that only print and exit, the
// files to replay and decode with, the links, their serial settings and at last their logs. Each
// failure returns at once, so later steps can rely on what earlier ones established.
StartupRequest parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption list({QStringLiteral("L"), QStringLiteral("list")}, QString());
    const QCommandLineOption baud(
            {QStringLiteral("b"), QStringLiteral("baud")}, QString(), QStringLiteral("N"));
    const QCommandLineOption dataBits({QStringLiteral("d"), QStringLiteral("databits")},
                                      QString(),
                                      QStringLiteral("5|6|7|8"));
    const QCommandLineOption parity({QStringLiteral("p"), QStringLiteral("parity")},
                                    QString(),
                                    QStringLiteral("none|odd|even|mark|space"));
    const QCommandLineOption stopBits(
            {QStringLiteral("s"), QStringLiteral("stopbits")}, QString(), QStringLiteral("1|2"));
    const QCommandLineOption flow({QStringLiteral("f"), QStringLiteral("flow")},
                                  QString(),
                                  QStringLiteral("none|hard|soft"));
    const QCommandLineOption log(
            {QStringLiteral("l"), QStringLiteral("log")}, QString(), QStringLiteral("FILE"));
    const QCommandLineOption noReconnect({QStringLiteral("n"), QStringLiteral("no-reconnect")},
                                         QString());
    const QCommandLineOption replay(QStringLiteral("replay"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption elf(QStringLiteral("elf"), QString(), QStringLiteral("FILE"));
    parser.addOptions({help,
                       version,
                       list,
                       baud,
                       dataBits,
                       parity,
                       stopBits,
                       flow,
                       log,
                       noReconnect,
                       replay,
                       elf});

    // parse() only reports a problem, where process() would print it and end the program itself.
    // The caller thus gets one kind of result for good and bad arguments.
    if (!parser.parse(arguments))
        return failure(parser.errorText());

    StartupRequest request;
    // Tested before links and files are looked at, so --help works beside a link that is wrong. An
    // unknown option has already failed above, and --help wins when both are given.
    if (parser.isSet(help) || parser.isSet(version)) {
        request.exitNow = true;
        request.message
                = parser.isSet(help)
                          ? commandLineHelp()
                          : QStringLiteral("tracewell %1\n").arg(QStringLiteral(TRACEWELL_VERSION));
        return request;
    }

    const QStringList targets = parser.positionalArguments();
    if (targets.size() > LinkSet::maxLinks)
        return failure(QStringLiteral("at most %1 links at once, not %2: %3")
                               .arg(LinkSet::maxLinks)
                               .arg(targets.size())
                               .arg(targets.join(u' ')));

    if (parser.isSet(list)) {
        if (!targets.isEmpty())
            return failure(QStringLiteral("--list takes no link"));
        const QStringList ports = serialPortList();
        request.exitNow = true;
        // With no ports the message stays empty, so that the output has no blank line which a
        // script might count as a port.
        request.message = ports.isEmpty() ? QString() : ports.join(u'\n') + u'\n';
        return request;
    }

    request.noReconnect = parser.isSet(noReconnect);
    if (parser.isSet(replay)) {
        request.replayPath = parser.value(replay).trimmed();
        if (request.replayPath.isEmpty())
            return failure(QStringLiteral("--replay needs a file name"));
        // Problems with a file come without the pointer to --help, as the usage text would not
        // help with them. The check uses the path as typed, so the message shows it that way; it
        // is made absolute only afterwards.
        if (const QString problem = replayProblem(request.replayPath); !problem.isEmpty())
            return failure(problem, false);
        request.replayPath = QFileInfo(request.replayPath).absoluteFilePath();
    }

    if (parser.isSet(elf)) {
        // Kept in request.connection for the time being. With --replay and no link it stays there;
        // with links it is handed to the first one at the end.
        QString &path = request.connection.elfPath;
        path = parser.value(elf).trimmed();
        if (path.isEmpty())
            return failure(QStringLiteral("--elf needs a file name"));
        const QFileInfo file(path);
        if (!file.isFile())
            return failure(
                    file.exists()
                            ? QStringLiteral("cannot read %1: it is not a regular file").arg(path)
                            : QStringLiteral("cannot read %1: no such file").arg(path),
                    false);
        path = file.absoluteFilePath();
    }

    // The addresses point to the locals above and are used only within this call. names().last()
    // gives the long name for messages: "baud" from {"b", "baud"}.
    const QList<const QCommandLineOption *> serialOptions{
            &baud, &dataBits, &parity, &stopBits, &flow};
    // Options that describe a link are refused without one, not silently ignored. --elf is the
    // exception when --replay supplies lines to decode. The return leaves the request without
    // openLink set, and --no-reconnect is accepted as it stands.
    if (targets.isEmpty()) {
        for (const QCommandLineOption *option : serialOptions) {
            if (parser.isSet(*option))
                return failure(QStringLiteral("--%1 needs a DEVICE").arg(option->names().last()));
        }
        if (parser.isSet(log))
            return failure(QStringLiteral("--log needs a DEVICE or HOST:PORT"));
        if (parser.isSet(elf) && request.replayPath.isEmpty())
            return failure(QStringLiteral("--elf needs a DEVICE, HOST:PORT or --replay"));
        return request;
    }

    // links, identities and request.names grow by one entry per target or the function returns, so
    // an index into one fits the others and targets as well. The message about a repeated link
    // relies on this to quote the earlier argument.
    QList<LinkSettings> links;
    QStringList identities;
    for (const QString &target : targets) {
        LinkSettings link;
        QString name;
        if (const QString error = parseLink(target, &link, &name); !error.isEmpty())
            return failure(error);
        const QString identity = ConnectDialog::addressKey(link.address());
        if (const qsizetype earlier = identities.indexOf(identity); earlier >= 0)
            return failure(QStringLiteral("%1 and %2 are one link: two links on one %3 would "
                                          "take each other's bytes")
                                   .arg(targets.at(earlier),
                                        target,
                                        link.isTcp() ? QStringLiteral("HOST:PORT")
                                                     : QStringLiteral("port")));
        // Links without a name are stored as empty strings to keep the positions aligned, so
        // emptiness is tested first; otherwise two unnamed links would clash.
        if (!name.isEmpty() && request.names.contains(name))
            return failure(QStringLiteral("two links are named %1").arg(name));
        identities.append(identity);
        links.append(link);
        request.names.append(name);
    }

    // The serial options go to every serial link; they are a mistake only where none is.
    const bool anySerial = std::any_of(
            links.cbegin(), links.cend(), [](const LinkSettings &link) { return !link.isTcp(); });
    // For "--baud 9600 ttyUSB0 localhost:1234" the option is accepted because of the first link;
    // with localhost:1234 alone it is an error.
    if (!anySerial) {
        for (const QCommandLineOption *option : serialOptions) {
            if (parser.isSet(*option))
                return failure(
                        QStringLiteral("--%1 applies to a serial port, not to %2")
                                .arg(option->names().last(), targets.join(QStringLiteral(" or "))));
        }
    }
    // Collects the serial options once for all links. An option that was not given leaves the
    // member at the default of LinkSettings.
    LinkSettings serial;
    if (parser.isSet(baud)) {
        bool ok = false;
        // "9.6k", "0" and "-1" are refused; any other positive whole number passes, whether or not
        // it is a common rate.
        const int rate = parser.value(baud).toInt(&ok);
        if (!ok || rate <= 0)
            return failure(QStringLiteral("'%1' is not a baud rate (a positive whole number)")
                                   .arg(parser.value(baud)));
        serial.baudRate = rate;
    }
    // pickWord() runs only when the option was given, and writes the setting itself on a match.
    // The branch is thus entered only for a word outside the list; the three checks below work
    // alike.
    if (parser.isSet(dataBits)
        && !pickWord(parser.value(dataBits),
                     {{"5", QSerialPort::Data5},
                      {"6", QSerialPort::Data6},
                      {"7", QSerialPort::Data7},
                      {"8", QSerialPort::Data8}},
                     &serial.dataBits))
        return failure(QStringLiteral("'%1' is not a number of data bits (5, 6, 7 or 8)")
                               .arg(parser.value(dataBits)));
    if (parser.isSet(parity)
        && !pickWord(parser.value(parity),
                     {{"none", QSerialPort::NoParity},
                      {"odd", QSerialPort::OddParity},
                      {"even", QSerialPort::EvenParity},
                      {"mark", QSerialPort::MarkParity},
                      {"space", QSerialPort::SpaceParity}},
                     &serial.parity))
        return failure(QStringLiteral("'%1' is not a parity (none, odd, even, mark or space)")
                               .arg(parser.value(parity)));
    if (parser.isSet(stopBits)
        && !pickWord(parser.value(stopBits),
                     {{"1", QSerialPort::OneStop}, {"2", QSerialPort::TwoStop}},
                     &serial.stopBits))
        return failure(QStringLiteral("'%1' is not a number of stop bits (1 or 2)")
                               .arg(parser.value(stopBits)));
    if (parser.isSet(flow)
        && !pickWord(parser.value(flow),
                     {{"none", QSerialPort::NoFlowControl},
                      {"hard", QSerialPort::HardwareControl},
                      {"soft", QSerialPort::SoftwareControl}},
                     &serial.flowControl))
        return failure(QStringLiteral("'%1' is not a flow control (none, hard or soft)")
                               .arg(parser.value(flow)));
    // Copied member by member, since assigning serial as a whole would wipe out the address and
    // kind that parseLink() stored in each link.
    for (LinkSettings &link : links) {
        link.baudRate = serial.baudRate;
        link.dataBits = serial.dataBits;
        link.parity = serial.parity;
        link.stopBits = serial.stopBits;
        link.flowControl = serial.flowControl;
    }

    // One session log per link, paired in order. A log for only some of the links would leave
    // the others unrecorded without a word, and two links in one file would interleave records
    // that no replay can tell apart.
    const QStringList logs = parser.values(log);
    // No --log at all is fine. Otherwise the counts must be equal, which also refuses two logs for
    // a single link and lets the loop below use i for both lists.
    if (!logs.isEmpty() && logs.size() != links.size()) {
        return failure(
                QStringLiteral("%1 --log for %2 %3: give one for each link, in their order")
                        .arg(logs.size())
                        .arg(links.size())
                        .arg(links.size() == 1 ? QStringLiteral("link") : QStringLiteral("links")));
    }
    QStringList logFiles;
    for (qsizetype i = 0; i < logs.size(); ++i) {
        QString path = logs.at(i).trimmed();
        if (path.isEmpty())
            return failure(QStringLiteral("--log needs a file name"));
        if (const QString problem = logProblem(path); !problem.isEmpty())
            return failure(problem, false);
        path = QFileInfo(path).absoluteFilePath();
        // Compared by sameFileKey(), so a symbolic link to an earlier log is recognised as that
        // log. The link itself keeps the absolute path the user chose, not the key.
        const QString file = sameFileKey(path);
        if (logFiles.contains(file))
            return failure(QStringLiteral("two links cannot write one session log %1").arg(path),
                           false);
        logFiles.append(file);
        links[i].logPath = path;
    }

    // The one ELF is the first link's.
    links.first().elfPath = request.connection.elfPath;
    // This replaces request.connection as a whole, so the ELF path had to be copied to the first
    // link beforehand. takeFirst() also removes that link, leaving the others for moreLinks; the
    // list cannot be empty, since the case without targets returned earlier. request.names still
    // covers all links, with the first name belonging to connection.
    request.connection = links.takeFirst();
    request.moreLinks = links;
    request.openLink = true;
    return request;
}
