// A session log of about 1 GB (20 M lines of ~50 bytes, tag lines among them) opened at once:
//   replay.index_gb_per_s    the file gone through by the session-log index alone, page cache
//                            warm, until every line the raw view shows is indexed
//   replay.cat_gb_per_s      `cat FILE > /dev/null` of the same file in the same run
//   replay.index_ratio       the index's rate over cat's
//   replay.index_bytes_per_line  what the index holds per shown line
//   replay.first_screen_ms   from "Open session log" of that file at once in a visible main window,
//                            laid out as a first start lays it out, until its pane has painted
//                            rows of the file (the replay's marker and the file's lines, read back
//                            from the pane after the paint)
// Each figure comes as name (median), name_min and name_max over the runs, on a visible X
// display (the program starts itself under xvfb-run when no DISPLAY is set).
// Usage: bench_replayindex [megabytes] [runs]
#include "appsetup.h"
#include "benchfigures.h"
#include "logpane.h"
#include "mainwindow.h"
#include "rawview.h"
#include "sessionlogindex.h"
#include "xdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchFigures::catSeconds;
using BenchFigures::figures;

// The log's line i after its stamp: about 36 bytes, so that a line is about 50.
QByteArray lineText(qint64 i)
{
    switch (i % 4) {
    case 0:
        return "[WDG] uptime=" + QByteArray::number(i) + " free=" + QByteArray::number(i % 977);
    case 1:
        return QByteArray::number(i) + "," + QByteArray::number(i % 100) + ".5,3.3,1.25";
    case 2:
        return "[PWR] vbat=3." + QByteArray::number(i % 100) + " temp=41.5 ok";
    default:
        return "task " + QByteArray::number(i % 7) + " done in " + QByteArray::number(i % 13)
               + " ms, queue 3";
    }
}

// Writes lines until the file reaches the size; the number of lines.
qint64 writeLog(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    QByteArray out("\n--- Session started: 2026-12-22T09:00:00 ---\n");
    out.reserve(16 * 1024 * 1024);
    qint64 written = 0;
    qint64 i = 0;
    char stamp[32];
    for (; written + out.size() < bytes; ++i) {
        const qint64 ms = 9 * 3600000 + i / 8;
        std::snprintf(stamp,
                      sizeof stamp,
                      "%02d:%02d:%02d.%03d  ",
                      int(ms / 3600000 % 24),
                      int(ms / 60000 % 60),
                      int(ms / 1000 % 60),
                      int(ms % 1000));
        out += stamp;
        out += lineText(i);
        out += '\n';
        if (out.size() > 15 * 1024 * 1024) {
            if (file.write(out) != out.size())
                return -1;
            written += out.size();
            out.clear();
        }
    }
    out += "--- Session ended: 2026-12-22T12:00:00 ---\n";
    if (file.write(out) != out.size())
        return -1;
    return i;
}

// Watches the paints of the raw pane's viewport: the first screen is the first paint after
// which the pane shows the file's rows (its source is the index and rows were drawn).
class FirstScreen : public QObject
{
public:
    FirstScreen(LogPane *watched, RawView *view)
        : pane(watched)
        , raw(view)
    {
        pane->viewport()->installEventFilter(this);
    }

    QElapsedTimer clock;
    qint64 firstScreenNs = -1;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !clock.isValid() || firstScreenNs >= 0)
            return false;
        // Looked at once the paint itself is through.
        QTimer::singleShot(0, this, [this] {
            if (firstScreenNs < 0 && pane->source() != &raw->store() && pane->lastPaintedRow() >= 1
                && pane->rowText(pane->lastPaintedRow()).contains(QLatin1String("  ")))
                firstScreenNs = clock.nsecsElapsed();
        });
        return false;
    }

private:
    LogPane *pane;
    RawView *raw;
};

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_replayindex");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    const qint64 lines = writeLog(path, megabytes * 1024 * 1024);
    if (lines < 0) {
        std::fprintf(stderr, "bench_replayindex: cannot write %s\n", qPrintable(path));
        return 1;
    }
    const double gb = double(QFileInfo(path).size()) / double(1 << 30);
    // Once through, so that every run finds the file in the page cache.
    if (catSeconds(path) < 0)
        return 1;
    std::vector<double> index;
    std::vector<double> cat;
    std::vector<double> ratio;
    std::vector<double> perLine;
    for (int run = 0; run < runs; ++run) {
        const double catTime = catSeconds(path);
        if (catTime < 0)
            return 1;
        cat.push_back(gb / catTime);
        SessionLogIndex source;
        QElapsedTimer clock;
        QObject::connect(&source, &SessionLogIndex::finished, [] { QCoreApplication::exit(0); });
        QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
        clock.start();
        if (!source.open(path, SessionLogIndex::Options()) || app.exec() != 0
            || !source.isComplete()) {
            std::fprintf(stderr, "bench_replayindex: the index did not complete\n");
            return 1;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (source.lineCount() != lines
            || !source.line(lines - 1).text.endsWith(QString::fromLatin1(lineText(lines - 1)))) {
            std::fprintf(stderr,
                         "bench_replayindex: %lld lines indexed of %lld\n",
                         source.lineCount(),
                         lines);
            return 1;
        }
        index.push_back(gb / seconds);
        ratio.push_back(index.back() / cat.back());
        perLine.push_back(double(source.indexBytes()) / double(lines));
        std::fprintf(stderr,
                     "# run %d: %.2f GB, %lld lines indexed in %.2f s, cat %.2f s\n",
                     run + 1,
                     gb,
                     lines,
                     seconds,
                     catTime);
    }
    std::vector<double> firstScreen;
    for (int run = 0; run < runs; ++run) {
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::fprintf(stderr, "bench_replayindex: the window was not exposed\n");
            return 1;
        }
        QTest::qWait(200);
        auto *raw = window->findChild<RawView *>();
        FirstScreen watch(raw->pane(), raw);
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (watch.firstScreenNs >= 0)
                QCoreApplication::exit(0);
        });
        QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
        watch.clock.start();
        if (!window->replayFile(path, 0))
            return 1;
        probe.start();
        if (app.exec() != 0) {
            std::fprintf(stderr, "bench_replayindex: no first screen\n");
            return 1;
        }
        firstScreen.push_back(double(watch.firstScreenNs) / 1e6);
        std::fprintf(stderr,
                     "# run %d: first screen %.0f ms (row %lld: %s)\n",
                     run + 1,
                     firstScreen.back(),
                     raw->pane()->lastPaintedRow(),
                     qPrintable(raw->pane()->rowText(raw->pane()->lastPaintedRow())));
    }
    figures("replay.first_screen_ms", firstScreen, "ms");
    figures("replay.index_gb_per_s", index, "GB/s");
    figures("replay.cat_gb_per_s", cat, "GB/s");
    figures("replay.index_ratio", ratio, "x");
    figures("replay.index_bytes_per_line", perLine, "bytes");
    return 0;
}
