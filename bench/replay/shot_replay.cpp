// The main window replaying a session log, paused part-way with a transient message showing,
// saved as a PNG. Usage: shot_replay output.png

#include "appsetup.h"
#include "mainwindow.h"
#include "sessionreplay.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Builds 240 lines half a second apart, from 09:00:01.000 to 09:02:00.500, cycling through four
// kinds by i % 4, after a boot line and a table header.
QByteArray sessionLog()
{
    QByteArray log("\n--- Session started: 2026-12-22T09:00:00 ---\n"
                   "09:00:00.000  boot: firmware 2.4.1 (build 0815)\n"
                   "09:00:00.020  #n,temp,volt\n");
    for (int i = 0; i < 240; ++i) {
        const QTime at = QTime(9, 0, 1).addMSecs(i * 500);
        const QByteArray stamp = at.toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + "  ";
        switch (i % 4) {
        case 0:
            // With two lines a second, i / 2 counts whole seconds: i = 8, stamped 09:00:05.000,
            // gives uptime=4.
            log += stamp + "[WDG] uptime=" + QByteArray::number(i / 2)
                   + " free=" + QByteArray::number(300 - i % 17) + '\n';
            break;
        case 1:
            // Three fields, matching the #n,temp,volt header: i = 1 gives 1,21.5,3.3.
            log += stamp + QByteArray::number(i) + "," + QByteArray::number(20 + i % 7)
                   + ".5,3.3\n";
            break;
        case 2:
            // 70 - i % 9 stays within 62 to 70, so the voltage keeps two decimals.
            log += stamp + "[PWR] vbat=3." + QByteArray::number(70 - i % 9) + " temp=41.5\n";
            break;
        default:
            log += stamp + "task " + QByteArray::number(i % 7) + " done in "
                   + QByteArray::number(i % 13) + " ms\n";
        }
        if (i == 100)
            log += at.addMSecs(1).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1()
                   + " --- link lost: the remote host closed the connection ---\n";
        if (i == 104)
            log += at.addMSecs(1).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1()
                   + " --- link back after 2 attempts ---\n";
    }
    return log;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: shot_replay output.png\n");
        return 2;
    }
    // Set before the application and window exist, so that settings are looked up in an empty
    // directory, not the user's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    setUpApplication(app);

    // Declared before the window, so the log is removed only after the window is destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session-0815.log"));
    QFile file(path);
    const QByteArray log = sessionLog();
    if (!file.open(QIODevice::WriteOnly) || file.write(log) != log.size())
        return 1;
    // Closing flushes QFile's buffer; the replay opens the file by path and needs all of it on
    // disk.
    file.close();

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // At the recorded pace, past the drop and the return at once, then paused.
    if (!window.replayFile(path, 1))
        return 1;
    SessionReplay *replay = window.sessionReplay();
    QTest::qWait(300);
    replay->seekToLine(130);
    if (!QTest::qWaitFor([&] { return !replay->isCatchingUp(); }, 10000))
        return 1;
    // Clicked only once catching up has ended.
    window.findChild<QPushButton *>(QStringLiteral("replayPauseButton"))->click();
    window.statusBar()->showMessage(
            QStringLiteral("[SCREENSHOT] tag received, but no video frame is available yet."),
            8000);
    // Runs the event loop so the pause and message get painted, well within the message's 8
    // seconds.
    QTest::qWait(500);
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
