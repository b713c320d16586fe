#include "buttonfont.h"

#include <QFontInfo>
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
    // The family the words are drawn in now: a requested name may be an alias ("Sans Serif")
    // that matches no installed family by itself and would leave the words to the symbol font.
    font.setFamilies({QFontInfo(base).family(), symbolFamily});
    return font;
}
