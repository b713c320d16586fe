#include "tagnumber.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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

// The power of ten of the first significant digit of a decimal ("123" 2, "0.05" -2, "1e308" 308);
// the lowest value for zero. An exponent too long to read counts by its sign.
qint64 magnitude(QStringView decimal)
{
    constexpr qint64 lowest = std::numeric_limits<qint32>::min();
    constexpr qint64 highest = std::numeric_limits<qint32>::max();
    const qsizetype e = decimal.indexOf(u'e', 0, Qt::CaseInsensitive);
    const QStringView digits = e < 0 ? decimal : decimal.left(e);
    qint64 exponent = 0;
    if (e >= 0) {
        bool ok = false;
        exponent = decimal.mid(e + 1).toLongLong(&ok);
        if (!ok)
            return decimal.mid(e + 1).startsWith(u'-') ? lowest : highest;
        exponent = qBound(lowest, exponent, highest);
    }
    const qsizetype point = digits.indexOf(u'.');
    const qsizetype whole = point < 0 ? digits.size() : point;
    for (qsizetype k = 0; k < digits.size(); ++k) {
        if (k == point || digits[k] == u'0')
            continue;
        return exponent + (k < whole ? qint64(whole - 1 - k) : -qint64(k - whole));
    }
    return lowest;
}

// Reads a decimal already checked to be digits with an optional point and exponent, without a
// sign. QStringView::toDouble (Qt 6.4) took 350-480 ns for a short decimal such as "1.234", more
// than all the rest of storing a tag value; std::from_chars reads an ASCII copy on the stack in
// 20-40 ns and rounds as correctly. Out of range (too large, or too small for anything but zero)
// is false.
bool toDouble(QStringView decimal, double *value)
{
    char local[64];
    std::string longer;
    char *chars = local;
    if (decimal.size() > qsizetype(sizeof local)) {
        longer.resize(size_t(decimal.size()));
        chars = longer.data();
    }
    for (qsizetype k = 0; k < decimal.size(); ++k)
        chars[k] = char(decimal[k].unicode()); // ASCII digits, '.', 'e', signs
    const auto [end, error] = std::from_chars(chars, chars + decimal.size(), *value);
    return error == std::errc() && end == chars + decimal.size();
}

// Reads a number as parseTagNumber does; a decimal too large for a double sets the flag.
std::optional<double> readNumber(QStringView text, bool *overflow)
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
    double value = 0;
    if (!toDouble(text.mid(mantissa, i - mantissa), &value) || !std::isfinite(value)) {
        // Out of range: too large when the first significant digit stands left of the point,
        // too small otherwise (no double lies between the two).
        if (overflow)
            *overflow = magnitude(text.mid(mantissa, i - mantissa)) > 0;
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<double> parseTagNumber(QStringView text)
{
    return readNumber(text, nullptr);
}

bool isNonFiniteTagNumber(QStringView text)
{
    QStringView word = text;
    if (!word.isEmpty() && (word.front() == u'+' || word.front() == u'-'))
        word = word.mid(1);
    if (word.compare(u"nan", Qt::CaseInsensitive) == 0
        || word.compare(u"inf", Qt::CaseInsensitive) == 0
        || word.compare(u"infinity", Qt::CaseInsensitive) == 0)
        return true;
    bool overflow = false;
    readNumber(text, &overflow);
    return overflow;
}
