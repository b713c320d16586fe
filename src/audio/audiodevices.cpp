#include "audiodevices.h"

#include <QProcess>
#include <QRegularExpression>

QStringList listAudioCaptureDevices()
{
    static const QRegularExpression cardLine(QStringLiteral("card\\s+(\\d+):.*device\\s+(\\d+):"));
    QStringList devices;
    QProcess arecord;
    arecord.start(QStringLiteral("arecord"), {QStringLiteral("-l")});
    if (arecord.waitForFinished(2000)) {
        const QStringList lines
                = QString::fromLocal8Bit(arecord.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = cardLine.match(line);
            if (match.hasMatch())
                devices << QStringLiteral("hw:%1,%2").arg(match.captured(1), match.captured(2));
        }
    }
    if (!devices.contains(QStringLiteral("default")))
        devices << QStringLiteral("default");
    return devices;
}
