#pragma once

#include "connectionsettings.h"

#include <QString>
#include <QStringList>

// What tracewell's own arguments ask for: a link to open at start-up, or text to print and an
// exit code (help, version, a bad argument).
struct StartupRequest
{
    bool exitNow = false;
    int exitCode = 0;
    // Printed before exiting: to standard output for an exit code of 0, else to standard error.
    QString message;
    bool openLink = false;
    ConnectionSettings connection;
    // A session log to play into the views at start-up; empty for none.
    QString replayPath;
};

// Parses `tracewell [DEVICE | HOST:PORT] [--baud N] [--log FILE] [--replay FILE]`, `--help` and
// `--version`
// from the arguments QApplication has left (the first one is the program).
StartupRequest parseCommandLine(const QStringList &arguments);
