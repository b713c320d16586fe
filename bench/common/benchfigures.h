#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// How the benchmarks print their figures, and the references they measure beside them.
namespace BenchFigures {

// One figure on a line of its own: "name = value unit".
inline void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

// The median of the runs as the figure, their spread beside it (name_min, name_max).
inline void figures(const std::string &name, std::vector<double> runs, const char *unit)
{
    std::sort(runs.begin(), runs.end());
    figure(name.c_str(), runs[runs.size() / 2], unit);
    figure((name + "_min").c_str(), runs.front(), unit);
    figure((name + "_max").c_str(), runs.back(), unit);
}

// Seconds `cat FILE > /dev/null` takes; -1 when it failed.
inline double catSeconds(const QString &path)
{
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cat.start(QStringLiteral("cat"), {path});
    if (!cat.waitForFinished(120000) || cat.exitStatus() != QProcess::NormalExit
        || cat.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace BenchFigures
