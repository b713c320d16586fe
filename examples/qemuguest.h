#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// One QEMU guest of a test: an example firmware image booted with its serial line where the test
// wants it, and ended with the test.
class QemuGuest
{
public:
    QemuGuest()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] {
            printed += QString::fromLocal8Bit(process.readAll());
        });
    }
    ~QemuGuest()
    {
        process.kill();
        process.waitForFinished(30000);
    }
    QemuGuest(const QemuGuest &) = delete;
    QemuGuest &operator=(const QemuGuest &) = delete;

    // Why the guest cannot run here, or "" when it can.
    static QString unavailable(const QString &qemu, const QString &image)
    {
        if (image.isEmpty())
            return QStringLiteral(
                    "The firmware was not built: its compiler was missing when CMake ran.");
        if (QStandardPaths::findExecutable(qemu).isEmpty())
            return qemu
                   + QStringLiteral(" is not installed (scripts/deps.sh installs it): QEMU cannot "
                                    "run here.");
        return QString();
    }

    // Starts the emulator without display and monitor; false when it cannot be started.
    bool start(const QString &qemu,
               const QStringList &machine,
               const QString &serial,
               const QString &image,
               int waitMs)
    {
        process.start(qemu,
                      machine
                              + QStringList{QStringLiteral("-display"),
                                            QStringLiteral("none"),
                                            QStringLiteral("-monitor"),
                                            QStringLiteral("none"),
                                            QStringLiteral("-serial"),
                                            serial,
                                            QStringLiteral("-kernel"),
                                            image});
        return process.waitForStarted(waitMs);
    }

    // Waits until QEMU has printed the pattern or has ended; the match, if it was printed.
    QRegularExpressionMatch waitFor(const QRegularExpression &pattern, int waitMs)
    {
        // The match says what came; whether the wait ended early says nothing more.
        static_cast<void>(QTest::qWaitFor(
                [&] { return pattern.match(printed).hasMatch() || !isRunning(); }, waitMs));
        return pattern.match(printed);
    }

    bool isRunning() const { return process.state() == QProcess::Running; }
    QString errorString() const { return process.errorString(); }
    // What QEMU printed so far.
    QString output() const { return printed; }

private:
    QProcess process;
    QString printed;
};
