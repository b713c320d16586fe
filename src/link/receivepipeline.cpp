#include "receivepipeline.h"

#include "textprotocol.h"

#include <QRegularExpression>

#include <cstring>
#include <utility>

namespace {

constexpr char clearSequence[] = "\x1b[2J";
constexpr qsizetype clearLength = 4;
constexpr char16_t escape = 0x1b;

bool inRange(char16_t c, char16_t low, char16_t high)
{
    return c >= low && c <= high;
}

// Length of the escape sequence that begins at s[0] (an ESC) among the n characters from there:
// ESC and one of @ to Z or \ to _, or ESC [ parameters intermediates final. 0 when it is no
// escape sequence, -1 when it is still open at the end.
qsizetype escapeLength(const QChar *s, qsizetype n)
{
    if (n < 2)
        return -1;
    const char16_t c = s[1].unicode();
    if (inRange(c, u'@', u'Z') || inRange(c, u'\\', u'_'))
        return 2;
    if (c != u'[')
        return 0;
    const qsizetype limit = qMin(n, ReceivePipeline::maxEscapeLength);
    qsizetype i = 2;
    while (i < limit && inRange(s[i].unicode(), 0x30, 0x3f))
        ++i;
    while (i < limit && inRange(s[i].unicode(), 0x20, 0x2f))
        ++i;
    if (i < limit)
        return inRange(s[i].unicode(), 0x40, 0x7e) ? i + 1 : 0;
    return i == n ? -1 : 0;
}

// Removes the escape sequences from text. Unless the line ends there, a sequence still open at
// the end is cut off too and returned, for the next bytes to finish.
QString removeEscapes(QString &text, bool lineEnds)
{
    qsizetype i = text.indexOf(QChar(escape));
    if (i < 0)
        return {};
    QChar *d = text.data();
    const qsizetype n = text.size();
    qsizetype out = i;
    QString open;
    while (i < n) {
        if (d[i].unicode() != escape) {
            d[out++] = d[i++];
            continue;
        }
        const qsizetype length = escapeLength(d + i, n - i);
        if (length > 0) {
            i += length;
            continue;
        }
        if (length < 0 && !lineEnds) {
            open = QString(d + i, n - i);
            break;
        }
        d[out++] = d[i++];
    }
    text.truncate(out);
    return open;
}

// Number of bytes at the end of bytes that begin a UTF-8 character not yet complete, so the
// next bytes can finish it; 0 when bytes ends on a character boundary or on invalid input.
qsizetype openUtf8Length(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const uchar c = uchar(bytes.at(n - back));
        if ((c & 0xc0) == 0x80)
            continue; // a continuation byte: look further back for its lead byte
        const int need = (c & 0xe0) == 0xc0   ? 2
                         : (c & 0xf0) == 0xe0 ? 3
                         : (c & 0xf8) == 0xf0 ? 4
                                              : 1;
        return need > back ? back : 0;
    }
    return 0;
}

} // namespace

void ReceivePipeline::feed(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    if (clearMatched > 0) {
        qsizetype matched = clearMatched;
        while (matched < clearLength && p < end && *p == clearSequence[matched]) {
            ++matched;
            ++p;
        }
        clearMatched = 0;
        if (matched == clearLength) {
            handOnClear();
        } else if (p == end) {
            clearMatched = matched;
            return;
        } else {
            scan(clearSequence, matched); // it was no clear-screen after all
        }
    }

    const char *segment = p;
    while (p < end) {
        const auto *esc = static_cast<const char *>(std::memchr(p, escape, end - p));
        if (!esc)
            break;
        qsizetype matched = 1;
        while (matched < clearLength && esc + matched < end
               && esc[matched] == clearSequence[matched])
            ++matched;
        if (matched == clearLength) {
            // Lines completed before the sequence go out before the clear.
            scan(segment, esc - segment);
            handOnClear();
            p = segment = esc + clearLength;
        } else if (esc + matched == end) {
            scan(segment, esc - segment);
            clearMatched = matched;
            return;
        } else {
            p = esc + 1;
        }
    }
    scan(segment, end - segment);
}

void ReceivePipeline::finish()
{
    feed("\n");
}

void ReceivePipeline::reset()
{
    lineBuffer.clear();
    utf8Tail.clear();
    escapeTail.clear();
    clearMatched = 0;
    clearedSinceLine = false;
}

QList<ReceivePipeline::Event> ReceivePipeline::takeEvents()
{
    QList<Event> taken = std::exchange(events, {});
    // The next reads likely find as many.
    events.reserve(taken.size());
    return taken;
}

void ReceivePipeline::scan(const char *data, qsizetype size)
{
    while (size > 0) {
        const auto *lf = static_cast<const char *>(std::memchr(data, '\n', size));
        if (!lf) {
            appendPartial(data, size);
            return;
        }
        completeLine(data, lf - data);
        size -= lf - data + 1;
        data = lf + 1;
    }
}

void ReceivePipeline::completeLine(const char *data, qsizetype size)
{
    // Most lines arrive whole, without escapes and shorter than the bound (a character is never
    // more UTF-16 units than bytes): decode them straight from the bytes. A line feed ends any
    // character or escape sequence, so nothing is carried over.
    if (lineBuffer.isEmpty() && utf8Tail.isEmpty() && escapeTail.isEmpty() && size <= maxLineLength
        && !std::memchr(data, escape, size)) {
        if (size > 0 && data[size - 1] == '\r')
            --size;
        if (size > 0)
            handOn(QString::fromUtf8(data, size));
        return;
    }
    lineBuffer += decode(data, size, true);
    const qsizetype start = handOnPieces();
    qsizetype end = lineBuffer.size();
    if (end > start && lineBuffer.at(end - 1) == u'\r')
        --end;
    if (end > start)
        handOn(lineBuffer.mid(start, end - start));
    lineBuffer.clear();
}

void ReceivePipeline::appendPartial(const char *data, qsizetype size)
{
    lineBuffer += decode(data, size, false);
    if (const qsizetype start = handOnPieces())
        lineBuffer.remove(0, start);
}

// Decodes bytes that continue the stream where the last decoded ones ended and removes the
// escape sequences. Unless the line ends with them, a character or an escape sequence still
// open at their end waits for the next bytes.
QString ReceivePipeline::decode(const char *data, qsizetype size, bool lineEnds)
{
    QByteArrayView bytes(data, size);
    QByteArray joined;
    if (!utf8Tail.isEmpty()) {
        joined = utf8Tail;
        joined.append(bytes);
        bytes = joined;
        utf8Tail.clear();
    }
    if (!lineEnds) {
        if (const qsizetype open = openUtf8Length(bytes)) {
            utf8Tail = bytes.last(open).toByteArray();
            bytes.chop(open);
        }
    }
    QString text = QString::fromUtf8(bytes);
    if (!escapeTail.isEmpty())
        text.prepend(std::exchange(escapeTail, {}));
    escapeTail = removeEscapes(text, lineEnds);
    return text;
}

// Hands on the front of lineBuffer in pieces of maxLineLength while more is waiting; returns
// where the rest begins. A piece never ends between the two halves of a surrogate pair.
qsizetype ReceivePipeline::handOnPieces()
{
    qsizetype start = 0;
    while (lineBuffer.size() - start > maxLineLength) {
        qsizetype cut = maxLineLength;
        if (lineBuffer.at(start + cut - 1).isHighSurrogate())
            --cut;
        handOn(lineBuffer.mid(start, cut));
        start += cut;
    }
    return start;
}

void ReceivePipeline::handOn(QString line)
{
    Event event;
    if (line.contains(u'[')) {
        const QRegularExpressionMatch m = TextProtocol::tagPattern().match(line);
        if (m.hasMatch()) {
            event.tag = m.capturedView(1).toString().toUpper();
            event.value = m.capturedView(2).trimmed().toString();
            if (event.tag == QLatin1String("SCREENSHOT"))
                event.request = Request::Screenshot;
            else if (event.tag == QLatin1String("TRACEWELLCLEAR"))
                event.request = Request::TracewellClear;
        }
    }
    event.line = std::move(line);
    events.append(std::move(event));
    clearedSinceLine = false;
}

void ReceivePipeline::handOnClear()
{
    if (clearedSinceLine)
        return;
    Event event;
    event.kind = Event::ClearScreen;
    events.append(std::move(event));
    clearedSinceLine = true;
}
