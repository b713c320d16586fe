/*
 * Turns sent bytes into one line of marker text. After one trailing line ending is dropped, the
 * rest is walked from left to right: a whole multi-byte UTF-8 sequence is copied as a character,
 * and anything else goes through the escape switch one byte at a time. A length of 0 from
 * sequenceLength() sends a byte to that switch.
 */
#include "sentmarker.h"

namespace {

// The length of the UTF-8 sequence that starts at i, or 0 when none does.
qsizetype sequenceLength(const QByteArray &bytes, qsizetype i)
{
    const auto lead = uchar(bytes.at(i));
    qsizetype length = 0;
    // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    if (length == 0 || i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        if ((uchar(bytes.at(i + k)) & 0xc0) != 0x80)
            return 0;
    }
    // Overlong forms, surrogates and code points above U+10FFFF are no UTF-8 either.
    const auto second = uchar(bytes.at(i + 1));
    // The bytes ED A0 80 would be the surrogate U+D800: 0xa0 is above 0x9f, so the result is 0 and
    // text() writes \xED\xA0\x80.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)
        || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
        return 0;
    return length;
}

} // namespace

QString SentMarker::text(const QByteArray &bytes)
{
    qsizetype end = bytes.size();
    // The pair is tested first so that it counts as one ending. Only one ending goes: "a\n\n"
    // keeps its first newline, shown as an escape.
    if (bytes.endsWith("\r\n"))
        end -= 2;
    else if (bytes.endsWith('\n') || bytes.endsWith('\r'))
        end -= 1;

    QString out = QString::fromUtf8(prefix);
    out.reserve(out.size() + end);
    qsizetype i = 0;
    while (i < end) {
        const auto byte = uchar(bytes.at(i));
        if (byte >= 0x80) {
            const qsizetype length = sequenceLength(bytes, i);
            if (length > 0 && i + length <= end) {
                out += QString::fromUtf8(bytes.constData() + i, length);
                i += length;
                continue;
            }
        }
        switch (byte) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\0':
            out += QLatin1String("\\0");
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f)
                out += QLatin1String("\\x")
                       + QString::number(uint(byte), 16).rightJustified(2, u'0').toUpper();
            else
                out += QLatin1Char(char(byte));
            break;
        }
        ++i;
    }
    return out;
}
