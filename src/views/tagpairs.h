#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

// One key=value pair of a tag value: the key and its value split into its ";" list pieces.
struct TagPair
{
    QStringView key;
    QStringView raw;
    QList<QStringView> pieces;
};

// Walks the key=value pairs of a tag value from left to right, as the tag panel shows them: a key
// is a run of word characters before "=", its value the non-space run after it, split at ";"
// with empty pieces dropped (a value of semicolons alone stays one piece). The views point into
// the value, which must outlive the reader.
class TagPairReader
{
public:
    explicit TagPairReader(const QString &value);

    bool hasNext() const { return matches.hasNext(); }
    TagPair next();

    // The name of one piece of a key's value: the key itself, or "key[i]" within a list.
    static QString fieldName(QStringView key, qsizetype piece, qsizetype pieceCount);

private:
    QRegularExpressionMatchIterator matches;
};
