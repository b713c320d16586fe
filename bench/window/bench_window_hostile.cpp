// The main window under hostile streams over loopback TCP, on a visible X display (the program
// starts itself under xvfb-run when no DISPLAY is set):
//   long line       repaint gap while 100 MB without a line feed arrive
//   hostile         longest repaint gap over hostile streams: random bytes, 100 MB without a
//                   line feed, lone carriage returns, a flood of clear-screens, NUL bytes
// Usage: bench_window_hostile [parts, default longline,hostile] [hostile streams, default all]
#include "appsetup.h"
#include "windowbench.h"
#include "xdisplay.h"

#include "loopbackpeer.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <functional>

namespace {

// Each hostile stream into the window with every view live: the longest repaint gap from the
// first byte until the window has shown the drop that follows the stream's end.
void hostile(const QByteArrayList &only)
{
    struct Stream
    {
        const char *name;
        std::function<std::function<bool(QByteArray &)>()> make;
    };
    const auto repeated = [](const QByteArray &unit, qint64 total) {
        return [unit, total] {
            auto left = std::make_shared<qint64>(total);
            return std::function<bool(QByteArray &)>([unit, left](QByteArray &chunk) {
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
    const std::vector<Stream> streams{
            {"random_bytes",
             [] {
                 auto left = std::make_shared<qint64>(10000000);
                 auto random = std::make_shared<QRandomGenerator>(7);
                 return std::function<bool(QByteArray &)>([left, random](QByteArray &chunk) {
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

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    PaintWatch paints;
    rawPane(window)->viewport()->installEventFilter(&paints);
    auto *raw = window.findChild<RawView *>();
    qint64 worst = 0;
    for (const Stream &stream : streams) {
        if (!only.isEmpty() && !only.contains(stream.name))
            continue;
        // The previous stream's drop marker must not count for this one.
        raw->clear();
        LoopbackPeer peer(stream.make());
        ConnectionSettings link;
        link.isNetwork = true;
        link.host = QStringLiteral("127.0.0.1");
        link.port = peer.port;
        window.openLink(link);
        paints.clock.start();
        paints.last = -1;
        paints.longest = 0;
        QElapsedTimer clock;
        clock.start();
        // The drop's marker comes after everything the stream held.
        const auto dropShown = [&] {
            const QTextBlock last = rawPane(window)->document()->lastBlock().previous();
            return peer.finished && raw->waitingCount() == 0
                   && last.text().contains(QLatin1String("[TRACEWELL] link lost"));
        };
        while (!dropShown() && clock.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::fprintf(stderr,
                     "  %s: %lld bytes in %.2f s, longest repaint gap %lld ms, %lld lines not "
                     "shown\n",
                     stream.name,
                     qlonglong(peer.sent.load()),
                     double(clock.elapsed()) / 1000.0,
                     qlonglong(paints.longest),
                     qlonglong(linesNotShown(window)));
        worst = std::max(worst, paints.longest);
    }
    figure("window.hostile_max_gap_ms", double(worst), "ms");
}

// 100 MB without a line feed, which the link hands on in pieces of 65,536 characters: the
// longest repaint gap of the raw view while it takes them.
void longLine()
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
    PaintWatch paints;
    rawPane(window)->viewport()->installEventFilter(&paints);
    ModalDriver driver([&server](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->tabs->setCurrentIndex(1);
        dialog->hostEdit->setText(QStringLiteral("127.0.0.1"));
        dialog->portSpin->setValue(server.serverPort());
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    const qint64 pieces = total / (64 * 1024);
    QElapsedTimer clock;
    clock.start();
    // Counted as lines, not as the pane's rows: the view shows a long line in several rows.
    auto *raw = window.findChild<RawView *>();
    const auto shownPieces = [raw] { return qint64(raw->lineCount() - raw->waitingCount()); };
    while (shownPieces() == 0 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    paints.clock.start();
    paints.last = -1;
    clock.start();
    // The window may skip pieces it falls too far behind for; they are counted.
    while (shownPieces() + linesNotShown(window) < pieces - 1 && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    figure("window.long_line_pieces", double(shownPieces()), "lines");
    figure("window.long_line_pieces_not_shown", double(linesNotShown(window)), "lines");
    figure("window.long_line_seconds", double(clock.elapsed()) / 1000.0, "s");
    figure("window.long_line_max_repaint_gap_ms", double(paints.longest), "ms");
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
    if (parts.contains("longline"))
        longLine();
    if (parts.contains("hostile"))
        hostile(argc > 2 ? QByteArray(argv[2]).split(',') : QByteArrayList());
    return 0;
}
