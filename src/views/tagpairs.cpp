/*
 * Cuts a text into key=value pairs with one shared regular expression, handing out one pair per
 * call.
 */
#include "tagpairs.h"

namespace {

const QRegularExpression &pairPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(\\w+)=(\\S+)"));
    return pattern;
}

} // namespace

TagPairReader::TagPairReader(const QString &value)
    : matches(pairPattern().globalMatch(value))
{}

TagPair TagPairReader::next()
{
    const QRegularExpressionMatch match = matches.next();
    TagPair pair{match.capturedView(1), match.capturedView(2), {}};
    // "a=1;;2" gives the pieces "1" and "2"; "a=;" gives the raw ";" back, so pieces is never
    // empty.
    pair.pieces = pair.raw.split(u';', Qt::SkipEmptyParts);
    if (pair.pieces.isEmpty())
        pair.pieces.append(pair.raw);
    return pair;
}

QString TagPairReader::fieldName(QStringView key, qsizetype piece, qsizetype pieceCount)
{
    if (pieceCount == 1)
        return key.toString();
    return QStringLiteral("%1[%2]").arg(key).arg(piece);
}
