#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

class QPlainTextEdit;

// The tag filter's editor: the names of the tags hidden from the raw view, one per line.
class TagFilterDialog : public QDialog
{
    Q_OBJECT

public:
    // Shows the tags sorted in code-unit order.
    explicit TagFilterDialog(const QSet<QString> &tags, QWidget *parent = nullptr);

    // The names as entered: each line trimmed and in upper case, empty lines dropped. Brackets
    // stay: a name typed with them matches no tag.
    QSet<QString> tags() const;

private:
    QPlainTextEdit *editor = nullptr;
};
