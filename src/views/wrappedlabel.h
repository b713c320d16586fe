#pragma once

#include <QLabel>
#include <QList>
#include <QPair>
#include <QString>

// A word-wrapped label that remembers its heights for the last few widths asked: the layouts
// around it ask for its height at more than one width, several times per pass and again for
// every change elsewhere in the tag monitor, and QLabel lays its whole text out for every
// question, which for a long line of mixed scripts takes milliseconds.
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
    // Heights for the last few widths asked.
    mutable QList<QPair<int, int>> heights;
};
