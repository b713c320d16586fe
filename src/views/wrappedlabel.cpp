/*
 * Answers height questions from a small list kept per width, dropped when the text differs from
 * the remembered one or a font, style or contents-rect change arrives.
 */
#include "wrappedlabel.h"

#include <QEvent>

WrappedLabel::WrappedLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const
{
    // Checked on each question, since QLabel::setText is not virtual and cannot be overridden
    // here.
    if (text() != cachedText) {
        cachedText = text();
        heights.clear();
    }
    for (const auto &known : std::as_const(heights)) {
        if (known.first == width)
            return known.second;
    }
    const int height = QLabel::heightForWidth(width);
    // Oldest out first: widths 100, 200, 300, 400, 500 leave 200 to 500.
    if (heights.size() >= 4)
        heights.removeFirst();
    heights.append({width, height});
    return height;
}

void WrappedLabel::changeEvent(QEvent *event)
{
    // What the text's height depends on besides the text and the width.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ContentsRectChange)
        heights.clear();
    QLabel::changeEvent(event);
}
