#include "buttonfont.h"

#include <QStringList>

namespace {

const QString symbolFamily = QStringLiteral("Symbola");

} // namespace

QFont buttonSymbolFont(const QFont &base)
{
    QFont font = base;
    font.setFamilies({symbolFamily});
    return font;
}

QFont buttonTextFont(const QFont &base)
{
    QFont font = base;
    QStringList families = base.families();
    if (families.isEmpty())
        families << base.family();
    families.removeAll(symbolFamily);
    families << symbolFamily;
    font.setFamilies(families);
    return font;
}
