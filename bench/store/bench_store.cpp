#include "linesearch.h"
#include "linestore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The process's resident memory in MB, whole and its anonymous part (/proc/self/status).
double statusMb(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').front().toDouble()
                   / 1024.0;
    }
    return 0;
}

// The median as the figure, min and max beside it.
void printSpread(const char *name, std::vector<double> values, const char *unit, int decimals)
{
    std::sort(values.begin(), values.end());
    std::printf("%s = %.*f %s\n", name, decimals, values[values.size() / 2], unit);
    std::printf("%s_min = %.*f %s\n", name, decimals, values.front(), unit);
    std::printf("%s_max = %.*f %s\n", name, decimals, values.back(), unit);
    std::fflush(stdout);
}

// Lines of about 50 bytes as a firmware log has them: some tag lines, a counter in each.
struct Pool
{
    explicit Pool(int size)
    {
        QRandomGenerator random(11);
        const char *words[] = {"boot",
                               "irq",
                               "dma",
                               "ok",
                               "state",
                               "sensor",
                               "tick",
                               "uart",
                               "flash",
                               "temp",
                               "adc",
                               "gpio",
                               "spi",
                               "i2c",
                               "wdg",
                               "retry"};
        for (int i = 0; i < size; ++i) {
            QString line
                    = i % 4 == 0 ? QStringLiteral("[TEMP] value=%1 unit=C ").arg(i) : QString();
            while (line.size() < 46)
                line += QLatin1String(words[random.bounded(16)]) + QLatin1Char(' ');
            line += QString::number(i % 1000);
            lines.append(line.left(50));
        }
    }
    QList<QString> lines;
};

constexpr char rareNeedle[] = "xyzzy-panic";
// The rare string stands in one line of every this many.
constexpr qint64 rareEvery = 1000000;

// Appends lines [from, to) of the benchmark's log.
void fill(LineStore &store, const Pool &pool, qint64 from, qint64 to)
{
    const qsizetype poolSize = pool.lines.size();
    for (qint64 i = from; i < to; ++i) {
        const QString &text = pool.lines.at(qsizetype(i % poolSize));
        if (i % rareEvery == rareEvery / 2)
            store.append(QStringLiteral("fault: %1 at pc=0x0800%2").arg(rareNeedle).arg(i),
                         int(i % 86400000));
        else
            store.append(text, int(i % 86400000), LineKind::Received, i % 4 == 0 ? u"TEMP" : u"");
    }
}

// The time until found() comes back on the event loop, as the pane would see it.
double firstMatchMs(LineSearch &search,
                    const LineStore &store,
                    const QString &needle,
                    const SearchHit &from,
                    bool backward,
                    qint64 expectedLine)
{
    QEventLoop loop;
    SearchHit hit;
    const auto connection = QObject::connect(
            &search, &LineSearch::found, &loop, [&](const QString &, const SearchHit &found) {
                hit = found;
                loop.quit();
            });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    search.start(&store, store.lineCount(), needle, from, backward);
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    search.cancel();
    if (hit.line != expectedLine) {
        std::fprintf(stderr,
                     "bench_store: first match on line %lld, not %lld\n",
                     hit.line,
                     expectedLine);
        return -1;
    }
    return ms;
}

// One store of the given lines with its spill file, in a process of its own so that its memory
// is the store's alone: prints what it costs.
int fillRun(qint64 lines, const QString &folder)
{
    const Pool pool(4096);
    const double rssBefore = statusMb("VmRSS:");
    const double anonBefore = statusMb("RssAnon:");
    LineStore store;
    store.setSpillFolder(folder);
    bool failed = false;
    store.setSpillFailedHandler([&](const QString &reason) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(reason));
        failed = true;
    });
    // In batches of a thousand lines: the slowest batch holds a chunk's write to the spill file.
    constexpr qint64 batch = 1000;
    double slowestBatchUs = 0;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer batchClock;
    for (qint64 done = 0; done < lines; done += batch) {
        batchClock.start();
        fill(store, pool, done, std::min(lines, done + batch));
        slowestBatchUs = std::max(slowestBatchUs, batchClock.nsecsElapsed() / 1e3);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    store.finishSpilling();
    if (failed || store.lineCount() != lines)
        return 1;
    std::printf("append_ns_per_line = %.1f ns\n", seconds * 1e9 / lines);
    std::printf("append_slowest_1000_lines_us = %.0f us\n", slowestBatchUs);
    std::printf("index_bytes_per_line = %.3f bytes\n", double(store.indexBytes()) / lines);
    std::printf("resident_text_mb = %.1f MB\n", store.textBytes() / 1e6);
    std::printf("spill_file_mb = %.1f MB\n", store.spilledBytes() / 1e6);
    std::printf("rss_mb = %.1f MB\n", statusMb("VmRSS:") - rssBefore);
    std::printf("rss_anon_mb = %.1f MB\n", statusMb("RssAnon:") - anonBefore);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QCommandLineOption linesOption("lines", "Lines in the big store.", "N", "20000000");
    const QCommandLineOption runsOption("runs", "Runs per figure.", "N", "3");
    // The benchmark runs itself with this for each fill.
    const QCommandLineOption fillOption("fill-run", "Fill one store and print what it costs.");
    QCommandLineParser parser;
    parser.setApplicationDescription("The scrollback's line store and its search.");
    for (const QCommandLineOption &option : {linesOption, runsOption, fillOption})
        parser.addOption(option);
    parser.addHelpOption();
    parser.process(app);
    const qint64 lines = parser.value(linesOption).toLongLong();
    const int runs = std::max(1, parser.value(runsOption).toInt());
    QTemporaryDir spill;
    if (parser.isSet(fillOption))
        return fillRun(lines, spill.path());

    // Each fill in a fresh process: its memory is that of the store alone.
    QMap<QByteArray, std::vector<double>> fills;
    QMap<QByteArray, QByteArray> units;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--fill-run", "--lines", QString::number(lines)});
        if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit
            || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_store: the fill run failed\n");
            return 1;
        }
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 4 && parts[1] == "=") {
                fills[parts[0]].push_back(parts[2].toDouble());
                units[parts[0]] = parts[3];
            }
        }
    }
    std::printf("store.lines = %lld lines\n", lines);
    const auto fillFigure = [&](const char *from, const char *name, int decimals) {
        printSpread(name, fills.value(from), units.value(from).constData(), decimals);
    };
    fillFigure("index_bytes_per_line", "store.index_bytes_per_line", 3);
    fillFigure("rss_mb", "store.rss_mb_20m_lines", 1);
    fillFigure("rss_anon_mb", "store.rss_anon_mb_20m_lines", 1);
    fillFigure("resident_text_mb", "store.resident_text_mb", 1);
    fillFigure("spill_file_mb", "store.spill_file_mb", 1);
    // Over the whole fill, with the oldest text written to the spill file on the way.
    fillFigure("append_ns_per_line", "store.append_ns_per_line_20m", 1);
    fillFigure("append_slowest_1000_lines_us", "store.append_slowest_1000_lines_us", 0);

    const Pool pool(4096);
    // Appends alone, into a store of 2 M lines with the default budget (spilling too).
    std::vector<double> appendNs;
    for (int run = 0; run < runs; ++run) {
        LineStore store;
        store.setSpillFolder(spill.path());
        constexpr qint64 count = 2000000;
        QElapsedTimer clock;
        clock.start();
        fill(store, pool, 0, count);
        appendNs.push_back(double(clock.nsecsElapsed()) / count);
    }
    printSpread("store.append_ns_per_line", appendNs, "ns", 1);

    LineStore store;
    store.setSpillFolder(spill.path());
    fill(store, pool, 0, lines);
    store.finishSpilling();
    qint64 textBytes = 0;
    store.scan(0, store.lineCount(), false, [&](qint64, int, QByteArrayView text) {
        textBytes += text.size();
        return true;
    });
    std::printf("store.text_mb = %.1f MB\n", textBytes / 1e6);
    std::fflush(stdout);
    // Every match of a rare string, over every line (most of them read back from the spill).
    const qint64 expectedMatches = (lines + rareEvery / 2) / rareEvery;
    std::vector<double> gbPerS;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer searchClock;
        searchClock.start();
        const SearchCount counted = LineSearch::count(store, store.lineCount(), rareNeedle);
        const double seconds = searchClock.nsecsElapsed() / 1e9;
        if (counted.total != expectedMatches) {
            std::fprintf(stderr,
                         "bench_store: %lld matches, not %lld\n",
                         counted.total,
                         expectedMatches);
            return 1;
        }
        gbPerS.push_back(textBytes / seconds / 1e9);
    }
    printSpread("search.gb_per_s", gbPerS, "GB/s", 2);

    // The reference: memmem over a quarter of a gigabyte of the same lines laid end to end.
    {
        QByteArray flat;
        flat.reserve(256 * 1024 * 1024);
        while (flat.size() < 256 * 1024 * 1024 - 64)
            flat += pool.lines.at(qsizetype(flat.size() % pool.lines.size())).toUtf8();
        std::vector<double> reference;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer refClock;
            refClock.start();
            const void *found = memmem(
                    flat.constData(), size_t(flat.size()), rareNeedle, std::strlen(rareNeedle));
            const double seconds = refClock.nsecsElapsed() / 1e9;
            if (found)
                return 1;
            reference.push_back(flat.size() / seconds / 1e9);
        }
        printSpread("search.memmem_reference_gb_per_s", reference, "GB/s", 2);
    }

    // A match on the last screen (50 rows), the way the pane searches while it stands at the
    // bottom: backward from the end, and forward from the last screen's top.
    const qint64 count = store.lineCount();
    store.append(QStringLiteral("last screen: %1 again").arg(rareNeedle), 0);
    for (int i = 0; i < 20; ++i)
        store.append(pool.lines.at(i), 0);
    LineSearch search;
    std::vector<double> backwardMs;
    std::vector<double> forwardMs;
    for (int run = 0; run < runs; ++run) {
        const double back = firstMatchMs(search, store, rareNeedle, {}, true, count);
        const double forward
                = firstMatchMs(search, store, rareNeedle, {count + 21 - 50, -1, 0}, false, count);
        if (back < 0 || forward < 0)
            return 1;
        backwardMs.push_back(back);
        forwardMs.push_back(forward);
    }
    printSpread("search.first_match_ms", backwardMs, "ms", 3);
    // The search alone, on this thread: what the two handovers between threads add to it above.
    std::vector<double> directMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer direct;
        direct.start();
        const SearchHit hit = LineSearch::find(store, store.lineCount(), rareNeedle, {}, true);
        directMs.push_back(direct.nsecsElapsed() / 1e6);
        if (hit.line != count)
            return 1;
    }
    printSpread("search.find_last_screen_same_thread_ms", directMs, "ms", 3);
    printSpread("search.first_match_forward_ms", forwardMs, "ms", 3);
    return 0;
}
