// The main window with several links at once, on a visible X display (the program starts itself
// under xvfb-run when no DISPLAY is set), every view live, each link logging to its own session
// log:
//   absorb    rounds of three ladders: one link, measured exactly as bench_window
//             measures window.absorb_lines_per_s (the reference of the same round), then 2 and
//             4 demo targets at once over loopback TCP, each flooding at rate / links lines per
//             second with a seed of its own; a rate passes when the last line of all is painted
//             within 10.5 s, the raw pane holds every line of every link once and in its link's
//             order, nothing is "not shown", the table, tag monitor and plot hold every line
//             meant for them, and each session log holds all of its link's lines. The ratio of
//             each round is its multi-link figure over its one-link figure; median, min and max
//             over the rounds.
//   order     two peers of our own stamp every line with the monotonic clock as they write it;
//             the raw pane's lines, read in order, must never show a line after one that the
//             other link sent more than the order window later. Three runs of 10 s: both
//             links steady, one steady and the other sparse, and both faster together than the
//             window shows them (each link alone reads them easily).
//   log       a 30 s flood of two peers, as fast as each link reads: each session log must hold
//             every line its own peer sent, and none of the other's.
// Three runs of each (the ladders: three rounds), the median printed, min and max as _min and
// _max.
// Usage: bench_multi [parts, default absorb,order,log] [runs, default 3]
//        bench_multi at=RATE [links, default 2]   one absorb run at that total rate
#include "absorbladder.h"
#include "appsetup.h"
#include "benchfigures.h"
#include "loopbackpeer.h"
#include "serialworker.h"
#include "windowbench.h"
#include "xdisplay.h"

#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <time.h>

namespace {

using absorbladder::Showing;

// How much later a line of the other link may have been sent than a line shown after it: one
// frame at 60 Hz. The raw pane paints at most once a frame, so lines of two links that reach the
// window within one frame of each other can be put in order before the paint that shows them
// without holding anything back from the screen; a wider window would excuse a merge that puts
// lines of the same moment a paint or more apart. The window also covers the time from a peer's
// write to its worker's read (on loopback with TCP_NODELAY well under a millisecond on a quiet
// machine; the longest seen is printed as the merged timeline's read delay).
constexpr qint64 orderWindowMs = 16;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A peer's lines: "<10-digit sequence> <link letter> t=<19-digit monotonic ns> <body>", the time
// taken as the line is written. Paced at a rate from the first line (0: as fast as the link
// takes them) for a time, then the peer closes. Shared between the peer's thread, which writes,
// and the benchmark, which reads what was sent once the peer has finished.
class StampedLines
{
public:
    StampedLines(char linkLetter, int linesPerSecond, qint64 milliseconds)
        : letter(linkLetter)
        , rate(linesPerSecond)
        , durationNs(milliseconds * 1'000'000)
    {}

    // The peer's producer: the next chunk, false once the time is over.
    bool produce(QByteArray &chunk)
    {
        chunk.clear();
        if (startNs < 0)
            startNs = monotonicNs();
        // Paced, one tick a millisecond: the lines due by then are written together.
        if (rate > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const qint64 elapsed = monotonicNs() - startNs;
        const qint64 next = produced.load();
        qint64 due = next + 256;
        if (rate > 0) {
            const qint64 total = durationNs / 1'000'000 * rate / 1000;
            if (next >= total)
                return false;
            due = std::min(total, elapsed / 1000 * rate / 1'000'000);
        } else if (elapsed >= durationNs) {
            return false;
        }
        for (qint64 sequence = next; sequence < due; ++sequence)
            appendLine(chunk, sequence);
        produced.store(std::max(next, due));
        return true;
    }
    LoopbackPeer::Producer producer()
    {
        return [this](QByteArray &chunk) { return produce(chunk); };
    }
    qint64 sent() const { return produced.load(); }

    const char letter;

private:
    void appendLine(QByteArray &out, qint64 sequence) const
    {
        static constexpr const char *bodies[] = {
                "[ORD] uptime=%lld free=30412 state=run",
                "log: poll sensor %lld ok, queue depth 7",
                "rx frame %lld crc ok, length 64 bytes",
                "Messwert übernommen: %lld µs, Lüfter 40 %%",
        };
        char body[96];
        std::snprintf(body, sizeof body, bodies[sequence % 4], static_cast<long long>(sequence));
        char line[160];
        const int length = std::snprintf(line,
                                         sizeof line,
                                         "%010lld %c t=%019lld %s\r\n",
                                         static_cast<long long>(sequence),
                                         letter,
                                         static_cast<long long>(monotonicNs()),
                                         body);
        out.append(line, length);
    }

    int rate;
    qint64 durationNs;
    qint64 startNs = -1;
    std::atomic<qint64> produced{0};
};

// One line of StampedLines as read back: its link, its sequence number and its time; letter 0
// for a text that is no such line.
struct Stamped
{
    char letter = 0;
    qint64 sequence = -1;
    qint64 sentNs = -1;
};

int codeAt(QByteArrayView text, qsizetype i)
{
    return text[i];
}
int codeAt(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

// The number the n digits from the position spell, -1 when one is no digit.
template<typename View>
qint64 digitsAt(View text, qsizetype at, qsizetype n)
{
    qint64 value = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const int c = codeAt(text, i);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

Stamped parseStamped(QByteArrayView text)
{
    if (text.size() < 34 || text[10] != ' ' || text[12] != ' ' || text[13] != 't'
        || text[14] != '=')
        return {};
    const qint64 sequence = digitsAt(text, 0, 10);
    const qint64 sent = digitsAt(text, 15, 19);
    if (sequence < 0 || sent < 0)
        return {};
    return {text[11], sequence, sent};
}

// A main window laid out as at a first start, its first link connected through the connect
// dialog to the first peer and the others added beside it, each logging to its own file.
struct PeerWindow
{
    std::vector<std::unique_ptr<StampedLines>> lines;
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    QTemporaryDir dir;
    QStringList logPaths;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<absorbladder::BoxWatch> boxes;

    bool open(const std::vector<std::pair<int, qint64>> &paces)
    {
        {
            QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
            store.clear();
            store.sync();
        }
        window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::fprintf(stderr, "window not exposed\n");
        for (size_t i = 0; i < paces.size(); ++i) {
            lines.push_back(
                    std::make_unique<StampedLines>(char('a' + i), paces[i].first, paces[i].second));
            peers.push_back(std::make_unique<LoopbackPeer>(lines.back()->producer(), true));
            logPaths.append(dir.filePath(QStringLiteral("link-%1.log").arg(char('a' + i))));
            const bool connected
                    = i == 0 ? connectWindow(*window, peers.back()->port, logPaths.back())
                             : absorbladder::addTargetLink(
                                     *window, peers.back()->port, logPaths.back());
            if (!connected) {
                std::fprintf(stderr, "cannot open link %c\n", char('a' + i));
                return false;
            }
        }
        boxes = std::make_unique<absorbladder::BoxWatch>();
        return true;
    }
    // Says what the first box the window raised said, if one came.
    void reportBoxes() const
    {
        if (boxes && !boxes->said.isEmpty())
            std::fprintf(stderr, "    the window said \"%s\"\n", qPrintable(boxes->said));
    }

    // Waits until every peer has finished, every worker has read what its peer sent and the raw
    // view holds it (or the window said how many it skipped); false when the time ran out.
    bool settle(int limitMs)
    {
        QElapsedTimer clock;
        clock.start();
        const LineStore &store = window->findChild<RawView *>()->store();
        absorbladder::StoreProgress progress;
        while (clock.elapsed() < limitMs) {
            bool done = true;
            qint64 total = 0;
            for (size_t i = 0; i < peers.size(); ++i) {
                const SerialWorker *worker = window->linkWorker(int(i));
                done = done && peers[i]->finished && worker
                       && qint64(worker->linesReceived()) >= lines[i]->sent();
                total += lines[i]->sent();
            }
            const qint64 notShown = absorbladder::linesNotShown(*window, int(peers.size()));
            if (done && progress.advance(store) + notShown >= total)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }

    // Closes the window: every link and its session log.
    void close()
    {
        window->close();
        window.reset();
        reportBoxes();
        boxes.reset();
    }
};

// What the raw pane shows of two stamped links, read in order.
struct OrderCount
{
    qint64 shown = 0;
    qint64 violations = 0;
    // Lines whose source in the store is not the link that sent them.
    qint64 wrongSource = 0;
    // The most a line came after one the other link sent later, in ms.
    double worstLagMs = 0;
};

OrderCount countOrder(const LineStore &store)
{
    OrderCount count;
    // The latest send time shown so far, per link.
    std::array<qint64, 2> latest{-1, -1};
    for (qint64 i = 0; i < store.lineCount(); ++i) {
        if (store.kind(i) != LineKind::Received)
            continue;
        const StoredLine line = store.line(i);
        const QByteArray text = line.text.toUtf8();
        const Stamped stamped = parseStamped(text);
        if (stamped.letter != 'a' && stamped.letter != 'b')
            continue;
        const int link = stamped.letter - 'a';
        ++count.shown;
        count.wrongSource += line.source == link ? 0 : 1;
        const qint64 other = latest[size_t(1 - link)];
        if (other >= 0 && other > stamped.sentNs) {
            const qint64 lag = other - stamped.sentNs;
            count.worstLagMs = std::max(count.worstLagMs, double(lag) / 1e6);
            count.violations += lag > orderWindowMs * 1'000'000 ? 1 : 0;
        }
        latest[size_t(link)] = std::max(latest[size_t(link)], stamped.sentNs);
    }
    return count;
}

// The merged timeline as the window's set of links hands it to the views, line by line: how
// long the links' lines waited before their worker read them (the read time is on the same
// monotonic clock as the peers' stamps), and whether the timeline keeps to the order the lines
// were read in. These tell a merge out of order from lines read late.
struct MergedWatch
{
    std::array<qint64, 2> latestRead{-1, -1};
    qint64 readViolations = 0;
    double worstReadDelayMs = 0;

    void take(const DisplayBatch &batch)
    {
        for (const ReceivedLine &item : batch) {
            if (item.kind != ReceivedLine::Line || item.readAt < 0 || item.source < 0
                || item.source > 1)
                continue;
            const QStringView text(item.text);
            if (text.size() >= 34 && text[13] == u't') {
                const qint64 sent = digitsAt(text, 15, 19);
                if (sent >= 0)
                    worstReadDelayMs = std::max(worstReadDelayMs, double(item.readAt - sent) / 1e6);
            }
            const qint64 other = latestRead[size_t(1 - item.source)];
            readViolations += other - item.readAt > orderWindowMs * 1'000'000 ? 1 : 0;
            latestRead[size_t(item.source)]
                    = std::max(latestRead[size_t(item.source)], item.readAt);
        }
    }
};

// One order run: two links paced for 10 s, the pane read in order once everything is in.
OrderCount orderRun(const char *name, int rateA, int rateB)
{
    PeerWindow run;
    OrderCount count;
    if (!run.open({{rateA, 10000}, {rateB, 10000}})) {
        count.violations = -1;
        return count;
    }
    MergedWatch merged;
    QObject::connect(run.window->links(),
                     &LinkSet::batchReady,
                     run.window->links(),
                     [&merged](const DisplayBatch &batch) { merged.take(batch); });
    const bool settled = run.settle(60000);
    count = countOrder(run.window->findChild<RawView *>()->store());
    std::fprintf(stderr,
                 "  order, %s (%d and %d lines/s): %lld of %lld lines shown%s, %lld after a line "
                 "sent over %lld ms later, worst %.2f ms, %lld with another link's source\n",
                 name,
                 rateA,
                 rateB,
                 qlonglong(count.shown),
                 qlonglong(run.lines[0]->sent() + run.lines[1]->sent()),
                 settled ? "" : " (did not settle in 60 s)",
                 qlonglong(count.violations),
                 qlonglong(orderWindowMs),
                 count.worstLagMs,
                 qlonglong(count.wrongSource));
    std::fprintf(stderr,
                 "    merged timeline: %lld lines after a line the other link read over %lld ms "
                 "later; a line read at most %.2f ms after it was sent\n",
                 qlonglong(merged.readViolations),
                 qlonglong(orderWindowMs),
                 merged.worstReadDelayMs);
    run.close();
    return count;
}

// Runs of the three cases; the figures are the median run's, with the spread of the runs.
void order(int runs)
{
    std::vector<double> steady;
    std::vector<double> sparse;
    std::vector<double> overload;
    std::vector<double> total;
    double worstLagMs = 0;
    qint64 shown = 0;
    qint64 wrongSource = 0;
    for (int run = 0; run < runs; ++run) {
        // Both steady at a rate the window takes on a loaded machine; one steady beside one
        // that writes a line now and then, which a merge must neither hold back nor put out of
        // place; and both at a rate that each link reads easily but the window together does
        // not, so that lines wait for the views.
        const OrderCount counts[] = {
                orderRun("both steady", 50000, 50000),
                orderRun("one sparse", 50000, 20),
                orderRun("window overloaded", 250000, 250000),
        };
        steady.push_back(double(counts[0].violations));
        sparse.push_back(double(counts[1].violations));
        overload.push_back(double(counts[2].violations));
        total.push_back(steady.back() + sparse.back() + overload.back());
        for (const OrderCount &count : counts) {
            worstLagMs = std::max(worstLagMs, count.worstLagMs);
            shown += count.shown;
            wrongSource += count.wrongSource;
        }
    }
    figure("multi.order_window_ms", double(orderWindowMs), "ms");
    BenchFigures::figures("multi.order_violations", total, "lines");
    BenchFigures::figures("multi.order_violations_steady", steady, "lines");
    BenchFigures::figures("multi.order_violations_sparse", sparse, "lines");
    BenchFigures::figures("multi.order_violations_overload", overload, "lines");
    figure("multi.order_worst_lag_ms", worstLagMs, "ms");
    figure("multi.order_lines_shown", double(shown), "lines");
    figure("multi.source_mismatches", double(wrongSource), "lines");
}

// What a link's session log holds of its peer's lines.
struct LogCheck
{
    qint64 missing = 0;
    // Lines of the other link, lines repeated, and received lines that are no peer line.
    qint64 extra = 0;
};

LogCheck checkLog(const QString &path, char letter, qint64 sent)
{
    LogCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {sent, 0};
    std::vector<bool> seen(size_t(sent), false);
    qint64 found = 0;
    while (!file.atEnd()) {
        const QByteArray record = file.readLine();
        // A received line follows its stamp "hh:mm:ss.zzz" after two spaces; markers of the
        // session and the link follow theirs after one.
        if (record.size() < 14 || record.mid(12, 2) != "  ")
            continue;
        const Stamped line = parseStamped(QByteArrayView(record).sliced(14));
        if (line.letter != letter || line.sequence < 0 || line.sequence >= sent
            || seen[size_t(line.sequence)]) {
            ++check.extra;
            continue;
        }
        seen[size_t(line.sequence)] = true;
        ++found;
    }
    check.missing = sent - found;
    return check;
}

// What one flood leaves in each link's log.
struct FloodLogs
{
    std::array<qint64, 2> missing{-1, -1};
    qint64 extra = -1;
};

FloodLogs logFloodRun()
{
    constexpr qint64 floodMs = 30000;
    FloodLogs logs;
    PeerWindow run;
    if (!run.open({{0, floodMs}, {0, floodMs}})) {
        std::fprintf(stderr, "  log: the links did not open\n");
        return logs;
    }
    const bool settled = run.settle(int(floodMs) + 120000);
    const qint64 notShown = absorbladder::linesNotShown(*run.window, 2);
    run.close();
    logs.extra = 0;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const StampedLines &lines = *run.lines[i];
        const LogCheck check = checkLog(run.logPaths[int(i)], lines.letter, lines.sent());
        std::fprintf(stderr,
                     "  log %c: %lld lines sent in %lld s, %lld missing from its log, %lld there "
                     "that it did not send once%s\n",
                     lines.letter,
                     qlonglong(lines.sent()),
                     qlonglong(floodMs / 1000),
                     qlonglong(check.missing),
                     qlonglong(check.extra),
                     settled ? "" : " (the links did not settle)");
        logs.missing[i] = check.missing;
        logs.extra += check.extra;
    }
    std::fprintf(
            stderr, "  log: the window skipped %lld lines of the flood\n", qlonglong(notShown));
    return logs;
}

void logFlood(int runs)
{
    std::vector<double> missingA;
    std::vector<double> missingB;
    std::vector<double> missing;
    std::vector<double> extra;
    for (int run = 0; run < runs; ++run) {
        const FloodLogs logs = logFloodRun();
        missingA.push_back(double(logs.missing[0]));
        missingB.push_back(double(logs.missing[1]));
        missing.push_back(double(logs.missing[0] + logs.missing[1]));
        extra.push_back(double(logs.extra));
    }
    BenchFigures::figures("multi.log_lines_missing_a", missingA, "lines");
    BenchFigures::figures("multi.log_lines_missing_b", missingB, "lines");
    BenchFigures::figures("multi.log_lines_missing", missing, "lines");
    BenchFigures::figures("multi.log_lines_extra", extra, "lines");
}

void absorbRounds(int rounds)
{
    std::vector<double> one;
    std::vector<double> two;
    std::vector<double> four;
    std::vector<double> ratioTwo;
    std::vector<double> ratioFour;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        one.push_back(absorbladder::absorb(Showing::Raw, 1));
        two.push_back(absorbladder::absorb(Showing::Raw, 2));
        four.push_back(absorbladder::absorb(Showing::Raw, 4));
        ratioTwo.push_back(one.back() > 0 ? two.back() / one.back() : 0);
        ratioFour.push_back(one.back() > 0 ? four.back() / one.back() : 0);
        std::fprintf(
                stderr,
                "round %d: 1 link %.0f, 2 links %.0f (%.2f x), 4 links %.0f (%.2f x) lines/s\n",
                round + 1,
                one.back(),
                two.back(),
                ratioTwo.back(),
                four.back(),
                ratioFour.back());
    }
    BenchFigures::figures("multi.window_absorb_lines_per_s", one, "lines/s");
    BenchFigures::figures("multi.absorb_lines_per_s_2", two, "lines/s");
    BenchFigures::figures("multi.absorb_lines_per_s_4", four, "lines/s");
    BenchFigures::figures("multi.absorb_ratio_2", ratioTwo, "x");
    BenchFigures::figures("multi.absorb_ratio_4", ratioFour, "x");
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_multi");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const QByteArray first = argc > 1 ? QByteArray(argv[1]) : QByteArray("absorb,order,log");
    if (first.startsWith("at=")) {
        const int links = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
        return absorbladder::keepsUp(first.mid(3).toInt(), 10, Showing::Raw, links) ? 0 : 1;
    }
    const QByteArrayList parts = first.split(',');
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    if (parts.contains("absorb"))
        absorbRounds(runs);
    if (parts.contains("order"))
        order(runs);
    if (parts.contains("log"))
        logFlood(runs);
    return 0;
}
