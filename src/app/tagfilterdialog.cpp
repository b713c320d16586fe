/*
 * Turns a set of tag names into editable text and back: the constructor writes the sorted names
 * into the editor, and tags() parses whatever text the editor holds at the time of the call.
 */
#include "tagfilterdialog.h"

#include "dialogparts.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

TagFilterDialog::TagFilterDialog(const QSet<QString> &tags, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Tag filter – Raw view"));
    setMinimumWidth(340);
    auto *layout = new QVBoxLayout(this);
    DialogParts::addHint(layout,
                         tr("Tags listed here are <b>hidden from the Raw view</b> and only "
                            "appear in the Tag Monitor panel.<br>Enter one tag name per line, "
                            "without brackets (e.g. <tt>WDG</tt>)."));
    editor = new QPlainTextEdit(this);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::Monospace);
    editor->setFont(font);
    QStringList names(tags.cbegin(), tags.cend());
    // A QSet has no defined order, so without the sort the names could be arranged differently
    // each time.
    names.sort(Qt::CaseSensitive);
    editor->setPlainText(names.join(u'\n'));
    layout->addWidget(editor, 1);
    DialogParts::addOkCancel(layout, this);
}

QSet<QString> TagFilterDialog::tags() const
{
    QSet<QString> names;
    const QStringList lines = editor->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // " wdg " becomes WDG, and a second line "WDG" adds nothing to the set. A line of blanks
        // passes SkipEmptyParts and is dropped only after trimming.
        const QString name = line.trimmed().toUpper();
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}
