// The main window under hostile streams over loopback TCP, on a visible X display (the program
// starts itself under xvfb-run when no DISPLAY is set):
//   long line       100 MB without a line feed, which the link hands on in pieces of 65,536
//                   characters: the repaint gap, and how many pieces the window showed
//   hostile         each hostile stream in turn (random bytes, 100 MB without a line feed, lone
//                   carriage returns, a flood of clear-screens, NUL bytes): the repaint gap
// The repaint gap is the longest time in which no widget of the window painted, from the first
// byte until the window has painted the raw pane holding the stream's end; the stretch after the
// last paint before that counts. Every widget of the window counts, not only the raw pane: a
// clear repaints the table, the tag monitor and the plot too, and the user sees a window that
// paints nothing as frozen whichever part of it is at fault. The raw pane's own gap (_pane_gap_ms)
// is printed beside it, since the pane can stand still while other widgets paint. Beside them
// the longest a ping
// posted every 20 ms from another thread waited for the window's thread (guiprobe.h). Three runs,
// each in a window of its own; the median is printed, min and max as _min and _max.
// Usage: bench_window_hostile [parts, default longline,hostile] [hostile streams, default all]
//                             [runs, default 3]
#include "appsetup.h"
#include "guiprobe.h"
#include "windowbench.h"
#include "xdisplay.h"

#include "loopbackpeer.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <string>

namespace {

// The longest stretch in which no widget of one window painted.
class WindowPaints : public QObject
{
public:
    WindowPaints(QWidget *watched, LogPane *rawPane)
        : window(watched)
        , logPane(rawPane)
        , pane(rawPane->viewport())
    {
        qApp->installEventFilter(this);
    }
    ~WindowPaints() override { qApp->removeEventFilter(this); }

    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        paneLast = 0;
        paneLongest = 0;
    }
    qint64 now() const { return clock.elapsed(); }
    // Runs the event loop until the pane's latest paint drew its last row (at once if it has),
    // for at most `limit` ms; the stretch until then counts as a gap either way.
    void awaitPanePaint(qint64 limit)
    {
        const qint64 since = now();
        const auto painted = [this] {
            return !logPane->updatePending()
                   && logPane->lastPaintedRow() == logPane->rowCount() - 1;
        };
        while (!painted() && now() - since < limit)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!painted()) {
            longest = std::max(longest, now() - last);
            paneLongest = std::max(paneLongest, now() - paneLast);
            std::fprintf(stderr,
                         "  the pane did not paint its last row: %lld rows, last painted %lld, "
                         "first visible %lld, bar %d of %d, frame %s, auto-scroll %s\n",
                         qlonglong(logPane->rowCount()),
                         qlonglong(logPane->lastPaintedRow()),
                         qlonglong(logPane->firstVisibleRow()),
                         logPane->verticalScrollBar()->value(),
                         logPane->verticalScrollBar()->maximum(),
                         logPane->updatePending() ? "pending" : "not pending",
                         qobject_cast<RawView *>(logPane->parentWidget())
                                         && qobject_cast<RawView *>(logPane->parentWidget())
                                                    ->autoScrollEnabled()
                                 ? "on"
                                 : "off");
        }
    }

    qint64 longest = 0;
    // The same for the raw pane's own paints.
    qint64 paneLongest = 0;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(object);
            if (widget->window() == window) {
                const qint64 at = now();
                longest = std::max(longest, at - last);
                last = at;
                if (widget == pane) {
                    paneLongest = std::max(paneLongest, at - paneLast);
                    paneLast = at;
                }
            }
        }
        return false;
    }

private:
    QWidget *window;
    LogPane *logPane;
    QWidget *pane;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 paneLast = 0;
};

struct Spread
{
    std::map<std::string, std::vector<double>> values;
    std::vector<std::string> order;
    void add(const std::string &name, double value)
    {
        if (!values.count(name))
            order.push_back(name);
        values[name].push_back(value);
    }
    void print(const std::string &name, const char *unit) const
    {
        const std::vector<double> &v = values.at(name);
        figure(name.c_str(), median(v), unit);
        figure((name + "_min").c_str(), *std::min_element(v.begin(), v.end()), unit);
        figure((name + "_max").c_str(), *std::max_element(v.begin(), v.end()), unit);
    }
};

struct Stream
{
    const char *name;
    std::function<LoopbackPeer::Producer()> make;
};

std::vector<Stream> hostileStreams()
{
    const auto repeated = [](const QByteArray &unit, qint64 total) {
        return [unit, total] {
            auto left = std::make_shared<qint64>(total);
            return LoopbackPeer::Producer([unit, left](QByteArray &chunk) {
                if (*left <= 0)
                    return false;
                const qint64 units
                        = std::min<qint64>(*left, std::max<qint64>(1, 1048576 / unit.size()));
                chunk = unit.repeated(units);
                *left -= units;
                return true;
            });
        };
    };
    return {
            {"random_bytes",
             [] {
                 auto left = std::make_shared<qint64>(10000000);
                 auto random = std::make_shared<QRandomGenerator>(7);
                 return LoopbackPeer::Producer([left, random](QByteArray &chunk) {
                     if (*left <= 0)
                         return false;
                     chunk.resize(std::min<qint64>(*left, 1048576));
                     random->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
                     *left -= chunk.size();
                     return true;
                 });
             }},
            {"no_line_feed", repeated(QByteArray(1024, 'x'), 100 * 1024)},
            // Ten lone carriage returns in each line: 10^6 of them.
            {"lone_cr", repeated("a\rb\rc\rd\re\rf\rg\rh\ri\rj\rk\n", 100000)},
            {"clear_screens", repeated("shown before the clear\n\x1b[2J", 1000000)},
            {"nul_bytes", repeated(QByteArray(1024, '\0'), 1024)},
    };
}

// One run of every chosen hostile stream, in one window.
void hostileRun(const QByteArrayList &only, Spread &spread)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    LogPane *pane = rawPane(window);
    WindowPaints paints(&window, pane);
    GuiProbe probe;
    auto *raw = window.findChild<RawView *>();
    auto *clearAll = window.findChild<QAction *>(QStringLiteral("clearAction"));
    qint64 worst = 0;
    for (const Stream &stream : hostileStreams()) {
        if (!only.isEmpty() && !only.contains(stream.name))
            continue;
        // The previous stream's drop marker must not count for this one.
        clearAll->trigger();
        QCoreApplication::processEvents();
        LoopbackPeer peer(stream.make());
        LinkSettings link;
        link.kind = LinkSettings::Tcp;
        link.host = QStringLiteral("127.0.0.1");
        link.port = peer.port;
        paints.start();
        probe.start();
        // Opening the link starts the count of lines not shown afresh.
        window.openLink(link);
        // The drop's marker comes after everything the stream held.
        const auto dropShown = [&] {
            return peer.finished && raw->waitingCount() == 0
                   && lastRow(pane).contains(QLatin1String("[TRACEWELL] link lost"));
        };
        // The pings wake the loop at least every 20 ms.
        while (!dropShown() && paints.now() < 300000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 endAt = paints.now();
        paints.awaitPanePaint(5000);
        probe.stop();
        QCoreApplication::processEvents();
        std::fprintf(stderr,
                     "  %s: %lld bytes, end shown after %.2f s, repaint gap %lld ms (raw pane %lld "
                     "ms), ping %.0f ms, %lld lines not shown\n",
                     stream.name,
                     qlonglong(peer.sent.load()),
                     double(endAt) / 1000.0,
                     qlonglong(paints.longest),
                     qlonglong(paints.paneLongest),
                     probe.longestMs(),
                     qlonglong(linesNotShown(window)));
        const std::string name = std::string("window.hostile_") + stream.name;
        spread.add(name + "_gap_ms", double(paints.longest));
        spread.add(name + "_pane_gap_ms", double(paints.paneLongest));
        spread.add(name + "_ping_ms", probe.longestMs());
        worst = std::max(worst, paints.longest);
    }
    spread.add("window.hostile_max_gap_ms", double(worst));
}

// 100 MB without a line feed; the window may skip pieces it falls too far behind for, and
// those are counted beside the gap.
void longLineRun(Spread &spread)
{
    constexpr qint64 total = 100LL * 1024 * 1024;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 queued = 0;
    const QByteArray chunk(1024 * 1024, 'x');
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        const auto feed = [&, peer] {
            while (queued < total && peer->bytesToWrite() < 4 * chunk.size()) {
                peer->write(chunk);
                queued += chunk.size();
            }
        };
        QObject::connect(peer, &QTcpSocket::bytesWritten, peer, feed);
        feed();
    });

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    WindowPaints paints(&window, rawPane(window));
    GuiProbe probe;
    auto *raw = window.findChild<RawView *>();
    const qint64 pieces = total / (64 * 1024);
    // Counted as lines, not as the pane's rows: the view shows a long line in several rows.
    const auto shownPieces = [raw] { return qint64(raw->lineCount() - raw->waitingCount()); };
    paints.start();
    probe.start();
    if (!connectWindow(window, server.serverPort(), QString()))
        std::fprintf(stderr, "connect dialog not answered\n");
    while (shownPieces() + linesNotShown(window) < pieces - 1 && paints.now() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 endAt = paints.now();
    paints.awaitPanePaint(5000);
    probe.stop();
    QCoreApplication::processEvents();
    const qint64 notShown = linesNotShown(window);
    std::fprintf(stderr,
                 "  long line: %lld pieces shown, %lld not shown, %.2f s, repaint gap %lld ms, "
                 "ping %.0f ms\n",
                 qlonglong(shownPieces()),
                 qlonglong(notShown),
                 double(endAt) / 1000.0,
                 qlonglong(paints.longest),
                 probe.longestMs());
    spread.add("window.long_line_pieces", double(shownPieces()));
    spread.add("window.long_line_pieces_not_shown", double(notShown));
    spread.add("window.long_line_shown_ratio", double(shownPieces()) / double(pieces));
    spread.add("window.long_line_seconds", double(endAt) / 1000.0);
    spread.add("window.long_line_max_repaint_gap_ms", double(paints.longest));
    spread.add("window.long_line_ping_ms", probe.longestMs());
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window_hostile");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const QByteArrayList parts = QByteArray(argc > 1 ? argv[1] : "longline,hostile").split(',');
    const QByteArrayList only
            = argc > 2 && argv[2][0] ? QByteArray(argv[2]).split(',') : QByteArrayList();
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (parts.contains("longline")) {
        Spread spread;
        for (int run = 0; run < runs; ++run)
            longLineRun(spread);
        spread.print("window.long_line_pieces", "lines");
        spread.print("window.long_line_pieces_not_shown", "lines");
        spread.print("window.long_line_shown_ratio", "");
        spread.print("window.long_line_seconds", "s");
        spread.print("window.long_line_max_repaint_gap_ms", "ms");
        spread.print("window.long_line_ping_ms", "ms");
    }
    if (parts.contains("hostile")) {
        Spread spread;
        for (int run = 0; run < runs; ++run)
            hostileRun(only, spread);
        for (const std::string &name : spread.order)
            spread.print(name, "ms");
    }
    return 0;
}
