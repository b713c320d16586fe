#pragma once

#include <QFont>

// The faces of the program's buttons: every symbol comes from one monochrome symbol font
// (Symbola), so that no symbol is missing or drawn as a colour emoji of another size.

// For a button whose text is symbols only: the symbol font at the size of base.
QFont buttonSymbolFont(const QFont &base);
// For a button of words with a symbol among them: the words in base's family, the symbols in the
// symbol font, both at the size of base.
QFont buttonTextFont(const QFont &base);
