/*
 * Puts a decoded address into words: each frame gets a name and a place, frames are joined from
 * the innermost outwards, and the addresses of a line are joined with semicolons.
 */
#include "decodedaddress.h"

#include <QFileInfo>

QString DecodedAddress::place(const Frame &frame)
{
    if (frame.file.isEmpty())
        return QString();
    const QString name = QFileInfo(frame.file).fileName();
    return frame.line > 0 ? QStringLiteral("%1:%2").arg(name).arg(frame.line) : name;
}

QString DecodedAddress::summary() const
{
    // Offset 26 is shown as "+0x1a"; offset 0 adds nothing.
    QString symbolPart = offset ? QStringLiteral("%1+0x%2").arg(symbol).arg(offset, 0, 16) : symbol;
    if (frames.isEmpty())
        return symbolPart;
    QStringList parts;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const Frame &frame = frames[i];
        const bool outermost = i == frames.size() - 1;
        // The offset counts from the start of the symbol, so it goes with the outermost function
        // and not with code inlined into it.
        QString name = outermost && !symbol.isEmpty() ? symbolPart : frame.function;
        const QString where = place(frame);
        if (!where.isEmpty())
            name += QStringLiteral(" at ") + where;
        parts << (i == 0 ? name : QStringLiteral("inlined by ") + name);
    }
    return parts.join(QStringLiteral(", "));
}

QString DecodedAddress::lineText(const QList<DecodedAddress> &decoded)
{
    QStringList parts;
    for (const DecodedAddress &address : decoded)
        parts << QStringLiteral("0x%1 %2")
                         .arg(address.address, 8, 16, QChar(u'0'))
                         .arg(address.summary());
    return parts.join(QStringLiteral("; "));
}
