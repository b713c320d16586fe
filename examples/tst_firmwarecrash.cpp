// Boots each example firmware in QEMU, has it fault with the command "crash", and decodes the
// fault dump it prints against the board's ELF: the functions and firmware.c lines of the chain.
#include "decodedaddress.h"
#include "elfdecoder.h"
#include "frametexts.h"
#include "qemuguest.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Limit in milliseconds for each single wait, not for the whole test.
constexpr int waitMs = 30000;

// "firmware.c:N" for the line of firmware.c that holds "marker: NAME".
QString marker(const QString &name)
{
    // An empty result means that no marker line was found; crash() checks for that before it boots
    // anything.
    const int line = markerLine(QStringLiteral(FIRMWARE_SOURCE_DIR "/firmware.c"), name);
    return line > 0 ? QStringLiteral("firmware.c:%1").arg(line) : QString();
}

// Port 0 lets the system pick a free port. The probe stops listening when it goes out of scope, so
// QEMU can bind the same number; 0 is returned if listening failed.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

// Qt Test runs crash() once for each row of crash_data(), with a fresh emulator and connection per
// row.
class FirmwareCrashTest : public QObject
{
    Q_OBJECT

private slots:
    void crash_data()
    {
        QTest::addColumn<QString>("qemu");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("image");
        // The row name also shows up in the test's output. The image paths come from the build,
        // and an empty one leads to a skip in crash().
        QTest::newRow("lm3s6965evb") << "qemu-system-arm"
                                     << "lm3s6965evb" << FIRMWARE_ARM;
        QTest::newRow("i386") << "qemu-system-i386"
                              << "pc" << FIRMWARE_I386;
    }

    void crash()
    {
        QFETCH(QString, qemu);
        QFETCH(QString, machine);
        QFETCH(QString, image);
        const QString unavailable = QemuGuest::unavailable(qemu, image);
        // A missing compiler or emulator is a property of the machine, so the row is skipped and
        // not failed.
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        const QStringList markers{QStringLiteral("crash fault"),
                                  QStringLiteral("crash inlined"),
                                  QStringLiteral("crash middle"),
                                  QStringLiteral("crash outer")};
        // Checked up front, so that a lost marker is reported by its name and not later as a
        // puzzling difference between frame texts.
        for (const QString &name : markers)
            QVERIFY2(!marker(name).isEmpty(), qPrintable(name));

        const quint16 port = freeLoopbackPort();
        QVERIFY(port);
        // The checks below leave the function when they fail; the destructor then still kills
        // QEMU.
        QemuGuest emulator;
        if (!emulator.start(
                    qemu,
                    {QStringLiteral("-M"), machine},
                    QStringLiteral("tcp:127.0.0.1:%1,server=on,wait=on,nodelay=on").arg(port),
                    image,
                    waitMs))
            QSKIP(qPrintable(qemu + QStringLiteral(" cannot be started: ")
                             + emulator.errorString()));
        // With wait=on QEMU holds the guest until a client connects, so nothing the firmware
        // prints is lost. The wait also ends when QEMU exits, which then fails here with its
        // output.
        QVERIFY2(emulator.waitFor(QRegularExpression(QStringLiteral("waiting for connection")),
                                  waitMs)
                         .hasMatch(),
                 qPrintable(emulator.output()));
        QVERIFY2(emulator.isRunning(), qPrintable(emulator.output()));

        QTcpSocket serial;
        serial.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(serial.waitForConnected(waitMs));
        QByteArray received;
        connect(&serial, &QTcpSocket::readyRead, this, [&] { received += serial.readAll(); });
        // A watchdog line shows that the firmware is up before the command is sent.
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("[WDG]"), waitMs);
        serial.write("crash\r");
        // The pattern includes the line feed, so the wait lasts until the whole backtrace line has
        // arrived and not just its beginning.
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("Backtrace:[^\\n]*\\n"))
                                         .match(QString::fromLatin1(received))
                                         .hasMatch(),
                                 waitMs);

        const QString text = QString::fromLatin1(received);
        const QRegularExpressionMatch fault
                = QRegularExpression(
                          QStringLiteral("HardFault: PC=(0x[0-9a-f]{8}) LR=(0x[0-9a-f]{8})\r\n"))
                          .match(text);
        QVERIFY2(fault.hasMatch(), qPrintable(text.right(400)));
        const QString backtraceLine
                = QRegularExpression(QStringLiteral("Backtrace:[^\r\n]*")).match(text).captured(0);

        ElfDecoder decoder;
        QVERIFY2(decoder.setFile(image), qPrintable(decoder.errorString()));
        // The line holds two addresses, PC first and LR second, and they are decoded in that
        // order.
        const QList<DecodedAddress> pcAndLr = decoder.decodeLine(fault.captured(0));
        QCOMPARE(pcAndLr.size(), 2);
        QCOMPARE(pcAndLr[0].address, fault.captured(1).toULongLong(nullptr, 16));
        // The symbol is the function that contains the address. crashNow is inlined into it and
        // shows up only among the frames.
        QCOMPARE(pcAndLr[0].symbol, QStringLiteral("crashFault"));
        // One address gives two frames, innermost first: crashNow at "crash fault", then
        // crashFault at "crash inlined", where the inlined call stands.
        QCOMPARE(frameTexts(pcAndLr[0]),
                 (QStringList{QStringLiteral("crashNow ") + marker(markers[0]) + " +",
                              QStringLiteral("crashFault ") + marker(markers[1])}));
        // LR points back into the caller, which was not inlined, so one frame is expected.
        QCOMPARE(pcAndLr[1].symbol, QStringLiteral("crashMiddle"));
        QCOMPARE(frameTexts(pcAndLr[1]),
                 QStringList{QStringLiteral("crashMiddle ") + marker(markers[2])});

        // The backtrace starts with the same two and goes on into the caller.
        const QList<DecodedAddress> trace = decoder.decodeLine(backtraceLine);
        // Guards the indexes 0 to 2 below; deeper entries are allowed and not compared.
        QVERIFY2(trace.size() >= 3, qPrintable(backtraceLine));
        QCOMPARE(trace[0].address, pcAndLr[0].address);
        QCOMPARE(trace[1].address, pcAndLr[1].address);
        QCOMPARE(frameTexts(trace[2]),
                 QStringList{QStringLiteral("crashOuter ") + marker(markers[3])});
    }
};

// Needs an event loop for the process and the socket but no display, hence the variant without a
// GUI.
QTEST_GUILESS_MAIN(FirmwareCrashTest)
#include "tst_firmwarecrash.moc"
