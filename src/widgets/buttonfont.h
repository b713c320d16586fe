#pragma once

#include <QFont>
#include <QString>

// The faces of the program's buttons: every symbol comes from one monochrome symbol font
// (Symbola), so that no symbol is missing or drawn as a colour emoji of another size. Where that
// font is not installed, the buttons show short plain words instead of empty boxes.

// For a button whose text is symbols only: the symbol font at the size of base.
QFont buttonSymbolFont(const QFont &base);
// For a button of words with a symbol among them: the words in base's family, the symbols in the
// symbol font, both at the size of base.
QFont buttonTextFont(const QFont &base);

// Whether the symbol font is installed (asked once).
bool buttonSymbolFontInstalled();
// The text with each button symbol replaced by a plain word ("▶" → "Play", "📋 Copy" → "Copy").
QString plainButtonText(const QString &text);
// Without the symbol font (or when forced), every button of the application shows its text
// through plainButtonText, whenever the text is set; returns whether it did so.
bool installPlainButtonTextFallback(bool force = false);
