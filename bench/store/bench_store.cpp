#include "linesearch.h"
#include "linestore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

void printSpread(const char *name, std::vector<double> values, const char *unit, int decimals)
{
    std::sort(values.begin(), values.end());
    std::printf("%s = %.*f %s (min %.*f, max %.*f, %zu runs)\n",
                name,
                decimals,
                values[values.size() / 2],
                unit,
                decimals,
                values.front(),
                decimals,
                values.back(),
                values.size());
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

void fill(LineStore &store, const Pool &pool, qint64 count)
{
    const qsizetype poolSize = pool.lines.size();
    for (qint64 i = 0; i < count; ++i) {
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("The scrollback's line store and its search.");
    parser.addHelpOption();
    parser.addOptions({
            {"lines", "Lines in the big store.", "N", "20000000"},
            {"runs", "Runs per figure.", "N", "3"},
    });
    parser.process(app);
    const qint64 lines = parser.value("lines").toLongLong();
    const int runs = std::max(1, parser.value("runs").toInt());
    QTemporaryDir spill;
    const Pool pool(4096);

    // Appends alone, into a store of 2 M lines with the default budget (so spilling too).
    std::vector<double> appendNs;
    for (int run = 0; run < runs; ++run) {
        LineStore store;
        store.setSpillFolder(spill.path());
        constexpr qint64 count = 2000000;
        QElapsedTimer clock;
        clock.start();
        fill(store, pool, count);
        appendNs.push_back(double(clock.nsecsElapsed()) / count);
    }
    printSpread("store.append_ns_per_line", appendNs, "ns", 1);

    const double rssBefore = statusMb("VmRSS:");
    const double anonBefore = statusMb("RssAnon:");
    LineStore store;
    store.setSpillFolder(spill.path());
    bool failed = false;
    store.setSpillFailedHandler([&](const QString &reason) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(reason));
        failed = true;
    });
    QElapsedTimer clock;
    clock.start();
    fill(store, pool, lines);
    const double fillSeconds = clock.nsecsElapsed() / 1e9;
    if (failed)
        return 1;
    qint64 textBytes = 0;
    store.scan(0, store.lineCount(), false, [&](qint64, int, QByteArrayView text) {
        textBytes += text.size();
        return true;
    });
    std::printf("store.lines = %lld lines\n", store.lineCount());
    std::printf("store.text_mb = %.1f MB\n", textBytes / 1e6);
    std::printf("store.fill_s = %.2f s\n", fillSeconds);
    // Over the whole fill, with about 0.9 GB written to the spill file on the way.
    std::printf("store.append_ns_per_line_20m = %.1f ns\n", fillSeconds * 1e9 / lines);
    std::printf("store.index_bytes_per_line = %.2f bytes\n",
                double(store.indexBytes()) / store.lineCount());
    std::printf("store.resident_text_mb = %.1f MB\n", store.textBytes() / 1e6);
    std::printf("store.spill_file_mb = %.1f MB\n", store.spilledBytes() / 1e6);
    std::printf("store.rss_mb_20m_lines = %.1f MB\n", statusMb("VmRSS:") - rssBefore);
    std::printf("store.rss_anon_mb_20m_lines = %.1f MB\n", statusMb("RssAnon:") - anonBefore);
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
    printSpread("search.first_match_forward_ms", forwardMs, "ms", 3);
    return 0;
}
