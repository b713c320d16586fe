#include "addressscanner.h"

namespace {

constexpr qsizetype minDigits = 4;
constexpr qsizetype maxDigits = 16;

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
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
        quint64 value = 0;
        qsizetype end = at + 2;
        int digit = 0;
        while (end < line.size() && (digit = hexValue(line[end])) >= 0) {
            value = value << 4 | quint64(digit);
            ++end;
        }
        const qsizetype digits = end - at - 2;
        from = end;
        if (digits < minDigits || digits > maxDigits)
            continue;
        if (end < line.size() && isWordCharacter(line[end]))
            continue;
        matches.append({value, at, end - at});
    }
    return matches;
}
