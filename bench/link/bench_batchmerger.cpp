#include "batchmerger.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

// The merge of four links' batches into one timeline, as the window's set of links does it at
// the end of each pass of the event loop: four links with two full batches each per pass. The
// reference is the least any merge must do: moving the same items into one batch unordered.
namespace {

constexpr int links = 4;
constexpr int batchesPerLink = 2;
constexpr int linesPerBatch = 2000;
constexpr int passes = 200;
constexpr double totalRate = 350000;

// One pass's batches: lines of about 52 characters, read in turns by the four links.
std::vector<DisplayBatch> passBatches(qint64 &clock)
{
    std::vector<DisplayBatch> batches(links * batchesPerLink);
    const QString text = QStringLiteral("0000000001 flood line of the demo target, 52 bytes.");
    for (int b = 0; b < batchesPerLink; ++b) {
        for (int i = 0; i < linesPerBatch; ++i) {
            for (int link = 0; link < links; ++link) {
                ReceivedLine line;
                line.text = QString(text.constData(), text.size());
                line.source = link;
                line.readAt = clock++;
                line.time = 1700000000000;
                line.timeOfDay = 1;
                batches[link * batchesPerLink + b].append(std::move(line));
            }
        }
    }
    return batches;
}

// Nanoseconds per line over all passes; only the merge (or the move) is timed.
template<typename Merge>
double run(Merge merge)
{
    qint64 clock = 0;
    qint64 nanoseconds = 0;
    qint64 lines = 0;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<DisplayBatch> batches = passBatches(clock);
        QElapsedTimer timer;
        timer.start();
        const DisplayBatch out = merge(batches);
        nanoseconds += timer.nsecsElapsed();
        lines += out.size();
    }
    return double(nanoseconds) / double(lines);
}

struct Spread
{
    double min = 0, median = 0, max = 0;
};

template<typename Merge>
Spread measure(Merge merge)
{
    std::vector<double> values;
    values.reserve(3);
    for (int i = 0; i < 3; ++i)
        values.push_back(run(merge));
    std::sort(values.begin(), values.end());
    return {values[0], values[1], values[2]};
}

void print(const char *name, const Spread &s)
{
    std::printf("%s.ns_per_line = %.1f ns\n", name, s.median);
    std::printf("%s.ns_per_line_min = %.1f ns\n", name, s.min);
    std::printf("%s.ns_per_line_max = %.1f ns\n", name, s.max);
}

} // namespace

int main()
{
    BatchMerger merger(links);
    const Spread merged = measure([&](std::vector<DisplayBatch> &batches) {
        for (int link = 0; link < links; ++link)
            for (int b = 0; b < batchesPerLink; ++b)
                merger.add(link, std::move(batches[link * batchesPerLink + b]));
        return merger.take();
    });
    const Spread moved = measure([](std::vector<DisplayBatch> &batches) {
        DisplayBatch out;
        out.reserve(links * batchesPerLink * linesPerBatch);
        for (DisplayBatch &batch : batches) {
            for (ReceivedLine &line : batch)
                out.append(std::move(line));
            batch.clear();
        }
        return out;
    });
    std::printf("merger.lines_per_pass = %d lines\n", links * batchesPerLink * linesPerBatch);
    std::printf("merger.runs = 3 runs\n");
    print("merger", merged);
    print("move_reference", moved);
    std::printf("merger.ratio_to_move_reference = %.2f x\n", merged.median / moved.median);
    // The share of one core the merge takes at the lines of all links together.
    std::printf("merger.core_share_at_350k_lines_per_s = %.4f cores\n",
                merged.median * totalRate / 1e9);
    return 0;
}
