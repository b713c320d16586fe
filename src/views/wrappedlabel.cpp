#include "wrappedlabel.h"

#include <QEvent>

WrappedLabel::WrappedLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const
{
    // The text is implicitly shared: comparing it with the one measured is cheap while it is
    // unchanged.
    if (width != cachedWidth || text() != cachedText) {
        cachedHeight = QLabel::heightForWidth(width);
        cachedWidth = width;
        cachedText = text();
    }
    return cachedHeight;
}

void WrappedLabel::changeEvent(QEvent *event)
{
    // What the text's height depends on besides the text and the width.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ContentsRectChange)
        cachedWidth = -1;
    QLabel::changeEvent(event);
}
