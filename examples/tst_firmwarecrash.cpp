// Boots each example firmware in QEMU, has it fault with the command "crash", and decodes the
// fault dump it prints against the board's ELF: the functions and firmware.c lines of the chain.
#include "decodedaddress.h"
#include "elfdecoder.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int waitMs = 30000;

// "firmware.c:N" for the line of firmware.c that holds "marker: NAME".
QString marker(const QString &name)
{
    QFile file(QStringLiteral(FIRMWARE_SOURCE_DIR "/firmware.c"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("marker: ") + name + QStringLiteral(" */")))
            return QStringLiteral("firmware.c:%1").arg(i + 1);
    }
    return QString();
}

QStringList frameTexts(const DecodedAddress &decoded)
{
    QStringList texts;
    for (const DecodedAddress::Frame &frame : decoded.frames)
        texts << frame.function + u' ' + DecodedAddress::place(frame)
                         + (frame.inlined ? QStringLiteral(" +") : QString());
    return texts;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class FirmwareCrashTest : public QObject
{
    Q_OBJECT

private slots:
    void crash_data()
    {
        QTest::addColumn<QString>("qemu");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("image");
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
        if (image.isEmpty())
            QSKIP("The firmware was not built: its compiler was missing when CMake ran.");
        if (QStandardPaths::findExecutable(qemu).isEmpty())
            QSKIP(qPrintable(qemu
                             + QStringLiteral(" is not installed (scripts/deps.sh "
                                              "installs it): QEMU cannot run here.")));
        const QStringList markers{QStringLiteral("crash fault"),
                                  QStringLiteral("crash inlined"),
                                  QStringLiteral("crash middle"),
                                  QStringLiteral("crash outer")};
        for (const QString &name : markers)
            QVERIFY2(!marker(name).isEmpty(), qPrintable(name));

        const quint16 port = freeLoopbackPort();
        QVERIFY(port);
        QProcess emulator;
        emulator.setProcessChannelMode(QProcess::MergedChannels);
        QString output;
        connect(&emulator, &QProcess::readyRead, this, [&] {
            output += QString::fromLocal8Bit(emulator.readAll());
        });
        emulator.start(qemu,
                       {QStringLiteral("-M"),
                        machine,
                        QStringLiteral("-display"),
                        QStringLiteral("none"),
                        QStringLiteral("-monitor"),
                        QStringLiteral("none"),
                        QStringLiteral("-serial"),
                        QStringLiteral("tcp:127.0.0.1:%1,server=on,wait=on,nodelay=on").arg(port),
                        QStringLiteral("-kernel"),
                        image});
        if (!emulator.waitForStarted(waitMs))
            QSKIP(qPrintable(qemu + QStringLiteral(" cannot be started: ")
                             + emulator.errorString()));
        auto stopEmulator = qScopeGuard([&] {
            emulator.kill();
            emulator.waitForFinished(waitMs);
        });
        QTRY_VERIFY2_WITH_TIMEOUT(output.contains(QStringLiteral("waiting for connection"))
                                          || emulator.state() == QProcess::NotRunning,
                                  qPrintable(output),
                                  waitMs);
        QVERIFY2(emulator.state() == QProcess::Running, qPrintable(output));

        QTcpSocket serial;
        serial.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(serial.waitForConnected(waitMs));
        QByteArray received;
        connect(&serial, &QTcpSocket::readyRead, this, [&] { received += serial.readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("[WDG]"), waitMs);
        serial.write("crash\r");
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
        const QList<DecodedAddress> pcAndLr = decoder.decodeLine(fault.captured(0));
        QCOMPARE(pcAndLr.size(), 2);
        QCOMPARE(pcAndLr[0].address, fault.captured(1).toULongLong(nullptr, 16));
        QCOMPARE(pcAndLr[0].symbol, QStringLiteral("crashFault"));
        QCOMPARE(frameTexts(pcAndLr[0]),
                 (QStringList{QStringLiteral("crashNow ") + marker(markers[0]) + " +",
                              QStringLiteral("crashFault ") + marker(markers[1])}));
        QCOMPARE(pcAndLr[1].symbol, QStringLiteral("crashMiddle"));
        QCOMPARE(frameTexts(pcAndLr[1]),
                 QStringList{QStringLiteral("crashMiddle ") + marker(markers[2])});

        // The backtrace starts with the same two and goes on into the caller.
        const QList<DecodedAddress> trace = decoder.decodeLine(backtraceLine);
        QVERIFY2(trace.size() >= 3, qPrintable(backtraceLine));
        QCOMPARE(trace[0].address, pcAndLr[0].address);
        QCOMPARE(trace[1].address, pcAndLr[1].address);
        QCOMPARE(frameTexts(trace[2]),
                 QStringList{QStringLiteral("crashOuter ") + marker(markers[3])});
    }
};

QTEST_GUILESS_MAIN(FirmwareCrashTest)
#include "tst_firmwarecrash.moc"
