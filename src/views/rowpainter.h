#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;
class QPaintDevice;

// Draws one row of the raw view's pane in its fixed-pitch font and finds columns in it: a row of
// printable ASCII at the font's one advance per character, any other row laid out, so that wide
// characters take their own width.
class RowPainter
{
public:
    struct Colors
    {
        QColor stamp;
        QColor text;
        QColor highlight;
        QColor highlighted;
        // The source's column.
        QColor column;
    };

    void setFont(const QFont &font, QPaintDevice *device);
    qreal advance() const { return step; }
    int lineHeight() const { return height; }

    qreal width(const QString &row) const;
    qreal xOf(const QString &row, qsizetype column) const;
    // The column nearest to x (0 at the row's left end).
    qsizetype columnAt(const QString &row, qreal x) const;
    // Where a row's runs of one look begin and end, in columns.
    struct Runs
    {
        // Before it the stamp colour.
        qsizetype textStart = 0;
        // The selection, [selFrom, selTo).
        qsizetype selFrom = 0;
        qsizetype selTo = 0;
        // The source's column, [columnFrom, columnTo), within the stamp colour's run.
        qsizetype columnFrom = 0;
        qsizetype columnTo = 0;
    };
    // Draws row with its left end at at.x() and its top at at.y(), only what falls into
    // [0, visibleWidth). Returns the row's width.
    qreal draw(QPainter &painter,
               const QString &row,
               const Runs &runs,
               const Colors &colors,
               QPointF at,
               int visibleWidth) const;

    static bool isPlain(const QString &row);

private:
    QFont font;
    QPaintDevice *device = nullptr;
    qreal step = 8;
    int height = 16;
    int ascent = 12;
};
