// The main window under the demo target's output over loopback TCP, on a visible X display
// (the program starts itself under xvfb-run when no DISPLAY is set):
//   ceiling         a bare QPlainTextEdit fed the way the raw view feeds its pane: two char
//                   formats per line, 1,000 lines per pass in one edit block, one scroll a pass
//   absorption      the highest steady --rate of the demo target, stepped up, at which the window
//                   shows every line in time for 10 s with every view live and a session log
//   plot            the same with the Plot tab showing four ticked series of the target's tags,
//                   stepped down from the rate found without plots, and the ratio of the two
// Usage: bench_window [parts, default ceiling,absorb,plot]
#include "appsetup.h"
#include "windowbench.h"
#include "xdisplay.h"

#include "plotview.h"

#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTime>

namespace {

double ceiling(qint64 lines)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.document()->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("Monospace"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    edit.setFont(font);
    edit.resize(880, 640);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        std::fprintf(stderr, "ceiling pane not exposed\n");
    QTextCharFormat stampFormat;
    stampFormat.setForeground(QColor(0x60, 0x60, 0x60));
    QTextCharFormat textFormat;
    textFormat.setForeground(QColor(0xd4, 0xd4, 0xd4));
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0;
    while (done < lines) {
        const QString stamp = QStringLiteral("[%1]  ").arg(
                QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")));
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        for (int i = 0; i < 1000; ++i, ++done) {
            cursor.insertText(stamp, stampFormat);
            cursor.insertText(QStringLiteral("%1 [WDG] uptime=%2 free=30412 state=run\n")
                                      .arg(done, 10, 10, QChar(u'0'))
                                      .arg(done % 99991),
                              textFormat);
        }
        cursor.endEditBlock();
        QScrollBar *bar = edit.verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    return double(done) / (double(clock.nsecsElapsed()) / 1e9);
}

// Makes the Plot tab the current one with four series of the flood profile's tags ticked, before
// any line arrives: each graph takes its points as they come.
void showPlots(MainWindow &window)
{
    auto *plot = window.findChild<PlotView *>();
    auto *tabs = window.findChild<QTabWidget *>();
    tabs->setCurrentWidget(plot);
    plot->plotSeries(QStringLiteral("WDG"), QStringLiteral("free"));
    plot->plotSeries(QStringLiteral("TEMP"), QStringLiteral("cpu"));
    plot->plotSeries(QStringLiteral("TEMP"), QStringLiteral("fan"));
    plot->plotSeries(QStringLiteral("VIDEO"), QStringLiteral("frames"), true);
}

// Series the Plot tab draws, to check that the plotted run plotted.
qsizetype plottedCount(MainWindow &window)
{
    return window.findChild<PlotView *>()->plottedSeries().size();
}

// One steady run of the demo target at the given rate for the given seconds: whether the
// window showed every line in time and the session log holds every line.
bool keepsUp(int rate, int seconds, bool plots)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("session.log"));
    const qint64 count = qint64(rate) * seconds;
    bool shownInTime = false;
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "window not exposed\n");
        if (plots)
            showPlots(window);
        QProcess target;
        if (!startTarget(window, target, rate, count, logPath)) {
            std::fprintf(stderr, "cannot start the demo target\n");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (shownLines(window) == 0 && clock.elapsed() < 10000)
            QTest::qWait(1);
        clock.start();
        // The target paces itself from its first line; a window that keeps up shows the last
        // line within moments of its sending.
        const qint64 deadline = seconds * 1000 + 500;
        while (shownLines(window) < count && clock.elapsed() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shownInTime = shownLines(window) >= count && linesNotShown(window) == 0;
        if (plots && plottedCount(window) != 4) {
            std::fprintf(stderr,
                         "  rate %d: %lld series plotted, not 4\n",
                         rate,
                         qlonglong(plottedCount(window)));
            shownInTime = false;
        }
        std::fprintf(stderr,
                     "  rate %d%s: %lld of %lld lines shown after %.2f s\n",
                     rate,
                     plots ? " with plots" : "",
                     qlonglong(shownLines(window)),
                     qlonglong(count),
                     double(clock.elapsed()) / 1000.0);
        target.kill();
        target.waitForFinished();
        window.close();
    }
    const qint64 logged = logLines(logPath);
    if (logged != count)
        std::fprintf(stderr, "  rate %d: the log holds %lld lines\n", rate, qlonglong(logged));
    return shownInTime && logged == count;
}

const std::vector<int> absorbRates{5000,
                                   10000,
                                   15000,
                                   20000,
                                   25000,
                                   30000,
                                   35000,
                                   40000,
                                   45000,
                                   50000,
                                   60000,
                                   70000,
                                   80000,
                                   100000,
                                   120000};

// A shared machine stalls now and then: a rate counts as failed only when it fails twice.
bool keepsUpTwice(int rate, bool plots)
{
    return keepsUp(rate, 10, plots) || keepsUp(rate, 10, plots);
}

double absorb()
{
    int best = 0;
    for (int rate : absorbRates) {
        if (!keepsUpTwice(rate, false))
            break;
        best = rate;
    }
    return best;
}

// The highest rate of the steps, at most the one found without plots, that the window takes with
// the plots showing, stepped down from that rate.
double absorbWithPlots(double withoutPlots)
{
    auto step = std::find_if(absorbRates.rbegin(), absorbRates.rend(), [&](int rate) {
        return rate <= withoutPlots;
    });
    for (; step != absorbRates.rend(); ++step) {
        if (keepsUpTwice(*step, true))
            return *step;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    runOnXDisplay(argc, argv, "bench_window");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    setUpApplication(app);

    const QByteArrayList parts
            = QByteArray(argc > 1 ? argv[1] : "ceiling,absorb,plot").split(',');
    double top = 0;
    if (parts.contains("ceiling")) {
        top = ceiling(300000);
        figure("window.ceiling_lines_per_s", top, "lines/s");
    }
    if (parts.contains("absorb") || parts.contains("plot")) {
        const double absorbed = absorb();
        figure("window.absorb_lines_per_s", absorbed, "lines/s");
        if (top > 0)
            figure("window.ratio_to_ceiling", absorbed / top, "x");
        if (parts.contains("plot")) {
            const double plotted = absorbWithPlots(absorbed);
            figure("plot.absorb_lines_per_s", plotted, "lines/s");
            figure("plot.absorb_ratio", absorbed > 0 ? plotted / absorbed : 0, "x");
        }
    }
    return 0;
}
