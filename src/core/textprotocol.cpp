/*
 * Compiles the tag expression once, on first use, and shares that object between callers.
 */
#include "textprotocol.h"

#include <QRegularExpression>

const QRegularExpression &TextProtocol::tagPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\[([A-Z][A-Z0-9_-]*)\\](.*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}
