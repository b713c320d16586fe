/*
 * Builds shared dialog rows and appends each to the given layout, so the order of calls is their
 * order in it.
 */
#include "dialogparts.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>

namespace DialogParts {

QLabel *addHint(QBoxLayout *layout, const QString &text)
{
    // Null while the layout is not set on a widget; the label then gets its parent once it is.
    auto *hint = new QLabel(text, layout->parentWidget());
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::RichText);
    layout->addWidget(hint);
    return hint;
}

void addOkCancel(QBoxLayout *layout, QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace DialogParts
