#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;

// What the program's small input dialogs are made of: a hint at the top, OK and Cancel at the
// bottom.
namespace DialogParts {

// A word-wrapped rich-text hint, added to the layout.
QLabel *addHint(QBoxLayout *layout, const QString &text);
// OK and Cancel, added to the layout and wired to the dialog's accept and reject.
void addOkCancel(QBoxLayout *layout, QDialog *dialog);

} // namespace DialogParts
