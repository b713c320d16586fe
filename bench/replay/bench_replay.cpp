// A session log of 1,000,000 lines (text, tag lines with pairs, table rows) replayed at once:
//   replay.read_lines_per_s  the log read back through the replay alone (its reader thread and
//                            the receive pipeline), to a receiver that takes every step at once
//   replay.lines_per_s       the same log into every view of a visible main window, until the
//                            raw view, the table and the tag panels show the last line
//   replay.sparse_rss_growth_mb  growth of the process's peak RSS while a 2 GB sparse file
//                            (NUL bytes, no line feed) is replayed at once to such a receiver
//   replay.sparse_mb_per_s   how fast that file goes through
// on a visible X display (the program starts itself under xvfb-run when no DISPLAY is set).
// Usage: bench_replay [lines] [runs]
#include "appsetup.h"
#include "mainwindow.h"
#include "rawview.h"
#include "sessionreplay.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "xdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s = %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

bool writeLog(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray out("\n--- Session started: 2026-12-22T09:00:00 ---\n"
                   "09:00:00.000  #n,temp,volt\n");
    out.reserve(64 * 1024 * 1024);
    char stamp[32];
    for (int i = 0; i < lines; ++i) {
        const int ms = 9 * 3600000 + i; // a line a millisecond
        std::snprintf(stamp,
                      sizeof stamp,
                      "%02d:%02d:%02d.%03d  ",
                      ms / 3600000 % 24,
                      ms / 60000 % 60,
                      ms / 1000 % 60,
                      ms % 1000);
        out += stamp;
        switch (i % 4) {
        case 0:
            out += "[WDG] uptime=" + QByteArray::number(i) + " free=" + QByteArray::number(i % 977);
            break;
        case 1:
            out += QByteArray::number(i) + "," + QByteArray::number(i % 100) + ".5,3.3";
            break;
        case 2:
            out += "[PWR] vbat=3." + QByteArray::number(i % 100) + " temp=41.5";
            break;
        default:
            out += "task " + QByteArray::number(i % 7) + " done in " + QByteArray::number(i % 13)
                   + " ms";
        }
        out += '\n';
    }
    out += "--- Session ended: 2026-12-22T09:20:00 ---\n";
    return file.write(out) == out.size();
}

// Plays the file at once to a receiver that reports every step shown at once; the items and
// the characters of their lines, or -1 items when it did not end.
std::pair<qint64, qint64> playAlone(const QString &path)
{
    SessionReplay replay;
    if (!replay.open(path))
        return {-1, 0};
    qint64 items = 0;
    qint64 chars = 0;
    QObject::connect(
            &replay, &SessionReplay::itemsReady, [&](const QList<SessionReplay::Item> &got) {
                items += got.size();
                for (const SessionReplay::Item &item : got)
                    chars += item.event.line.size();
                replay.batchesShown(1);
            });
    QObject::connect(&replay, &SessionReplay::finished, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
    replay.start(0);
    if (QCoreApplication::exec() != 0)
        return {-1, 0};
    return {items, chars};
}

// Peak resident set size of the process so far, in kB.
qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_replay");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir dir;
    // First, before anything else has raised the peak: nothing of a huge file is held beyond a
    // few chunks, so the peak RSS hardly grows.
    const QString sparse = dir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile file(sparse);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(2) << 30)) {
            std::fprintf(stderr, "bench_replay: cannot make %s\n", qPrintable(sparse));
            return 1;
        }
    }
    const qint64 before = peakRssKb();
    QElapsedTimer sparseClock;
    sparseClock.start();
    const auto [sparseItems, sparseChars] = playAlone(sparse);
    QFile::remove(sparse);
    if (sparseItems < 0 || sparseChars != (qint64(2) << 30)) {
        std::fprintf(stderr, "bench_replay: the sparse file did not play whole\n");
        return 1;
    }
    const double seconds = double(sparseClock.nsecsElapsed()) / 1e9;
    figure("replay.sparse_rss_growth_mb", double(peakRssKb() - before) / 1024.0, "MB");
    figure("replay.sparse_mb_per_s", 2048.0 / seconds, "MB/s");
    const QString path = dir.filePath(QStringLiteral("session.log"));
    if (!writeLog(path, lines)) {
        std::fprintf(stderr, "bench_replay: cannot write %s\n", qPrintable(path));
        return 1;
    }

    std::vector<double> read;
    std::vector<double> shown;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const qint64 items = playAlone(path).first;
        if (items < 0)
            return 1;
        read.push_back(double(items) / (double(clock.nsecsElapsed()) / 1e9));

        MainWindow window;
        window.show();
        auto *raw = window.findChild<RawView *>();
        QTextDocument *pane = raw->findChild<QPlainTextEdit *>()->document();
        auto *table = window.findChild<TableView *>();
        auto *tags = window.findChild<TagWidget *>();
        QCoreApplication::processEvents();
        // Shown: every line is in the pane (one block each, the replay's marker, the header line
        // and the empty last one), the table widget shows the last row and the history of [PWR]
        // its last value.
        const QString lastRow = QString::number(lines - 1 - (lines - 1 + 3) % 4);
        const int lastPower = lines - 1 - (lines - 1 + 2) % 4;
        const QString lastValue = QStringLiteral("vbat=3.%1 temp=41.5").arg(lastPower % 100);
        auto *tableWidget = table->findChild<QTableWidget *>();
        bool done = false;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!window.sessionReplay()->atEnd() || pane->blockCount() < lines + 3)
                return;
            const int rows = tableWidget->rowCount();
            const QTableWidgetItem *cell = rows > 0 ? tableWidget->item(rows - 1, 0) : nullptr;
            if (!cell || cell->text() != lastRow)
                return;
            TagPanel *panel = tags->panel(QStringLiteral("PWR"));
            auto *history = panel ? panel->findChild<QPlainTextEdit *>(QStringLiteral("history"))
                                  : nullptr;
            if (!history || !history->document()->lastBlock().text().endsWith(lastValue))
                return;
            done = true;
            probe.stop();
            QCoreApplication::exit(0);
        });
        clock.restart();
        if (!window.replayFile(path, 0))
            return 1;
        probe.start();
        QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
        app.exec();
        if (!done) {
            std::fprintf(stderr, "bench_replay: the views did not show the log in time\n");
            return 1;
        }
        shown.push_back(double(lines) / (double(clock.nsecsElapsed()) / 1e9));
        std::fprintf(stderr, "# run %d: %.0f lines/s\n", run + 1, shown.back());
    }
    figure("replay.read_lines_per_s", median(read), "lines/s");
    figure("replay.lines_per_s", median(shown), "lines/s");

    return 0;
}
