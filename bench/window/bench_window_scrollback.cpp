// A long session through the main window on a visible X display (the program starts itself under
// xvfb-run when no DISPLAY is set): the demo target's flood profile (~50-byte lines, each starting
// with its sequence number) over loopback TCP at a steady rate, 20,000,000 lines (~1 GB of text)
// by default, Raw output tab showing, as a first start lays the window out. The raw view keeps
// every line; beyond its resident budget the text goes to a spill file in the cache folder, here
// a temporary one (XDG_CACHE_HOME).
//   rss_growth_mb_20m_lines   the process's peak RSS during the run less its RSS once the first
//                             lines were shown, in MiB (beside it the anonymous part, the growth
//                             left at the end, the spill file's size, and the store's index
//                             and resident text as parts of the growth)
//   scrollback_seconds        from the first line shown until the last was painted
// The run counts only when the pane holds every line: as many rows as lines (the window's own
// markers aside), the last one painted, no line counted as not shown, and rows sampled across
// the whole scrollback (read back from the spill file for the oldest) carrying their sequence
// number in order. One run: it takes minutes.
// Usage: bench_window_scrollback [lines, 20000000] [lines/s, 150000]
#include "appsetup.h"
#include "windowbench.h"
#include "xdisplay.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qsizetype stampLength = 16; // "[hh:mm:ss.zzz]  "
constexpr double mib = 1024.0 * 1024.0;

// The sequence number that starts a flood row after its stamp, -1 for any other row.
qint64 sequenceOf(const QString &row)
{
    if (row.size() < stampLength + 10)
        return -1;
    bool ok = false;
    const qint64 sequence = QStringView(row).mid(stampLength, 10).toLongLong(&ok);
    return ok ? sequence : -1;
}

// The bytes of every file under the folder.
qint64 folderBytes(const QString &path)
{
    qint64 bytes = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// The sequence number of the last flood line the pane's latest paint drew, -1 for none.
qint64 lastPaintedSequence(const LogPane *pane)
{
    const qint64 last = std::min(pane->lastPaintedRow(), pane->rowCount() - 1);
    for (qint64 row = last; row >= 0 && row > last - 64; --row) {
        const qint64 sequence = sequenceOf(pane->rowText(row));
        if (sequence >= 0)
            return sequence;
    }
    return -1;
}

// Rows of flood lines sampled over the pane: each must carry the sequence number its place
// gives it (the markers above the first flood line aside). Returns how many did not.
qint64 misplacedSamples(const LogPane *pane, qint64 lines, int samples)
{
    qint64 offset = 0;
    while (offset < pane->rowCount() && sequenceOf(pane->rowText(offset)) != 0)
        ++offset;
    qint64 wrong = 0;
    QRandomGenerator random(11);
    for (int i = 0; i < samples; ++i) {
        const qint64 sequence = i == 0 ? lines - 1 : qint64(random.bounded(quint64(lines)));
        if (sequenceOf(pane->rowText(offset + sequence)) != sequence)
            ++wrong;
    }
    return wrong;
}

int run(qint64 lines, int rate, const QString &cache)
{
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.sync();
    }
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    LogPane *pane = rawPane(window);
    QProcess target;
    if (!startTarget(window, target, rate, lines, QString())) {
        std::fprintf(stderr, "cannot start the demo target\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    while (pane->rowCount() < 1000 && clock.elapsed() < 10000)
        QTest::qWait(1);
    const long rssStart = rssKiB();
    const long anonStart = statusKiB("RssAnon:");
    long rssPeak = rssStart;
    long anonPeak = anonStart;
    clock.start();
    const qint64 limit = lines * 3000 / rate + 120000;
    qint64 reported = 0;
    qint64 paintedAt = -1;
    while (clock.elapsed() < limit) {
        // Waits for events as the program's own loop does, sampling the memory every 20 ms.
        QTest::qWait(20);
        rssPeak = std::max(rssPeak, rssKiB());
        anonPeak = std::max(anonPeak, statusKiB("RssAnon:"));
        // Done once the latest paint drew the last line (above the window's own markers, such
        // as the link lost at the end).
        if (lastPaintedSequence(pane) == lines - 1) {
            paintedAt = clock.elapsed();
            break;
        }
        if (clock.elapsed() - reported >= 10000) {
            reported = clock.elapsed();
            std::fprintf(stderr,
                         "  %.0f s: %lld rows, RSS +%.0f MiB, spill %.0f MiB, %lld not shown\n",
                         double(reported) / 1000.0,
                         qlonglong(pane->rowCount()),
                         double(rssKiB() - rssStart) / 1024.0,
                         double(folderBytes(cache)) / mib,
                         qlonglong(linesNotShown(window)));
        }
    }
    const long rssEnd = rssKiB();
    const long anonEnd = statusKiB("RssAnon:");
    const qint64 spill = folderBytes(cache);
    // Who holds the growth: the store's index entries and its text in memory; the rest is the
    // pane's row map and cache, the other views and the heap's own.
    const LineStore &store = window.findChild<RawView *>()->store();
    const double indexBytes = double(store.indexBytes());
    const double textBytes = double(store.textBytes());
    const qint64 notShown = linesNotShown(window);
    qint64 flood = 0;
    // Rows that are flood lines: all of them less the window's markers, counted at the ends.
    qint64 markers = 0;
    for (qint64 row = 0; row < std::min<qint64>(pane->rowCount(), 64); ++row)
        markers += sequenceOf(pane->rowText(row)) < 0 ? 1 : 0;
    for (qint64 row = pane->rowCount() - 1; row >= std::max<qint64>(64, pane->rowCount() - 64);
         --row)
        markers += sequenceOf(pane->rowText(row)) < 0 ? 1 : 0;
    flood = pane->rowCount() - markers;
    const qint64 wrong = misplacedSamples(pane, lines, 2000);
    target.kill();
    target.waitForFinished();
    const bool held = paintedAt >= 0 && flood == lines && notShown == 0 && wrong == 0;
    std::fprintf(stderr,
                 "  %lld of %lld lines in the pane, last %s, %lld not shown, %lld of 2000 sampled "
                 "rows misplaced: %s\n",
                 qlonglong(flood),
                 qlonglong(lines),
                 paintedAt >= 0 ? "painted" : "not painted",
                 qlonglong(notShown),
                 qlonglong(wrong),
                 held ? "every line shown" : "lines missing");
    const double seconds = double(paintedAt >= 0 ? paintedAt : clock.elapsed()) / 1000.0;
    const QByteArray suffix
            = lines == 20'000'000 ? QByteArray("20m_lines") : QByteArray::number(lines) + "_lines";
    figure("window.scrollback_lines", double(lines), "lines");
    figure("window.scrollback_rate", rate, "lines/s");
    figure("window.scrollback_seconds", seconds, "s");
    figure("window.scrollback_lines_per_s", double(flood) / seconds, "lines/s");
    figure("window.scrollback_lines_not_shown", double(notShown), "lines");
    figure("window.scrollback_every_line_shown", held ? 1 : 0, "bool");
    figure("window.rss_growth_mb_" + suffix, double(rssPeak - rssStart) / 1024.0, "MiB");
    figure("window.rss_anon_growth_mb_" + suffix, double(anonPeak - anonStart) / 1024.0, "MiB");
    figure("window.rss_growth_mb_" + suffix + "_end", double(rssEnd - rssStart) / 1024.0, "MiB");
    figure("window.rss_anon_growth_mb_" + suffix + "_end",
           double(anonEnd - anonStart) / 1024.0,
           "MiB");
    figure("window.spill_mb_" + suffix, double(spill) / mib, "MiB");
    figure("window.rss_growth_mb_" + suffix + "_store_index", indexBytes / mib, "MiB");
    figure("window.rss_growth_mb_" + suffix + "_store_text", textBytes / mib, "MiB");
    figure("window.rss_growth_mb_" + suffix + "_other",
           (double(rssEnd - rssStart) * 1024.0 - indexBytes - textBytes) / mib,
           "MiB");
    window.close();
    return held ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window_scrollback");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // The spill file goes to the cache folder: a temporary one, removed at the end.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const qint64 lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 20'000'000;
    const int rate = argc > 2 ? QByteArray(argv[2]).toInt() : 150'000;
    return run(std::max<qint64>(lines, 1000), std::max(rate, 1), cache.path());
}
