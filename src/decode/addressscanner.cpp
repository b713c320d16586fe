/*
 * Walks a line from one "0x" to the next and collects the numbers that stand alone and have an
 * accepted count of digits.
 */
#include "addressscanner.h"

namespace {

constexpr qsizetype minDigits = 4;
constexpr qsizetype maxDigits = 16;

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    // Setting bit 0x20 folds A to F onto a to f.
    return (u >= u'0' && u <= u'9') || ((u | 0x20) >= u'a' && (u | 0x20) <= u'f');
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

QList<AddressScanner::Match> AddressScanner::scan(QStringView line)
{
    QList<Match> matches;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = line.indexOf(u"0x", from);
        if (at < 0)
            break;
        from = at + 2;
        if (at > 0 && isWordCharacter(line[at - 1]))
            continue;
        qsizetype end = at + 2;
        while (end < line.size() && isHexDigit(line[end]))
            ++end;
        const qsizetype digits = end - at - 2;
        from = end;
        // Sixteen hex digits fill 64 bits, so the conversion below cannot overflow.
        if (digits < minDigits || digits > maxDigits)
            continue;
        // Refuses "0x1234g" whole instead of taking its first digits.
        if (end < line.size() && isWordCharacter(line[end]))
            continue;
        matches.append({line.sliced(at + 2, digits).toULongLong(nullptr, 16), at, end - at});
    }
    return matches;
}
