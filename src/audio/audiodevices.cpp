/*
 * Lists the sound capture devices that arecord reports and finds those on the same hardware as a
 * video node. listAudioCaptureCards() runs the tool and hands its output to
 * parseAudioCaptureListing(). grabberCardsFirst() then reorders such a list, asking
 * soundCardBelongsToVideoNode() about each card, which compares the hardware folders behind two
 * sysfs links.
 */
#include "audiodevices.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// The hardware a sysfs `device` link leads to: the USB device above the interface it names, or,
// for hardware that is not on USB, the device itself. Empty when the link leads nowhere.
QString hardwareOf(const QString &link, const QString &sysfsRoot)
{
    // The link is resolved first because the walk below goes up by path and must climb the real
    // device tree, not the class folder holding the link.
    QString target = QFileInfo(link).canonicalFilePath();
    if (target.isEmpty())
        return QString();
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    // Interfaces sit below their USB device, the one folder on the way up with a vendor id.
    for (QString dir = target; !dir.isEmpty() && dir != root && dir != QLatin1String("/");
         dir = QFileInfo(dir).path()) {
        // A video interface 1-2:1.0 and a sound interface 1-2:1.3 both end at their parent 1-2,
        // which makes the two comparable.
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            return dir;
    }
    return target;
}

} // namespace

QList<AudioCaptureDevice> parseAudioCaptureListing(const QString &listing)
{
    // This pattern alone decides whether a line is a device; the stricter one below only supplies
    // the readable name.
    static const QRegularExpression cardLine(QStringLiteral("card\\s+(\\d+):.*device\\s+(\\d+):"));
    // card 1: MS2109 [MS2109], device 0: USB Audio [USB Audio]
    static const QRegularExpression names(QStringLiteral(
            "card\\s+\\d+:\\s*([^\\[,]*?)\\s*(?:\\[([^\\]]*)\\])?\\s*,\\s*device\\s+\\d+:"
            "\\s*([^\\[]*?)\\s*(?:\\[([^\\]]*)\\])?\\s*$"));
    QList<AudioCaptureDevice> devices;
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = cardLine.match(line);
        if (!match.hasMatch())
            continue;
        AudioCaptureDevice entry;
        entry.card = match.captured(1).toInt();
        entry.device = QStringLiteral("hw:%1,%2").arg(match.captured(1), match.captured(2));
        const QRegularExpressionMatch named = names.match(line);
        // The text in brackets is preferred, the text before them the fallback. Without a match
        // all captures are empty.
        const QString card = named.captured(2).trimmed().isEmpty() ? named.captured(1).trimmed()
                                                                   : named.captured(2).trimmed();
        const QString device = named.captured(4).trimmed().isEmpty() ? named.captured(3).trimmed()
                                                                     : named.captured(4).trimmed();
        // The sample line above gives "MS2109: USB Audio (hw:1,0)".
        if (named.hasMatch() && !card.isEmpty())
            entry.name = QStringLiteral("%1: %2 (%3)").arg(card, device, entry.device);
        else
            entry.name = entry.device;
        devices << entry;
    }
    // Added even for an empty listing, so the result has at least one entry. Card -1 matches no
    // video node.
    devices << AudioCaptureDevice{QStringLiteral("default"), QStringLiteral("default"), -1};
    return devices;
}

QList<AudioCaptureDevice> listAudioCaptureCards()
{
    QProcess arecord;
    arecord.start(QStringLiteral("arecord"), {QStringLiteral("-l")});
    // Blocks the caller for up to two seconds. A tool that is missing or too slow leaves just the
    // default device.
    if (!arecord.waitForFinished(2000))
        return parseAudioCaptureListing(QString());
    return parseAudioCaptureListing(QString::fromLocal8Bit(arecord.readAllStandardOutput()));
}

QStringList listAudioCaptureDevices()
{
    QStringList names;
    for (const AudioCaptureDevice &entry : listAudioCaptureCards())
        names << entry.device;
    return names;
}

bool soundCardBelongsToVideoNode(int card, const QString &videoNode, const QString &sysfsRoot)
{
    if (card < 0 || videoNode.isEmpty())
        return false;
    // A symbolic link to the node is resolved to the name sysfs uses, such as video0; a path that
    // does not exist is taken by its own file name.
    const QString node = QFileInfo(QFileInfo(videoNode).canonicalFilePath().isEmpty()
                                           ? videoNode
                                           : QFileInfo(videoNode).canonicalFilePath())
                                 .fileName();
    const QDir root(sysfsRoot);
    const QString video = hardwareOf(
            root.filePath(QStringLiteral("class/video4linux/%1/device").arg(node)), sysfsRoot);
    // Without this check two links that lead nowhere would compare equal as empty strings.
    if (video.isEmpty())
        return false;
    return video
           == hardwareOf(root.filePath(QStringLiteral("class/sound/card%1/device").arg(card)),
                         sysfsRoot);
}

QList<AudioCaptureDevice> grabberCardsFirst(const QList<AudioCaptureDevice> &devices,
                                            const QString &videoNode,
                                            const QString &sysfsRoot)
{
    // Both parts keep the order of the input and no entry is lost; with an empty videoNode the
    // list comes back unchanged.
    QList<AudioCaptureDevice> first;
    QList<AudioCaptureDevice> rest;
    for (const AudioCaptureDevice &entry : devices) {
        if (soundCardBelongsToVideoNode(entry.card, videoNode, sysfsRoot))
            first << entry;
        else
            rest << entry;
    }
    return first + rest;
}
