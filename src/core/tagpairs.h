#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// One key=value pair of a tag value: the key and its value split into its ";" list pieces.
struct TagPair
{
    QStringView key;
    QStringView raw;
    QList<QStringView> pieces;
};

// Walks the key=value pairs of a tag value from left to right, as the tag panel shows them: every
// match of "(\w+)=(\S+)" in turn, that is a run of ASCII word characters directly before "=" and
// the run of non-space characters after it, split at ";" with empty pieces dropped (a value of
// semicolons alone stays one piece). Read by hand rather than by the expression, which costs
// several times as much on a path that sees every tag line. The views point into the value,
// which must outlive the reader.
class TagPairReader
{
public:
    explicit TagPairReader(const QString &value);

    bool hasNext() const { return keyStart >= 0; }
    TagPair next();

    // The name of one piece of a key's value: the key itself, or "key[i]" within a list.
    static QString fieldName(QStringView key, qsizetype piece, qsizetype pieceCount);

private:
    void find(qsizetype from);

    QStringView text;
    qsizetype keyStart = -1; // the next pair, -1 when there is none
    qsizetype equals = 0;
    qsizetype valueEnd = 0;
};
