#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A pseudo-terminal whose master side another program holds, as an emulator or socat holds
// the terminal it offers: a child process runs the given command with the master as its only
// descriptor beyond stdin, stdout and stderr. With controlling set, the child also makes the
// slave its controlling terminal, as a shell in a terminal window has it. Killing the child
// closes the master: an unplug.
class HeldPty
{
public:
    explicit HeldPty(const QStringList &command = {QStringLiteral("sleep"), QStringLiteral("600")},
                     bool controlling = false);
    ~HeldPty();
    HeldPty(const HeldPty &) = delete;
    HeldPty &operator=(const HeldPty &) = delete;

    bool isValid() const { return child > 0; }
    QString slavePath() const { return path; }
    // The executable the child runs, as /proc shows it.
    QString program() const;
    void kill();

private:
    pid_t child = -1;
    QString path;
};
