#pragma once

#include "linksettings.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What tracewell's own arguments ask for: the links to open at start-up (up to four), or text to
// print and an exit code (help, version, the port list, a bad argument). Judged before any
// display is needed.
struct StartupRequest
{
    bool exitNow = false;
    int exitCode = 0;
    // Printed before exiting: to standard output for an exit code of 0, else to standard error.
    QString message;
    bool openLink = false;
    // The first link (opened as the window's link); without one, only what --elf names.
    LinkSettings connection;
    // The links after the first, in the order given, each opened beside those before it.
    QList<LinkSettings> moreLinks;
    // One entry for each link, in their order (connection first): the name given as NAME=LINK,
    // or empty for a link given without one, which then has its default name. Empty without
    // links.
    QStringList names;
    // This run starts without auto-reconnect; the remembered choice is left as it is.
    bool noReconnect = false;
    // A session log to play into the views at start-up; empty for none.
    QString replayPath;
};

// The arguments split into Qt's own (-platform NAME, -style NAME, -reverse, …, as QApplication
// takes them) and the program's. The first argument, the program, heads both lists.
struct SplitArguments
{
    QStringList own;
    QStringList qt;
    // The value of -platform, empty without one.
    QString platform;
};
SplitArguments splitQtArguments(const QStringList &arguments);

// Parses `tracewell [OPTION]... [[NAME=]DEVICE | [NAME=]HOST:PORT]...` from the program's own
// arguments (the first one is the program). Files named by --log and --replay are checked here,
// so that a bad one ends the program before its window opens.
StartupRequest parseCommandLine(const QStringList &arguments);

// The help text of --help.
QString commandLineHelp();

// The serial ports the connect dialog offers, in its order, one a line: the device path, two
// spaces and the port's description.
QStringList serialPortList();

// Why no window could be shown on the platform Qt would pick from platform (a -platform value,
// may be empty) and the environment; empty when a display is there or the platform needs none
// (offscreen, minimal, vnc, …).
QString missingDisplay(const QString &platform, const QProcessEnvironment &environment);
