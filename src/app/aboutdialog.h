#pragma once

#include <QDialog>

class QGridLayout;

// The "Über Tracewell" window: name, logo, a one-line description and a few facts.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent);

private:
    static void addRow(QGridLayout *grid, int row, const QString &key, const QString &value);
};
