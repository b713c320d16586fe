/*
 * Measures how fast ReceivePipeline turns bytes into line events, on streams held in memory. main
 * builds a plain, a coloured and a realistic stream, and report times a measure function over each
 * and prints figures from the median rate. A Run carries its line count along with its time, and
 * report drops the figure when that count is not the expected one, so a pass that loses lines
 * cannot look fast. The plain stream also goes through lineSplitRun, whose rate is the ceiling the
 * last figure is divided by.
 */
#include "receivepipeline.h"
#include "streamgenerator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The worker reads at most this much at once (its device read buffer).
constexpr qsizetype readSize = 16 * 1024;

struct Run
{
    double seconds = 0;
    qint64 lines = 0;
    qint64 tags = 0;
};

// The receive pipeline alone: the stream in reads of readSize, every event taken and looked at.
Run pipelineRun(const QByteArray &stream)
{
    Run run;
    qint64 characters = 0;
    ReceivePipeline pipeline;
    QElapsedTimer clock;
    clock.start();
    // The last read is the short one: 40000 bytes go in as 16384, 16384 and 7232. A border can
    // fall inside a line, so the pipeline must join lines across calls.
    for (qsizetype off = 0; off < stream.size(); off += readSize) {
        pipeline.feed(QByteArrayView(stream).sliced(off, std::min(readSize, stream.size() - off)));
        for (const ReceivePipeline::Event &e : pipeline.takeEvents()) {
            if (e.kind != ReceivePipeline::Event::Line)
                continue;
            ++run.lines;
            characters += e.line.size();
            if (!e.tag.isEmpty())
                ++run.tags;
        }
    }
    pipeline.finish();
    run.lines += pipeline.takeEvents().size();
    run.seconds = clock.nsecsElapsed() / 1e9;
    // Testing the sum gives the size reads above a use, so the compiler cannot drop them. A pass
    // that saw no text counts as no lines.
    if (characters == 0)
        run.lines = 0;
    return run;
}

// What any design that hands each line on as a QString must do at least: find the line feeds
// and decode every line into a string of its own.
Run lineSplitRun(const QByteArray &stream)
{
    Run run;
    qint64 characters = 0;
    QElapsedTimer clock;
    clock.start();
    const char *p = stream.constData();
    const char *const end = p + stream.size();
    while (p < end) {
        const auto *lf = static_cast<const char *>(std::memchr(p, '\n', end - p));
        if (!lf)
            break;
        // A carriage return before the line feed stays in the string. Bytes after the last line
        // feed are not counted.
        const QString line = QString::fromUtf8(p, lf - p);
        characters += line.size();
        ++run.lines;
        p = lf + 1;
    }
    run.seconds = clock.nsecsElapsed() / 1e9;
    if (characters == 0)
        run.lines = 0;
    return run;
}

// Sorts its own copy. The list must not be empty: five values give the third, four give the mean
// of the second and third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints name.lines_per_s, name.mb_per_s and name.ns_per_line (medians); returns lines/s.
QString onlyName;

// Returns 0 both for a figure that onlyName leaves out and for one that failed, so callers must
// read 0 as "no rate".
template<typename Measure>
double
report(const char *name, const QByteArray &stream, qint64 expectedLines, int runs, Measure measure)
{
    if (!onlyName.isEmpty() && onlyName != QLatin1String(name))
        return 0;
    std::vector<double> linesPerSecond;
    for (int i = 0; i < runs; ++i) {
        const Run run = measure(stream);
        // One bad run drops the whole figure rather than that run alone. The test of the time also
        // guards the division below.
        if (run.lines != expectedLines || run.seconds <= 0) {
            std::fprintf(stderr,
                         "bench_receivepipeline: %s run %d gave %lld of %lld lines\n",
                         name,
                         i + 1,
                         static_cast<long long>(run.lines),
                         static_cast<long long>(expectedLines));
            return 0;
        }
        linesPerSecond.push_back(run.lines / run.seconds);
    }
    const double rate = median(linesPerSecond);
    std::printf("%s.lines_per_s = %.0f lines/s\n", name, rate);
    // The rate is a double and comes first, so bytes per line keep their fraction: 2000000 lines/s
    // at 50 bytes a line give 100 MB/s, and 500 ns per line below.
    std::printf("%s.mb_per_s = %.1f MB/s\n", name, rate * stream.size() / expectedLines / 1e6);
    std::printf("%s.ns_per_line = %.1f ns\n", name, 1e9 / rate);
    std::fflush(stdout);
    return rate;
}

// The flood lines with a colour around each, as firmware that colours its log prints them.
QByteArray coloured(const QByteArray &stream)
{
    QByteArray out;
    // The colour codes add 11 bytes to a line, so half as much again is enough for lines of 22
    // bytes or more on average; with shorter ones the array grows.
    out.reserve(stream.size() * 3 / 2);
    for (const QByteArray &line : stream.split('\n')) {
        // split() gives an empty piece after the final line feed, which would otherwise become a
        // line too many.
        if (line.isEmpty())
            continue;
        const bool cr = line.endsWith('\r');
        out += "\x1b[1;32m";
        out += cr ? line.chopped(1) : line;
        // The reset goes before the carriage return, so the line still ends in an unbroken "\r\n".
        out += cr ? "\x1b[0m\r\n" : "\x1b[0m\n";
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("The receive pipeline alone, fed the demo target's streams.");
    parser.addHelpOption();
    parser.addOptions({
            {"lines", "Lines per stream.", "N", "1000000"},
            {"runs", "Runs per figure (the median is printed).", "N", "5"},
            {"only", "Measure only the figures of this name (for profiling).", "name"},
    });
    parser.process(app);
    const qint64 lines = parser.value("lines").toLongLong();
    const int runs = parser.value("runs").toInt();
    onlyName = parser.value("only");

    QByteArray flood;
    StreamGenerator(StreamGenerator::Profile::Flood, 1).appendLines(flood, lines);
    QByteArray realistic;
    StreamGenerator(StreamGenerator::Profile::Realistic, 1).appendLines(realistic, lines);
    const QByteArray colour = coloured(flood);
    // The expected count comes from the pipeline itself, fed in one piece. For this stream the
    // check in report therefore tells whether cutting it into reads changes the number of lines.
    const qint64 realisticLines = [&] {
        ReceivePipeline pipeline;
        pipeline.feed(realistic);
        pipeline.finish();
        qint64 n = 0;
        for (const ReceivePipeline::Event &e : pipeline.takeEvents())
            n += e.kind == ReceivePipeline::Event::Line;
        return n;
    }();

    std::printf("pipeline.lines_per_run = %lld lines\n", static_cast<long long>(lines));
    std::printf("pipeline.bytes_per_line = %.1f bytes\n", double(flood.size()) / lines);
    std::printf("pipeline.read_size = %lld bytes\n", static_cast<long long>(readSize));
    const double ceiling = report("line_split_ceiling", flood, lines, runs, lineSplitRun);
    const double rate = report("pipeline", flood, lines, runs, pipelineRun);
    report("pipeline_colour", colour, lines, runs, pipelineRun);
    report("pipeline_realistic", realistic, realisticLines, runs, pipelineRun);
    if (ceiling > 0 && rate > 0)
        std::printf("pipeline.ratio_to_line_split_ceiling = %.3f x\n", rate / ceiling);
    // With --only a rate of 0 may just mean that the figure was left out, so the status is 0 then.
    // The coloured and realistic figures do not affect it.
    return rate > 0 || !onlyName.isEmpty() ? 0 : 1;
}
