#include "tagnumber.h"

#include <QString>

#include <cmath>

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A unit begins with a letter, "%" or "°" and may go on with digits and "/" ("m2", "m/s").
bool isUnit(QStringView rest)
{
    if (rest.isEmpty())
        return true;
    auto symbol = [](QChar c) { return c == u'%' || c == u'°'; };
    if (!rest.front().isLetter() && !symbol(rest.front()))
        return false;
    // "1920x1080" is a size, not 1920 of a unit x1080.
    if (rest.size() > 1 && (rest[0] == u'x' || rest[0] == u'X') && rest[1].isDigit())
        return false;
    for (QChar c : rest) {
        if (!c.isLetterOrNumber() && !symbol(c) && c != u'/')
            return false;
    }
    return true;
}

std::optional<double> parseInteger(QStringView digits, int base, bool negative)
{
    if (digits.isEmpty() || digits.size() > (base == 16 ? 16 : 64))
        return std::nullopt;
    bool ok = false;
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const double value = double(magnitude);
    return negative ? -value : value;
}

} // namespace

std::optional<double> parseTagNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i + 1 < n && text[i] == u'0') {
        const QChar prefix = text[i + 1].toLower();
        if (prefix == u'x')
            return parseInteger(text.mid(i + 2), 16, negative);
        if (prefix == u'b' && i + 2 < n && isDigit(text[i + 2]))
            return parseInteger(text.mid(i + 2), 2, negative);
    }
    const qsizetype mantissa = i;
    while (i < n && isDigit(text[i]))
        ++i;
    qsizetype digits = i - mantissa;
    if (i < n && text[i] == u'.') {
        const qsizetype point = ++i;
        while (i < n && isDigit(text[i]))
            ++i;
        digits += i - point;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        const qsizetype exponent = j;
        while (j < n && isDigit(text[j]))
            ++j;
        if (j > exponent)
            i = j; // without digits the "e" belongs to the unit
    }
    if (!isUnit(text.mid(i)))
        return std::nullopt;
    bool ok = false;
    const double value = text.left(i).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
