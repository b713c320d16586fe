#pragma once

#include <QLabel>
#include <QString>

// A word-wrapped label that remembers its height for the last width asked: a layout asks each
// label's height for a width several times per pass, and QLabel lays its whole text out for
// every question, which for a long line of mixed scripts takes milliseconds each time.
class WrappedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit WrappedLabel(QWidget *parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    mutable QString cachedText;
    mutable int cachedWidth = -1;
    mutable int cachedHeight = -1;
};
