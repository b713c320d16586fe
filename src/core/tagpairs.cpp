#include "tagpairs.h"

namespace {

bool isWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
           || u == u'_';
}

// White space as the expression's \s knows it without Unicode properties.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

} // namespace

TagPairReader::TagPairReader(const QString &value)
    : text(value)
{
    find(0);
}

void TagPairReader::find(qsizetype from)
{
    const qsizetype n = text.size();
    qsizetype at = from;
    while (at < n) {
        if (!isWord(text[at])) {
            ++at;
            continue;
        }
        // Every start inside a run of word characters ends at the same place, so the run
        // matches as a whole or not at all.
        qsizetype end = at;
        while (end < n && isWord(text[end]))
            ++end;
        if (end + 1 < n && text[end] == u'=' && !isSpace(text[end + 1])) {
            keyStart = at;
            equals = end;
            valueEnd = end + 1;
            while (valueEnd < n && !isSpace(text[valueEnd]))
                ++valueEnd;
            return;
        }
        at = end + 1;
    }
    keyStart = -1;
}

TagPair TagPairReader::next()
{
    TagPair pair{
            text.mid(keyStart, equals - keyStart), text.mid(equals + 1, valueEnd - equals - 1), {}};
    pair.pieces = pair.raw.split(u';', Qt::SkipEmptyParts);
    if (pair.pieces.isEmpty())
        pair.pieces.append(pair.raw);
    find(valueEnd);
    return pair;
}

QString TagPairReader::fieldName(QStringView key, qsizetype piece, qsizetype pieceCount)
{
    if (pieceCount == 1)
        return key.toString();
    return QStringLiteral("%1[%2]").arg(key).arg(piece);
}
