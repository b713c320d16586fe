// The main window with the Plot tab showing live data from the demo target, saved as a PNG.
// Usage: shot_plot output.png [seconds] [TAG.key[:right]...]
// Without series it plots PWR.vbat on the left axis, PWR.temp and TEMP.cpu on the right.

#include "appsetup.h"
#include "connectdialog.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "plotview.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Runs the target simulator on a free loopback port, chooses the series to plot, then connects the
// main window to it through the connect dialog. The event loop runs for the given seconds before
// the window is grabbed and saved. Bad arguments return 2; a failed start, exposure or save
// returns 1.
int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: shot_plot output.png [seconds] [TAG.key[:right]...]\n");
        return 2;
    }
    QTemporaryDir config;
    // Set before the application is created, so that settings are looked up in the temporary
    // directory instead of the user's own.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    setUpApplication(app);
    // Series names begin at the third argument, so the seconds must be given before them; text
    // that is no number gives 0.
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 18;

    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port; leaving the block closes the probe, so the
        // target can listen there.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess target;
    target.setProgram(QStringLiteral(TARGET_SIM_PATH));
    target.setArguments({QStringLiteral("--port"),
                         QString::number(port),
                         QStringLiteral("--seed"),
                         QStringLiteral("11"),
                         QStringLiteral("--listen-once")});
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start();
    if (!target.waitForStarted(5000))
        return 1;
    // A started process need not be listening yet.
    QTest::qWait(300);

    MainWindow window;
    window.resize(1500, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    auto *plot = window.findChild<PlotView *>();
    window.findChild<QTabWidget *>()->setCurrentWidget(plot);
    QStringList series;
    for (int i = 3; i < argc; ++i)
        series.append(QString::fromLocal8Bit(argv[i]));
    if (series.isEmpty())
        series = QStringList{"PWR.vbat", "PWR.temp:right", "TEMP.cpu:right"};
    for (const QString &name : std::as_const(series)) {
        const qsizetype dot = name.indexOf(u'.');
        const bool right = name.endsWith(QLatin1String(":right"));
        // "PWR.temp:right" has its dot at 3: mid(4) gives "temp:right", and chopping the 6
        // characters of ":right" leaves "temp".
        const QString key = name.mid(dot + 1).chopped(right ? 6 : 0);
        if (dot <= 0 || key.isEmpty()) {
            std::fprintf(stderr, "shot_plot: a series is TAG.key or TAG.key:right\n");
            return 2;
        }
        plot->plotSeries(name.left(dot), key, right);
    }

    ModalDriver driver([port](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>("portSpin")->setValue(port);
        dialog->accept();
    });
    window.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    // Waits with the event loop running, so that data can arrive and be drawn.
    QTest::qWait(seconds * 1000);
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    target.kill();
    target.waitForFinished(2000);
    return saved ? 0 : 1;
}
