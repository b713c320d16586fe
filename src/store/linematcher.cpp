/*
 * Matches a folded needle against one line, either on its raw bytes or on the decoded text. The
 * constructor settles which: a needle wholly below 0x80 becomes lower-case bytes for find(), any
 * other goes through forEachFolded(). The header's forEach() drives both, calling find() again
 * from one place past each match and turning byte offsets into UTF-16 positions with
 * utf16Length(). find() must not be given an empty needle, which forEach() turns away first.
 */
#include "linematcher.h"

#include "timestamp.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char foldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
}

constexpr bool isLetter(char c)
{
    return c >= 'a' && c <= 'z';
}

// Only text is folded here, so lower must be folded already. A size of 0 gives true, which find()
// relies on for needles of one or two bytes.
bool equalFolded(const char *text, const char *lower, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (foldAscii(text[i]) != lower[i])
            return false;
    }
    return true;
}

} // namespace

LineMatcher::LineMatcher(const QString &needle)
    : folded(needle)
{
    ascii = true;
    for (QChar c : needle)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        bytes = needle.toLatin1();
        for (char &c : bytes)
            c = foldAscii(c);
        inStamp = !bytes.isEmpty() && std::strchr("[]0123456789:. ", bytes.front()) != nullptr;
    }
}

qsizetype LineMatcher::find(const char *haystack, qsizetype size, qsizetype from) const
{
    const qsizetype m = bytes.size();
    const char *needle = bytes.constData();
    const char first = needle[0];
    const char last = needle[m - 1];
    const qsizetype middle = std::max<qsizetype>(0, m - 2);
    qsizetype at = from;
#if defined(__SSE2__)
    // Candidates are where the first and the last byte of the needle both fit, 16 places at
    // once; setting bit 5 folds an upper-case letter onto its lower case and nothing else onto a
    // lower-case letter.
    const __m128i firstWanted = _mm_set1_epi8(first);
    const __m128i lastWanted = _mm_set1_epi8(last);
    const __m128i firstFold = _mm_set1_epi8(isLetter(first) ? 0x20 : 0);
    const __m128i lastFold = _mm_set1_epi8(isLetter(last) ? 0x20 : 0);
    // The second load reads 16 bytes from at + m - 1, so a needle of 5 needs 20 bytes left; a
    // shorter rest falls to the plain loop below.
    for (; at + m - 1 + 16 <= size; at += 16) {
        const __m128i head = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + at)), firstFold);
        const __m128i tail = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + at + m - 1)),
                lastFold);
        unsigned candidates = unsigned(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi8(head, firstWanted), _mm_cmpeq_epi8(tail, lastWanted))));
        // Bits are taken from the lowest up, so that the leftmost match is the one returned.
        while (candidates) {
            const int bit = __builtin_ctz(candidates);
            if (equalFolded(haystack + at + bit + 1, needle + 1, middle))
                return at + bit;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; at + m <= size; ++at) {
        if (foldAscii(haystack[at]) == first && equalFolded(haystack + at + 1, needle + 1, m - 1))
            return at;
    }
    return -1;
}

bool LineMatcher::forEachFolded(int timeOfDay,
                                QByteArrayView text,
                                const std::function<bool(qsizetype)> &visit) const
{
    QString shown;
    if (timeOfDay >= 0) {
        char stamp[stampLength];
        writeStamp(timeOfDay, stamp);
        shown = QString::fromLatin1(stamp, stampLength);
    }
    shown += QString::fromUtf8(text);
    for (qsizetype at = shown.indexOf(folded, 0, Qt::CaseInsensitive); at >= 0;
         at = shown.indexOf(folded, at + 1, Qt::CaseInsensitive)) {
        if (!visit(at))
            return false;
    }
    return true;
}

// Fills exactly stampLength bytes of out and adds no terminating zero.
void LineMatcher::writeStamp(int timeOfDay, char *out)
{
    char stamp[TimeStamp::length];
    TimeStamp::writeTimeOfDay(timeOfDay, stamp);
    out[0] = '[';
    std::copy_n(stamp, TimeStamp::length, out + 1);
    std::copy_n("]  ", 3, out + 1 + TimeStamp::length);
}

// An ASCII letter, a two-byte and a four-byte character, 7 bytes in all, give 1 + 1 + 2 = 4 units.
qsizetype LineMatcher::utf16Length(QByteArrayView utf8)
{
    qsizetype units = 0;
    for (char c : utf8) {
        const auto byte = quint8(c);
        // Every byte that starts a character counts one unit; a four-byte one is a surrogate pair.
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    return units;
}
