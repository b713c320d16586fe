#pragma once

#include "linesource.h"
#include "rowpainter.h"
#include "shownrows.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;
class QTimer;

// The raw view's pane: draws only the rows on screen of a line source, in the manner of a log
// viewer built for huge files. One row per line, a line longer than rowLength in several rows
// (the rows after the first indented past the stamp); a fixed-pitch font; the vertical bar in
// rows, the horizontal one in pixels up to the widest row seen. Lines that arrive are taken in
// at most once per frame, and repaint only when rows on screen change. Selection by mouse and
// keyboard, copy with the stamps as shown.
class LogPane : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // A place in the text as shown: a line and a UTF-16 offset into its stamp run and text.
    using Spot = ShownRows::Spot;

    explicit LogPane(QWidget *parent = nullptr);
    ~LogPane() override;

    // The tooltip at a place of the shown text (empty: none), asked when the mouse rests there.
    using ToolTipAt = std::function<QString(const Spot &spot)>;
    void setToolTipAt(ToolTipAt provider) { toolTipAt = std::move(provider); }

    // Shows another source from its start (or its end while following); the selection goes.
    void setSource(const LineSource *source);
    const LineSource *source() const { return rows.source(); }
    // The source has more lines: they are taken in with the next frame.
    void sourceGrew();
    // The source lost its lines (or was replaced by others): everything is read anew.
    void sourceReset();
    // A line of this many UTF-16 units was added: the horizontal bar reaches it without the row
    // being drawn first.
    void noteLength(qsizetype units)
    {
        if (units > longestNoted)
            longestNoted = units;
    }
    // While following, every frame that takes in lines scrolls to the bottom.
    void setFollowing(bool follow);
    void scrollToBottom();
    // The colours (0xRRGGBB) of the sources' columns, by source, where the source's lines
    // have one.
    void setSourceColors(const QList<quint32> &colors)
    {
        sourceColors = colors;
        viewport()->update();
    }
    // Stamps as the time since the previous stamped line ("[+12 ms]") instead of the clock.
    void setDeltaShown(bool shown);
    bool deltaShown() const { return rows.delta(); }

    // Selects length units of a line from start and scrolls the selection into view.
    void select(qint64 line, qsizetype start, qsizetype length);
    void selectAll();
    void clearSelection();
    bool hasSelection() const { return anchor != caret; }
    Spot selectionStart() const { return std::min(anchor, caret); }
    Spot selectionEnd() const { return std::max(anchor, caret); }
    QString selectedText() const;
    // Every line as shown, each followed by a line feed, in one string built in one pass.
    QString allText() const;
    // The same, written in pieces; false when a write failed.
    bool writeAll(QIODevice *out) const;
    // A line as shown: its stamp run and its text with the break symbols, in one piece.
    QString shownLine(qint64 line) const { return rows.line(line); }

    // What is drawn. Rows count the extra rows of long lines; a row's text is drawn with its
    // stamp run or, for a row continuing a line, the indent. shownText() holds every row
    // followed by a line feed (for small contents).
    qint64 rowCount() const { return rows.rowCount(); }
    QString rowText(qint64 row) const;
    QString shownText() const;
    qint64 firstVisibleRow() const;
    qint64 lineOfRow(qint64 row) const { return rows.lineOfRow(row); }
    // Where columns [from, to) of a row are drawn, in the viewport's coordinates.
    QRectF columnsRect(qint64 row, qsizetype from, qsizetype to) const;
    // The last row the latest paint drew, -1 before any.
    qint64 lastPaintedRow() const { return lastPainted; }
    // Whether lines or a change wait for the next frame.
    bool updatePending() const;

    static constexpr qsizetype rowLength = ShownRows::rowLength;

    static constexpr QRgb backgroundColor = 0xff1e1e1e;
    static constexpr QRgb stampColor = 0xff606060;
    static constexpr QRgb tagColor = 0xff56b6c2;
    static constexpr QRgb textColor = 0xffd4d4d4;
    static constexpr QRgb sentColor = 0xffd19a66;
    static constexpr QRgb decodedColor = 0xff8c8c8c;

signals:
    // A frame took in the lines the source gained.
    void grown();
    // "Copy All" of the context menu.
    void copyAllRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void takeIn();
    void scheduleFrame();
    void updateBars();
    static QColor colorOf(const StoredLine &line)
    {
        return QColor::fromRgb(line.kind == LineKind::Sent      ? sentColor
                               : line.kind == LineKind::Decoded ? decodedColor
                               : line.tag.isEmpty()             ? textColor
                                                                : tagColor);
    }
    QColor columnColorOf(const StoredLine &line) const
    {
        return QColor::fromRgb(line.source < sourceColors.size() ? sourceColors.at(line.source)
                                                                 : textColor);
    }
    int rowsOnScreen() const;
    Spot spotAt(const QPoint &point) const;
    void moveCaret(const Spot &to, bool extend);
    void ensureVisible(const Spot &spot);
    void selectWordAt(const Spot &spot);
    void selectLineAt(const Spot &spot);
    void repaintSelection(const Spot &oldStart, const Spot &oldEnd);
    void copySelection() const;
    QString textBetween(const Spot &from, const Spot &to) const;
    void setupFont();

    // Rows and lines taken in so far; the lines of the source beyond wait for the next frame.
    ShownRows rows;
    bool following = true;
    bool framePending = false;
    QTimer *frameTimer = nullptr;
    QElapsedTimer sinceFrame;
    qsizetype longestNoted = 0;
    qreal widestSeen = 0;
    qint64 lastPainted = -1;
    RowPainter rowPainter;
    QList<quint32> sourceColors;
    int margin = 4;

    Spot anchor;
    Spot caret;
    bool dragging = false;
    // Whether the user placed the caret (by a click or a key): only then is it drawn.
    bool caretPlaced = false;
    // A press right after a double-click selects the line.
    QElapsedTimer sinceDoubleClick;
    QPoint doubleClickAt;
    bool tripleArmed = false;
    ToolTipAt toolTipAt;
};
