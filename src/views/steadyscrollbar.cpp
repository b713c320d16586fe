#include "steadyscrollbar.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyleOptionSlider>

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    // Opaque, on the window's colour that shows through a plain bar: nothing behind the bar is
    // repainted with it.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

// Whenever the look differs from the one last shown, a repaint or a check is pending: every
// change that can make it differ queues a check, and every paint shows the look of its moment.
void SteadyScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderOrientationChange || !shownOnce || touched()) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A pane that grows by a line changes the range first and is then scrolled to its end: the
    // look in between, one line short of the end, is never shown.
    if (!checkQueued) {
        checkQueued = true;
        QMetaObject::invokeMethod(this, &SteadyScrollBar::checkLook, Qt::QueuedConnection);
    }
}

void SteadyScrollBar::checkLook()
{
    checkQueued = false;
    if (look() != shown)
        update();
}

void SteadyScrollBar::paintEvent(QPaintEvent *event)
{
    shown = look();
    shownOnce = true;
    if (touched()) {
        // QScrollBar's own paint knows which part is hovered or pressed.
        ++draws;
        picture = QImage();
        QScrollBar::paintEvent(event);
        return;
    }
    Look moved = pictureLook;
    moved.handle = shown.handle;
    if (picture.isNull() || moved != shown) {
        const qreal ratio = devicePixelRatioF();
        picture = QImage(size() * ratio, QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        QPainter painter(&picture);
        draw(painter, rect());
    } else if (pictureLook.handle != shown.handle) {
        // Only the handle moved: what it left and what it covers now, with the few pixels a
        // style draws around a handle.
        const QRect area
                = (pictureLook.handle | shown.handle)
                          .adjusted(-handleMargin, -handleMargin, handleMargin, handleMargin)
                  & rect();
        QPainter painter(&picture);
        draw(painter, area);
    }
    pictureLook = shown;
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

// Drawn in strips of a few rows, each into an image of its own (a clip would change how the
// style's lines are drawn): Qt 6.4's raster engine hands a fill of more than about a hundred rows
// to its thread pool, and waking its threads costs far more than the fill itself.
void SteadyScrollBar::draw(QPainter &painter, const QRect &area)
{
    ++draws;
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    const qreal ratio = devicePixelRatioF();
    const int rows = qMax(1, int(stripRows / ratio));
    for (int top = area.top(); top <= area.bottom(); top += rows) {
        const QRect strip(0, top, width(), qMin(rows, area.bottom() + 1 - top));
        QImage part(strip.size() * ratio, QImage::Format_RGB32);
        part.setDevicePixelRatio(ratio);
        QPainter partPainter(&part);
        partPainter.translate(0, -top);
        partPainter.fillRect(strip, palette().brush(backgroundRole()));
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &partPainter, this);
        partPainter.end();
        painter.drawImage(strip.topLeft(), part);
    }
}

// The user points at or presses the bar (or any mouse button is down): what is hovered or
// pressed is QScrollBar's own knowledge.
bool SteadyScrollBar::touched() const
{
    return underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton;
}

SteadyScrollBar::Look SteadyScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look now;
    now.handle = style()->subControlRect(
            QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    now.state = option.state;
    now.atMinimum = option.sliderPosition <= option.minimum;
    now.atMaximum = option.sliderPosition >= option.maximum;
    now.size = size();
    now.pixelRatio = devicePixelRatioF();
    now.palette = palette().cacheKey();
    now.style = style();
    return now;
}
