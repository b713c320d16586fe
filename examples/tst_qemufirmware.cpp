// Boots each example firmware in QEMU and watches it through the real link worker and window.
#include "appsetup.h"
#include "linksettings.h"
#include "mainwindow.h"
#include "rawview.h"
#include "sendbar.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The board's name follows this text, so the same start fits both firmware images.
const QString bannerStart = QStringLiteral("Tracewell example firmware on ");

// Reads the pane anew on each call, so that it can be polled. The window must already contain a
// RawView.
QString rawText(MainWindow &w)
{
    return w.findChild<RawView *>()->pane()->shownText();
}

QString statusText(MainWindow &w)
{
    // Without the label the text is empty, which lets a polling comparison go on waiting instead
    // of crashing.
    auto *label = w.statusBar()->findChild<QLabel *>(QStringLiteral("statusLabel"));
    return label ? label->text() : QString();
}

QString fileText(const QString &path)
{
    // Opens the file anew for each call and so sees what was appended since. A log that does not
    // exist yet reads as empty, which lets the polling start early.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The texts of one column of a tag panel's table of current values.
QStringList panelColumn(TagPanel *panel, int column)
{
    // A panel that has not appeared yet gives an empty list, so callers can poll before its tag
    // has arrived.
    QStringList texts;
    if (!panel)
        return texts;
    for (QTableWidget *table : panel->findChildren<QTableWidget *>()) {
        for (int row = 0; row < table->rowCount(); ++row) {
            // item() is null for a cell that was never filled; such cells are left out, so
            // positions in the list need not match row numbers.
            if (QTableWidgetItem *item = table->item(row, column))
                texts << item->text();
        }
    }
    return texts;
}

// Returns a port the system considers free, or 0 if listening failed. The probe is closed on
// return, which leaves the port to QEMU.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

void sendLine(MainWindow &w, const QString &text)
{
    // Goes through the input field and the button as a user would, so the send bar's own handling
    // is part of the test.
    auto *bar = w.findChild<SendBar *>();
    bar->inputEdit->setText(text);
    bar->sendButton->click();
}

} // namespace

// Each row of boot_data() pairs a board with a transport and runs boot() with its own emulator,
// window and log file.
class QemuFirmwareTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first row, so the application is set up before a MainWindow is built.
    void initTestCase() { setUpApplication(*qApp); }

    void boot_data()
    {
        QTest::addColumn<QString>("qemu");
        QTest::addColumn<QStringList>("machine");
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("tcp");
        const QStringList arm{QStringLiteral("-M"), QStringLiteral("lm3s6965evb")};
        const QStringList pc{QStringLiteral("-M"), QStringLiteral("pc")};
        const QString armImage = QStringLiteral(FIRMWARE_ARM);
        const QString pcImage = QStringLiteral(FIRMWARE_I386);
        // Two boards times two transports make four rows. The flag decides how QEMU exposes the
        // serial line and how the start of the output is checked.
        QTest::newRow("lm3s6965evb over TCP") << "qemu-system-arm" << arm << armImage << true;
        QTest::newRow("lm3s6965evb over a pty") << "qemu-system-arm" << arm << armImage << false;
        QTest::newRow("i386 over TCP") << "qemu-system-i386" << pc << pcImage << true;
        QTest::newRow("i386 over a pty") << "qemu-system-i386" << pc << pcImage << false;
    }

    void boot()
    {
        QFETCH(QString, qemu);
        QFETCH(QStringList, machine);
        QFETCH(QString, image);
        QFETCH(bool, tcp);
        // Both skips concern what is installed on the machine, not the behaviour under test.
        if (image.isEmpty())
            QSKIP("The firmware was not built: its compiler was missing when CMake ran.");
        if (QStandardPaths::findExecutable(qemu).isEmpty())
            QSKIP(qPrintable(qemu
                             + QStringLiteral(" is not installed (scripts/deps.sh "
                                              "installs it): QEMU cannot run here.")));

        // The session log goes to a directory that is removed at the end, so one row cannot read
        // the log of another.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LinkSettings link;
        link.logPath = dir.filePath(QStringLiteral("session.log"));
        QString serial = QStringLiteral("pty");
        if (tcp) {
            link.kind = LinkSettings::Tcp;
            link.host = QStringLiteral("127.0.0.1");
            link.port = freeLoopbackPort();
            QVERIFY(link.port);
            // QEMU is the server and holds the guest until the window connects; nodelay passes
            // short writes on without collecting them.
            serial = QStringLiteral("tcp:127.0.0.1:%1,server=on,wait=on,nodelay=on").arg(link.port);
        }

        QProcess emulator;
        emulator.setProcessChannelMode(QProcess::MergedChannels);
        QString output;
        connect(&emulator, &QProcess::readyRead, this, [&] {
            output += QString::fromLocal8Bit(emulator.readAll());
        });
        emulator.start(qemu,
                       machine
                               + QStringList{QStringLiteral("-display"),
                                             QStringLiteral("none"),
                                             QStringLiteral("-monitor"),
                                             QStringLiteral("none"),
                                             QStringLiteral("-serial"),
                                             serial,
                                             QStringLiteral("-kernel"),
                                             image});
        // A program that was found may still fail to start; that skips the row too.
        if (!emulator.waitForStarted(testWaitMs))
            QSKIP(qPrintable(qemu + QStringLiteral(" cannot be started: ")
                             + emulator.errorString()));
        // Stops QEMU on every way out, failed checks included. The window is declared later and so
        // is destroyed first, while output and emulator are declared earlier and still exist when
        // the guard runs, so a last readyRead has a string to append to.
        auto stopEmulator = qScopeGuard([&] {
            emulator.kill();
            emulator.waitForFinished(testWaitMs);
        });

        // QEMU says when its TCP server waits for us, or which pseudo-terminal it made.
        const QRegularExpression ready(tcp ? QStringLiteral("waiting for connection")
                                           : QStringLiteral("redirected to (/dev/pts/\\d+)"));
        // Ends on the expected message or when QEMU exits, so an early exit does not use up the
        // whole timeout. The next check tells the two apart.
        QTRY_VERIFY2_WITH_TIMEOUT(ready.match(output).hasMatch()
                                          || emulator.state() == QProcess::NotRunning,
                                  qPrintable(output),
                                  testWaitMs);
        QVERIFY2(emulator.state() == QProcess::Running, qPrintable(output));
        // From "redirected to /dev/pts/5" the capture takes "/dev/pts/5". It must happen before
        // openLink(), which needs the port name.
        if (!tcp)
            link.portName = ready.match(output).captured(1);

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Over TCP this connection is also what releases the waiting guest.
        w.openLink(link);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(w), QStringLiteral("● Connected"), testWaitMs);

        if (tcp) {
            // The guest waited for the connection: its very first line is in the session log.
            QTRY_VERIFY_WITH_TIMEOUT(fileText(link.logPath).contains(QStringLiteral("[WDG]")),
                                     testWaitMs);
            // Read again after the wait, so that both positions below are found in one and the
            // same text.
            const QString log = fileText(link.logPath);
            const qsizetype banner = log.indexOf(bannerStart);
            QVERIFY2(banner >= 0, qPrintable(log));
            // The clear has to come first, since it would otherwise wipe the banner that the raw
            // view is expected to show later.
            QVERIFY(banner > log.indexOf(QStringLiteral("[TRACEWELLCLEAR]")));
        } else {
            // A pseudo-terminal lost what the guest printed before it was opened; the firmware
            // prints its start again on request.
            sendLine(w, QStringLiteral("restart"));
            // Only the presence is checked here, not the order, since the first output may have
            // been lost.
            QTRY_VERIFY_WITH_TIMEOUT(fileText(link.logPath).contains(bannerStart), testWaitMs);
        }

        auto *tags = w.findChild<TagWidget *>();
        // Panels appear as their tags arrive, so each one is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(tags->panel(QStringLiteral("WDG")), testWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tags->panel(QStringLiteral("PWR")), testWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tags->panel(QStringLiteral("SCREENSHOT")), testWaitMs);
        // The panel alone does not prove that values were parsed; the name "vbat" in column 0
        // does.
        QTRY_VERIFY_WITH_TIMEOUT(
                panelColumn(tags->panel(QStringLiteral("PWR")), 0).contains(QStringLiteral("vbat")),
                testWaitMs);
        QVERIFY(panelColumn(tags->panel(QStringLiteral("WDG")), 0)
                        .contains(QStringLiteral("uptime")));
        QVERIFY(tags->panel(QStringLiteral("KICKSTART")));

        // The banner comes after the clear: the window shows it.
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(bannerStart), testWaitMs);
        QVERIFY(rawText(w).contains(QStringLiteral("[PWR] vbat=")));

        // Tests the way back: the text goes to the guest, and the "[RX]" prefix marks the
        // firmware's answer to it.
        sendLine(w, QStringLiteral("hello tracewell"));
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QStringLiteral("[RX] hello tracewell")),
                                 testWaitMs);
        QVERIFY(tags->panel(QStringLiteral("RX")));

        auto *table = w.findChild<TableView *>();
        // Waits for two rows, so that the loop below has more than a single sample to check.
        QTRY_VERIFY_WITH_TIMEOUT(table->storedRows().size() >= 2, testWaitMs);
        QCOMPARE(table->columnNames(),
                 (QStringList{QStringLiteral("time_ms"),
                              QStringLiteral("vbat"),
                              QStringLiteral("temp"),
                              QStringLiteral("load")}));
        // Matches a row such as "1200,3.71,24.5,37". A lost cell, as in "1200,3.71,24.5", or a
        // garbled digit fails the check.
        const QRegularExpression row(QStringLiteral("^\\d+,\\d\\.\\d\\d,\\d+\\.\\d,\\d+$"));
        for (const QStringList &cells : table->storedRows())
            QVERIFY2(row.match(cells.join(u',')).hasMatch(), qPrintable(cells.join(u',')));
        w.close();
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(QemuFirmwareTest)
#include "tst_qemufirmware.moc"
