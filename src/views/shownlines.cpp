/*
 * Renders ranges of a LineSource as text, either into one string or onto a device, with the same
 * stamp and symbol rules for both. Lines arrive through scan() callbacks, which return true to go
 * on and false to stop. In the delta form both paths first ask previousTime() for the stamp before
 * the range, then carry the last stamp seen from line to line. No state outlives a call.
 */
#include "shownlines.h"

#include "timestamp.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

constexpr int dayMs = 24 * 3600 * 1000;
// How far back the delta form looks for a stamped line before it shows none.
constexpr qint64 previousLookBack = 100000;
constexpr qsizetype writePiece = 1024 * 1024;

bool isBreak(char16_t u)
{
    // hasBreak() looks for these same five characters in UTF-8; were the two sets to differ,
    // write() would leave characters that text() replaces.
    return u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1;
}

// Whether UTF-8 text holds a character that symbols() replaces: a CR, or the three-byte forms
// of U+2028, U+2029 (E2 80 A8/A9) and U+FDD0, U+FDD1 (EF B7 90/91).
bool hasBreak(QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = quint8(text[i]);
        if (c == '\r')
            return true;
        // The size is checked before the two following bytes are read, so a sequence cut off at
        // the end of the text reads nothing past it.
        if (c == 0xe2 && i + 2 < text.size() && quint8(text[i + 1]) == 0x80
            && (quint8(text[i + 2]) == 0xa8 || quint8(text[i + 2]) == 0xa9))
            return true;
        if (c == 0xef && i + 2 < text.size() && quint8(text[i + 1]) == 0xb7
            && (quint8(text[i + 2]) == 0x90 || quint8(text[i + 2]) == 0x91))
            return true;
    }
    return false;
}

} // namespace

QString ShownLines::stampRun(int time, int previous, bool delta)
{
    if (time < 0)
        return QString();
    if (!delta)
        return QStringLiteral("[%1]  ").arg(TimeStamp::ofTimeOfDay(time));
    if (previous < 0)
        return QStringLiteral("[%1 ms]  ").arg(QStringLiteral("—"), 9);
    // Stamps carry no date: a line before the previous one in the day is on the next day.
    const int gap = (time - previous + dayMs) % dayMs;
    // From 86,399,900 to 50 the gap is 50 - 86,399,900 + 86,400,000 = 150, shown as "+150". The
    // largest gap, 86,399,999, fills the nine places exactly with its plus sign.
    return QStringLiteral("[%1 ms]  ").arg(QStringLiteral("+%1").arg(gap), 9);
}

void ShownLines::symbolsInPlace(QChar *begin, QChar *end)
{
    for (QChar *c = begin; c != end; ++c) {
        if (!isBreak(c->unicode()))
            continue;
        *c = *c == u'\r' ? QChar(0x240d) : QChar(0x2424);
    }
}

QString ShownLines::symbols(const QString &text)
{
    // Text without such a character is returned as it is, sharing its data instead of being
    // copied.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isBreak(c.unicode()); }))
        return text;
    QString shown = text;
    symbolsInPlace(shown.data(), shown.data() + shown.size());
    return shown;
}

int ShownLines::previousTime(const LineSource &source, qint64 line)
{
    int found = -1;
    // The scan runs backwards from line, so the first stamped line it meets is the nearest and
    // ends it.
    source.scan(std::max<qint64>(0, line - previousLookBack),
                line,
                true,
                [&found](qint64, int timeOfDay, QByteArrayView) {
                    if (timeOfDay < 0)
                        return true;
                    found = timeOfDay;
                    return false;
                });
    return found;
}

QString ShownLines::text(const LineSource &source, qint64 from, qint64 to, bool delta)
{
    if (from >= to)
        return QString();
    // UTF-8 takes at least as many bytes as UTF-16 takes units: the bytes bound the string.
    qsizetype bound = 0;
    // A first pass adds up the bound: the bytes, the line feed and, for a stamped line, the stamp
    // run. The second pass writes through a bare pointer without checks, so whatever it adds must
    // be counted here.
    source.scan(from, to, false, [&bound](qint64, int timeOfDay, QByteArrayView text) {
        bound += text.size() + 1 + (timeOfDay >= 0 ? shownStampLength : 0);
        return true;
    });
    QString out(bound, Qt::Uninitialized);
    QChar *at = out.data();
    int previous = delta ? previousTime(source, from) : -1;
    QStringDecoder decoder(QStringDecoder::Utf8);
    source.scan(from, to, false, [&](qint64, int timeOfDay, QByteArrayView text) {
        // The clock goes straight into the buffer without a temporary string; it must stay the
        // same as stampRun()'s clock form, which write() uses.
        if (timeOfDay >= 0 && !delta) {
            char clock[TimeStamp::length];
            TimeStamp::writeTimeOfDay(timeOfDay, clock);
            *at++ = u'[';
            for (char c : clock)
                *at++ = QLatin1Char(c);
            *at++ = u']';
            *at++ = u' ';
            *at++ = u' ';
        } else if (timeOfDay >= 0) {
            const QString run = stampRun(timeOfDay, previous, delta);
            std::memcpy(static_cast<void *>(at), run.constData(), run.size() * sizeof(QChar));
            at += run.size();
            previous = timeOfDay;
        }
        QChar *const start = at;
        at = decoder.appendToBuffer(at, text);
        symbolsInPlace(start, at);
        *at++ = u'\n';
        return true;
    });
    // Cuts off what the bound had to spare: "é" counts two bytes but takes one unit.
    out.resize(at - out.constData());
    return out;
}

bool ShownLines::write(const LineSource &source, qint64 from, qint64 to, bool delta, QIODevice *out)
{
    QByteArray piece;
    piece.reserve(writePiece + 4096);
    int previous = delta ? previousTime(source, from) : -1;
    bool ok = true;
    source.scan(from, to, false, [&](qint64, int timeOfDay, QByteArrayView text) {
        if (timeOfDay >= 0) {
            piece += stampRun(timeOfDay, previous, delta).toUtf8();
            previous = timeOfDay;
        }
        // Lines without a break go out as their raw bytes; the way through UTF-16 and back is
        // taken just for the others.
        if (hasBreak(text))
            piece += symbols(QString::fromUtf8(text)).toUtf8();
        else
            piece += text;
        piece += '\n';
        // Lines are not split between pieces, so a piece may pass the limit by part of a line. A
        // short write counts as failed, and returning false ends the scan.
        if (piece.size() >= writePiece) {
            ok = out->write(piece) == piece.size();
            piece.clear();
        }
        return ok;
    });
    if (ok && !piece.isEmpty())
        ok = out->write(piece) == piece.size();
    return ok;
}
