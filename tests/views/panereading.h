#pragma once

#include "logpane.h"

#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <cstdlib>

// Reads back what the raw view's pane shows: its rows from the pane, their colours from its
// pixels.
namespace PaneReading {

inline QImage grabbed(LogPane *pane)
{
    return pane->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour of the ink in a box of the viewport: the pixel farthest from the background, which
// a glyph's fully covered pixels have; invalid when the box holds nothing but background.
inline QColor inkIn(const QImage &image, const QRectF &box)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect area
            = QRectF(box.topLeft() * ratio, box.size() * ratio).toAlignedRect() & image.rect();
    const QColor background = QColor::fromRgb(LogPane::backgroundColor);
    QColor ink;
    int farthest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red())
                                 + std::abs(c.green() - background.green())
                                 + std::abs(c.blue() - background.blue());
            if (distance > farthest) {
                farthest = distance;
                ink = c;
            }
        }
    }
    return ink;
}

// Whether two colours are the same to the eye: a glyph's pixels are blended with the
// background only at its edges.
inline bool sameInk(const QColor &a, const QColor &b)
{
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= 6
           && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

struct RowInk
{
    QColor stamp;
    QColor text;
};

// The inks of a row on screen: of its stamp run and of its text (stampLength columns in).
inline RowInk inkOf(LogPane *pane, const QImage &image, qint64 row, qsizetype stampLength = 16)
{
    const qsizetype length = pane->rowText(row).size();
    RowInk ink;
    if (stampLength > 0)
        ink.stamp = inkIn(image, pane->columnsRect(row, 0, stampLength));
    if (length > stampLength)
        ink.text = inkIn(image, pane->columnsRect(row, stampLength, length));
    return ink;
}

inline bool onScreen(LogPane *pane, qint64 row)
{
    const qint64 first = pane->firstVisibleRow();
    return row >= first && pane->columnsRect(row, 0, 1).bottom() <= pane->viewport()->height();
}

} // namespace PaneReading
