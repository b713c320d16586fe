#pragma once

#include <QDialog>

class QPlainTextEdit;

// Shows the guide to Tracewell's text protocol read-only, with a button that copies all of it.
class FormatReferenceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FormatReferenceDialog(QWidget *parent);

    // Built on first use and kept until the program ends; not translated.
    static const QString &referenceText();

private slots:
    void onCopyClicked();

private:
    QPlainTextEdit *textEdit = nullptr;
};
