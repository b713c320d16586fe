#pragma once

#include <QtGlobal>

#include <cstdio>
#include <unistd.h>
#include <vector>

// The window figures are those of a real display, not of the offscreen platform: without an X
// display the benchmark runs itself again under a virtual X server. Returns only when DISPLAY is
// set; otherwise the process becomes xvfb-run, or ends with exit code 1 when that fails.
inline void runOnXDisplay(int argc, char *argv[], const char *name)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    std::vector<char *> args{const_cast<char *>("xvfb-run"),
                             const_cast<char *>("-a"),
                             const_cast<char *>("-s"),
                             const_cast<char *>("-screen 0 1600x1000x24")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "%s: xvfb-run: ", name);
    std::perror(nullptr);
    std::exit(1);
}
