/*
 * Sends quit signals to the program and checks what its orderly shutdown leaves behind. One test
 * starts the built program as a child process, feeds it lines from a local TCP server, signals it,
 * then reads the exit status, the session log and the settings file. The other raises SIGTERM in
 * the test process itself, where a notifier turns it into closing the window, and has ffprobe
 * examine the recorded file. Both wait until data has flowed before they signal.
 */
#include "mainwindow.h"
#include "modaldriver.h"
#include "quitsignalnotifier.h"
#include "testwait.h"
#include "videowidget.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// SIGTERM, SIGINT and SIGHUP end the running program as Ctrl+Q does: the session log gets its
// end marker and the settings are written, and the program then ends by that signal.
class QuitSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void endsAsClosingTheWindow_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList{};
        QTest::newRow("SIGINT") << int(SIGINT) << QStringList{};
        QTest::newRow("SIGHUP, without auto-reconnect for this run")
                << int(SIGHUP) << QStringList{"--no-reconnect"};
    }

    // Runs in a child process because the signal really ends the program, which would take the
    // test down with it.
    void endsAsClosingTheWindow()
    {
        QFETCH(int, signalNumber);
        QFETCH(QStringList, options);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QTcpServer target;
        QVERIFY(target.listen(QHostAddress::LocalHost));
        const QString logPath = folder.filePath(QStringLiteral("session.log"));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Gives the child a settings store of its own inside the temporary folder; the same folder
        // is read back after the exit.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           folder.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TRACEWELL_PATH),
                      QStringList{QStringLiteral("127.0.0.1:%1").arg(target.serverPort()),
                                  QStringLiteral("--log"),
                                  logPath}
                              + options);
        QVERIFY(program.waitForStarted());
        QVERIFY(target.waitForNewConnection(testWaitMs));
        QTcpSocket *peer = target.nextPendingConnection();
        peer->write("[WDG] uptime=12 free=300\r\nboot done\r\n");
        QVERIFY(peer->waitForBytesWritten(testWaitMs));
        // Opens the file afresh on each call, so polling sees what the child has written since; a
        // log not yet created reads as empty and the poll goes on.
        const auto log = [&logPath] {
            QFile file(logPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The last line sent must be in the log before the signal goes out, or the child could be
        // stopped before it has logged anything.
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("boot done"), testWaitMs);
        QVERIFY(!log().contains("--- Session ended: "));

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(testWaitMs));
        // Ended by the signal after its orderly shutdown, as the parent should see it.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        // Trimming drops the final newline, which would otherwise make the last element of the
        // split an empty one.
        const QList<QByteArray> lines = log().trimmed().split('\n');
        QVERIFY2(lines.last().startsWith("--- Session ended: "), lines.last().constData());

        QSettings store(folder.filePath(QStringLiteral("config/Brackwen/Tracewell.conf")),
                        QSettings::IniFormat);
        QVERIFY(store.contains(QStringLiteral("window/geometry")));
        // --no-reconnect holds for its run only: the remembered choice is still on.
        QCOMPARE(store.value(QStringLiteral("reconnect/enabled")).toBool(), true);
    }

    // The window's own path, in this process: a SIGTERM during a recording closes the window,
    // whose shutdown ends the recording, so that the MP4 is complete and playable.
    void signalFinishesARecording()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("rec.mp4"));
        MainWindow window;
        QuitSignalNotifier quitSignals;
        // Must come before the raise below: by default SIGTERM would end the test process.
        quitSignals.closeOnRequest(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *video = window.findChild<VideoWidget *>();
        QImage frame(320, 240, QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        video->onNewFrame(frame);
        // Set up before the click, since the dialog is answered while the click is still being
        // handled.
        ModalDriver driver(
                [&path](QWidget *modal) {
                    auto *dialog = qobject_cast<QFileDialog *>(modal);
                    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
                    // accept() is protected in QFileDialog but public in QDialog, hence the cast.
                    static_cast<QDialog *>(dialog)->accept();
                },
                testWaitMs,
                "QFileDialog");
        auto *record = video->findChild<QPushButton *>(QStringLiteral("recordButton"));
        record->click();
        QVERIFY(record->isChecked());
        for (int i = 0; i < 30; ++i) {
            // The red value runs from 0 to 29 * 8 = 232, within the 0 to 255 that QColor takes, so
            // each frame differs from the last.
            frame.fill(QColor(i * 8, 80, 160));
            video->onNewFrame(frame);
            QTest::qWait(20);
        }

        QCOMPARE(::raise(SIGTERM), 0);
        // The wait runs the event loop, which lets the window close.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), testWaitMs);
        QCOMPARE(quitSignals.receivedSignal(), int(SIGTERM));
        QVERIFY(!record->isChecked());

        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"),
                      {"-v",
                       "error",
                       "-count_frames",
                       "-select_streams",
                       "v:0",
                       "-show_entries",
                       "stream=codec_name,width,nb_read_frames",
                       "-of",
                       "default=noprint_wrappers=1",
                       path});
        QVERIFY(ffprobe.waitForFinished(testWaitMs));
        const QString probed = QString::fromUtf8(ffprobe.readAllStandardOutput());
        QVERIFY2(probed.contains(QStringLiteral("codec_name=h264")), qPrintable(probed));
        QVERIFY2(probed.contains(QStringLiteral("width=320")), qPrintable(probed));
        // Takes what follows the key, so "nb_read_frames=30" gives 30; a missing key gives 0 and
        // fails the check below, which leaves room for up to ten of the 30 frames to be absent.
        const int frames = probed.section(QStringLiteral("nb_read_frames="), 1).trimmed().toInt();
        QVERIFY2(frames >= 20, qPrintable(probed));
        // At this log level ffprobe prints errors only, so empty output means that it read and
        // counted the frames without complaint.
        QCOMPARE(ffprobe.readAllStandardError(), QByteArray());
    }
};

QTEST_MAIN(QuitSignalsTest)
#include "tst_quitsignals.moc"
