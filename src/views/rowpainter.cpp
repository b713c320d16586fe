/*
 * Measures and draws single rows of text in a fixed-pitch font, converting between columns and x
 * positions. Rows of printable ASCII are handled by multiplying with one character advance, which
 * avoids a text layout; other rows go through a QTextLayout built for each call. setFont() must
 * come first, as the measuring and drawing rely on the font, device and metrics it stores. Both
 * paths have to agree on baseline and colours, so a change to one usually needs its match in the
 * other.
 */
#include "rowpainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A row with characters of their own width, laid out on one line.
struct Laid
{
    QTextLayout layout;
    QTextLine line;
    Laid(const QString &row, const QFont &font, QPaintDevice *device)
        : layout(row, font, device)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
    }
    // Kept apart from the constructor so that draw() can set its formats before the line is laid
    // out. The huge width leaves room for the whole row on one line.
    void lay()
    {
        layout.beginLayout();
        line = layout.createLine();
        line.setLineWidth(1e9);
        line.setPosition(QPointF());
        layout.endLayout();
    }
};

} // namespace

void RowPainter::setFont(const QFont &rowFont, QPaintDevice *paintDevice)
{
    font = rowFont;
    device = paintDevice;
    const QFontMetricsF metrics(font, device);
    // Averaged over 64 characters, which keeps a fractional advance precise; an error here would
    // grow with the column.
    step = metrics.horizontalAdvance(QString(64, u'x')) / 64;
    height = qMax(1, qCeil(metrics.lineSpacing()));
    ascent = qCeil(metrics.ascent());
}

// Printable ASCII only: every character one advance wide.
bool RowPainter::isPlain(const QString &row)
{
    return std::all_of(row.cbegin(), row.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f;
    });
}

qreal RowPainter::width(const QString &row) const
{
    if (isPlain(row))
        return row.size() * step;
    Laid laid(row, font, device);
    laid.lay();
    return laid.line.naturalTextWidth();
}

qreal RowPainter::xOf(const QString &row, qsizetype column) const
{
    // A column outside the row is clamped to its start or end.
    if (isPlain(row))
        return std::clamp<qsizetype>(column, 0, row.size()) * step;
    Laid laid(row, font, device);
    laid.lay();
    return laid.line.cursorToX(int(column));
}

qsizetype RowPainter::columnAt(const QString &row, qreal x) const
{
    if (x <= 0)
        return 0;
    // Rounds to the nearest boundary between characters, not down to the character hit: with a
    // step of 8, x = 13 gives column 2 and x = 11 gives column 1. Past the end it gives the row's
    // size.
    if (isPlain(row))
        return std::min<qsizetype>(row.size(), qsizetype(std::lround(x / step)));
    Laid laid(row, font, device);
    laid.lay();
    return laid.line.xToCursor(x);
}

qreal RowPainter::draw(QPainter &painter,
                       const QString &row,
                       const Runs &runs,
                       const Colors &colors,
                       QPointF at,
                       int visibleWidth) const
{
    const qsizetype textStart = runs.textStart;
    const qsizetype selFrom = runs.selFrom;
    const qsizetype selTo = runs.selTo;
    const qreal left = at.x();
    const qreal top = at.y();
    if (!isPlain(row)) {
        Laid laid(row, font, device);
        QList<QTextLayout::FormatRange> formats(2);
        formats[0].start = 0;
        formats[0].length = int(textStart);
        formats[0].format.setForeground(colors.stamp);
        formats[1].start = int(textStart);
        formats[1].length = int(row.size() - textStart);
        formats[1].format.setForeground(colors.text);
        if (runs.columnFrom < runs.columnTo) {
            // The column splits the stamp's run in two.
            QTextLayout::FormatRange column = formats[0];
            column.start = int(runs.columnFrom);
            column.length = int(runs.columnTo - runs.columnFrom);
            column.format.setForeground(colors.column);
            QTextLayout::FormatRange after = formats[0];
            after.start = int(runs.columnTo);
            after.length = int(textStart - runs.columnTo);
            formats[0].length = int(runs.columnFrom);
            formats << column << after;
        }
        laid.layout.setFormats(formats);
        laid.lay();
        QList<QTextLayout::FormatRange> selection;
        if (selFrom < selTo) {
            QTextLayout::FormatRange range;
            range.start = int(selFrom);
            range.length = int(selTo - selFrom);
            range.format.setBackground(colors.highlight);
            range.format.setForeground(colors.highlighted);
            selection.append(range);
        }
        // The layout is placed by its top, so the difference of the ascents puts its baseline at
        // top + ascent, where plain rows have theirs.
        laid.layout.draw(&painter, QPointF(left, top + ascent - laid.line.ascent()), selection);
        return laid.line.naturalTextWidth();
    }
    // A row scrolled to the left has a negative left: at -20 with a step of 8, drawing starts at
    // column 2, which is half visible. The 2 added to the end covers the truncated division and a
    // partly visible last character.
    const qsizetype visibleFrom = std::max<qsizetype>(0, qsizetype(-left / step));
    const qsizetype visibleTo
            = std::min<qsizetype>(row.size(), qsizetype((visibleWidth - left) / step) + 2);
    // Runs of one colour: the stamp, the text, the selection; only the visible columns.
    const qsizetype columnFrom = runs.columnFrom;
    const qsizetype columnTo = runs.columnTo;
    // Once sorted, no run begins or ends between two neighbouring bounds, so each piece has a
    // single colour. With the text from 15, a selection of 10 to 20, no column and 0 to 40
    // visible, the pieces are 0-10 in the stamp's colour, 10-15 and 15-20 highlighted, and 20-40
    // in the text's.
    qsizetype bounds[] = {visibleFrom, textStart, selFrom, selTo, columnFrom, columnTo, visibleTo};
    std::sort(std::begin(bounds), std::end(bounds));
    for (int b = 0; b + 1 < int(std::size(bounds)); ++b) {
        // Bounds may lie outside the visible columns; clamping leaves such pieces empty, and they
        // are skipped like those between equal bounds.
        const qsizetype from = std::max(bounds[b], visibleFrom);
        const qsizetype to = std::min(bounds[b + 1], visibleTo);
        if (from >= to)
            continue;
        // An empty selection matches no piece, since from is below to here. Selection wins over
        // the column, and the column over the stamp.
        const bool selected = from >= selFrom && to <= selTo;
        if (selected)
            painter.fillRect(QRectF(left + from * step, top, (to - from) * step, height),
                             colors.highlight);
        const bool inColumn = from >= columnFrom && to <= columnTo;
        painter.setPen(selected           ? colors.highlighted
                       : inColumn         ? colors.column
                       : from < textStart ? colors.stamp
                                          : colors.text);
        painter.drawText(QPointF(left + from * step, top + ascent), row.mid(from, to - from));
    }
    // The full width of the row, including what was not drawn, as the layout path returns it.
    return row.size() * step;
}
