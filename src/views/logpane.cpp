/*
 * Draws the rows of a line source that fall inside the viewport and turns mouse and keys into
 * scrolling and selection. New lines pass from sourceGrew() through a single-shot timer to
 * takeIn(), which counts the rows, resets the scroll bar ranges and, while following, moves to the
 * bottom before asking for a repaint. The vertical bar's value is the first row on screen, so
 * painting, hit testing and scrolling start from it. The selection lies between anchor and caret,
 * which are places in lines and not in rows. Ranges have to be updated before a bar's value is
 * set, since a bar clamps its value to its range.
 */
#include "logpane.h"

#include "shownlines.h"
#include "steadyscrollbar.h"
#include "timestamp.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// One frame of a 60 Hz screen: lines that arrive are taken in at most this often.
constexpr int frameMs = 16;

} // namespace

LogPane::LogPane(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("rawPane"));
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Both bars are always shown, so a range change has nothing to show or hide; yet the scroll
    // area answers every one by laying out its bars again, which raises both and repaints them
    // whole. A scroll area without that slot is left as it is.
    if (metaObject()->indexOfSlot("_q_showOrHideScrollBars()") >= 0) {
        // The slot is private to Qt's scroll area, so only the string form of disconnect() can
        // name it, and the check above keeps a missing slot from causing a warning.
        for (QScrollBar *each : {verticalScrollBar(), horizontalScrollBar()})
            disconnect(each, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    }
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Base, QColor::fromRgb(backgroundColor));
    pal.setBrush(QPalette::All, QPalette::Text, QColor::fromRgb(textColor));
    setPalette(pal);
    // Every paint fills what it draws: nothing else needs to clear the viewport first.
    viewport()->setAutoFillBackground(false);
    // This promises Qt that each paint covers its whole area; paintEvent() keeps the promise by
    // filling the event's rectangle before it draws a row.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    QFont font(QStringLiteral("Monospace"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    // setFont() may bring no font change event when the widget has this font already, so
    // setupFont() is also called directly: row height and margin must be measured before anything
    // is laid out.
    setFont(font);
    setupFont();

    frameTimer = new QTimer(this);
    // Single shot: the timer runs only while lines wait, and sourceGrew() starts it again for the
    // next batch, so an idle pane wakes up for nothing.
    frameTimer->setSingleShot(true);
    connect(frameTimer, &QTimer::timeout, this, &LogPane::takeIn);
}

LogPane::~LogPane() = default;

// Measures the font and derives from it all that depends on its size. The margin is half a
// character rounded up: an advance of 9 pixels gives 5. The bars come after it, as their ranges
// use the margin and the row height.
void LogPane::setupFont()
{
    rowPainter.setFont(font(), viewport());
    margin = qCeil(rowPainter.advance() / 2);
    updateBars();
    viewport()->update();
}

// The rows get the new source first, because sourceReset() ends by taking in lines from it.
void LogPane::setSource(const LineSource *source)
{
    rows.setSource(source);
    sourceReset();
}

// Drops everything known about the old lines and takes in the source at once instead of waiting
// for a frame. A frame still pending is cancelled, as its work is done here.
void LogPane::sourceReset()
{
    frameTimer->stop();
    framePending = false;
    rows.reset();
    longestNoted = 0;
    widestSeen = 0;
    // Equal ends mean no selection. Places in the old lines must not survive, since the new source
    // may have fewer lines.
    anchor = caret = Spot();
    dragging = false;
    caretPlaced = false;
    // The ranges first: a value of 0 within the old range reads as the user leaving the bottom.
    updateBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    // Comes last: with an empty range in place it counts the new rows and, while following,
    // scrolls from the top to their end.
    takeIn();
}

// Calls between two frames collapse into one: the first schedules the frame, the rest return, and
// takeIn() later picks up all that arrived.
void LogPane::sourceGrew()
{
    if (framePending)
        return;
    framePending = true;
    scheduleFrame();
}

void LogPane::scheduleFrame()
{
    // Waits out the rest of the current frame: 5 ms after the last one the timer runs 11 ms, after
    // 40 ms it runs 0 ms and fires on the next pass of the event loop. Before the first frame the
    // clock is not valid, which counts as a full frame passed.
    const qint64 since = sinceFrame.isValid() ? sinceFrame.elapsed() : frameMs;
    frameTimer->start(int(qBound<qint64>(0, frameMs - since, qint64(frameMs))));
}

bool LogPane::updatePending() const
{
    return framePending;
}

// Takes in what the source gained since the last frame: rows, bars and, only where rows on
// screen change, the viewport.
void LogPane::takeIn()
{
    // Also called directly by scrollToBottom(), select() and others, so a scheduled frame is
    // cancelled here; otherwise it would run a second time for lines already taken in.
    framePending = false;
    frameTimer->stop();
    sinceFrame.start();
    const qint64 before = rows.rowCount();
    // A long line fills a whole row.
    if (rows.takeIn())
        longestNoted = std::max(longestNoted, rowLength);
    const qint64 now = rows.rowCount();
    // An empty source passes too, although its count did not change, so that the bars are set for
    // no rows.
    if (now != before || now == 0) {
        updateBars();
        QScrollBar *bar = verticalScrollBar();
        if (following)
            bar->setValue(bar->maximum());
        // A scroll draws the rows it brings into view; the rows that came where the pane was
        // empty (the partly shown row at its foot too) are drawn here.
        const int height = rowPainter.lineHeight();
        // The first row that needs drawing is the first new one or, if that has scrolled out
        // above, the top row on screen. With 100 rows before, the bar at 80 and 30 rows fitting,
        // 100 is below 111, so the repaint starts 20 rows down; with the bar at 20, the new rows
        // lie below the pane and nothing is repainted.
        const qint64 top = std::max<qint64>(before, bar->value());
        if (top < bar->value() + viewport()->height() / height + 1) {
            const int y = int(top - bar->value()) * height;
            viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
        }
    }
    emit grown();
}

QString LogPane::rowText(qint64 row) const
{
    if (row < 0 || row >= rows.rowCount())
        return QString();
    return rows.row(row);
}

QString LogPane::shownText() const
{
    QString text;
    for (qint64 row = 0; row < rows.rowCount(); ++row)
        text += rows.row(row) + u'\n';
    return text;
}

qint64 LogPane::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

// The rectangle may lie partly or wholly outside the viewport, as neither row nor columns are
// clipped to it. With a margin of 4 and the bar at 40, a column 80 pixels into its row is drawn at
// 44.
QRectF LogPane::columnsRect(qint64 row, qsizetype from, qsizetype to) const
{
    const QString text = rowText(row);
    const qreal left = margin - horizontalScrollBar()->value();
    const qreal x = rowPainter.xOf(text, from);
    return QRectF(left + x,
                  qreal(row - firstVisibleRow()) * rowPainter.lineHeight(),
                  rowPainter.xOf(text, to) - x,
                  rowPainter.lineHeight());
}

int LogPane::rowsOnScreen() const
{
    // Counts whole rows only: 305 pixels at 20 a row give 15, and the cut row at the foot is left
    // out. At least 1, so that a pane lower than one row still has a page to scroll by.
    return qMax(1, viewport()->height() / rowPainter.lineHeight());
}

void LogPane::updateBars()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = rowsOnScreen();
    bar->setPageStep(page);
    bar->setSingleStep(1);
    // The maximum is the first row of the last page: 100 rows with a page of 30 end at 70, and
    // fewer rows than a page give 0. The bar holds an int, hence the upper clamp.
    bar->setRange(0, int(std::clamp<qint64>(rows.rowCount() - page, 0, INT_MAX)));
    // The width a noted line would need at the fixed pitch, before it is ever drawn. A line longer
    // than rowLength is broken into rows, so no more than one row's length counts.
    const qreal noted
            = qreal(shownStampLength + std::min(longestNoted, rowLength)) * rowPainter.advance();
    // Whichever is wider, drawn or noted, with a margin on both sides: 1000 pixels with margins of
    // 4 in a viewport of 800 give a range of 0 to 208.
    const int widest = qCeil(std::max(widestSeen, noted)) + 2 * margin;
    QScrollBar *across = horizontalScrollBar();
    across->setPageStep(viewport()->width());
    across->setSingleStep(qMax(1, qRound(rowPainter.advance() * 4)));
    across->setRange(0, qMax(0, widest - viewport()->width()));
}

// Only sets the flag; the pane moves with the next frame that adds rows, or when the caller also
// calls scrollToBottom().
void LogPane::setFollowing(bool follow)
{
    following = follow;
}

void LogPane::scrollToBottom()
{
    // Lines still waiting would lengthen the range a moment later and leave the pane short of the
    // end, so they are taken in first.
    if (framePending)
        takeIn();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogPane::setDeltaShown(bool shown)
{
    if (rows.delta() == shown)
        return;
    rows.setDelta(shown);
    viewport()->update();
}

void LogPane::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, QColor::fromRgb(backgroundColor));
    painter.setFont(font());
    const int height = rowPainter.lineHeight();
    const qint64 first = verticalScrollBar()->value();
    const qreal left = margin - horizontalScrollBar()->value();
    // Only rows touched by the event's rectangle are drawn, the end exclusive. With rows 20 pixels
    // high and row 100 on top, an area from y 40 to 79 gives rows 102 and 103.
    const qint64 from = first + area.top() / height;
    const qint64 to = std::min(rows.rowCount(), first + area.bottom() / height + 1);
    const Spot start = selectionStart();
    const Spot end = selectionEnd();
    RowPainter::Colors colors;
    colors.stamp = QColor::fromRgb(stampColor);
    colors.highlight = palette().color(QPalette::Highlight);
    colors.highlighted = palette().color(QPalette::HighlightedText);
    const qreal widestBefore = widestSeen;
    lastPainted = -1;
    for (qint64 row = from; row < to; ++row) {
        // Made anew for each row, so that a row outside the selection does not inherit the
        // selected columns of the row above.
        RowPainter::Runs runs;
        const QString text = rows.row(row, &runs.textStart, &runs.columnFrom);
        runs.columnTo = runs.textStart;
        const qint64 line = rows.lineOfRow(row);
        const StoredLine &stored = rows.stored(line);
        colors.text = colorOf(stored);
        colors.column = columnColorOf(stored);
        // The selection's columns in this row.
        if (hasSelection() && start.line <= line && line <= end.line) {
            // A row of a line strictly between the two ends is selected whole; in the lines
            // holding an end, columnIn() turns the line's offset into a column of this row.
            runs.selFrom = start.line < line ? 0 : rows.columnIn(row, start);
            runs.selTo = end.line > line ? text.size() : rows.columnIn(row, end);
        }
        const QPointF at(left, qreal(row - first) * height);
        const qreal width = rowPainter.draw(painter, text, runs, colors, at, viewport()->width());
        // The widest row is kept across paints and never shrinks until the source is reset, so the
        // horizontal range does not jump while scrolling.
        widestSeen = std::max(widestSeen, width);
        lastPainted = row;
    }
    // The caret, where keys with Shift move it from: drawn while the pane has the focus, steady
    // (a blinking one would keep a timer running).
    if (caretPlaced && hasFocus() && caret.line < rows.lineCount()) {
        const qint64 row = rows.rowOf(caret);
        if (row >= from && row < to) {
            const qreal x = rowPainter.xOf(rows.row(row), rows.columnIn(row, caret));
            painter.fillRect(QRectF(left + x, qreal(row - first) * height, 1, height),
                             QColor::fromRgb(textColor));
        }
    }
    // A row wider than any before widens the horizontal range, after this paint.
    if (widestSeen > widestBefore)
        QMetaObject::invokeMethod(this, &LogPane::updateBars, Qt::QueuedConnection);
}

void LogPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The page size changed, and with it the maximum, so the ranges come before the move to the
    // bottom.
    updateBars();
    if (following)
        scrollToBottom();
}

// dy counts rows, as the vertical bar does, and dx counts pixels. Moving the bar from 10 to 13
// gives a dy of -3, which shifts the picture up by three row heights. A scroll in both directions,
// or by a page or more, is simply drawn anew.
void LogPane::scrollContentsBy(int dx, int dy)
{
    // Moving the pixels that stay on screen leaves only the rows or columns that come into view
    // to be drawn.
    if (dx == 0 && std::abs(dy) < rowsOnScreen())
        viewport()->scroll(0, dy * rowPainter.lineHeight());
    else if (dy == 0 && std::abs(dx) < viewport()->width())
        viewport()->scroll(dx, 0);
    else
        viewport()->update();
}

// The caret shows while the pane has the focus; Copy and Select All belong to the pane then,
// whatever else the window binds to their keys.
bool LogPane::event(QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        viewport()->update();
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            // Accepting the override makes Qt deliver the key to keyPressEvent() as an ordinary
            // key press instead of triggering a shortcut of the window.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Tooltips arrive here because the mouse rests on the viewport, not on the scroll area. The
// provider is asked only when there are rows: in an empty pane spotAt() returns a default place
// with no line behind it.
bool LogPane::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip || !toolTipAt)
        return QAbstractScrollArea::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    // An empty text hides the tooltip.
    QToolTip::showText(help->globalPos(),
                       rows.rowCount() > 0 ? toolTipAt(spotAt(help->pos())) : QString(),
                       viewport());
    return true;
}

void LogPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        setupFont();
}

LogPane::Spot LogPane::spotAt(const QPoint &point) const
{
    if (rows.rowCount() == 0)
        return Spot();
    // Division rounds toward zero, so -5 / 20 would name the top row; -1 makes a point above the
    // pane mean the row just above it, which a drag past the edge needs. Points beyond the first
    // or last row are clamped to it.
    qint64 row = firstVisibleRow() + (point.y() < 0 ? -1 : point.y() / rowPainter.lineHeight());
    row = std::clamp<qint64>(row, 0, rows.rowCount() - 1);
    const QString text = rows.row(row);
    const qreal x = point.x() - margin + horizontalScrollBar()->value();
    return rows.spotOf(row, rowPainter.columnAt(text, x));
}

void LogPane::repaintSelection(const Spot &oldStart, const Spot &oldEnd)
{
    // The rows whose look changed: between the old and the new ends of the selection.
    const qint64 first = firstVisibleRow();
    // One row past the whole ones, so that the row cut off at the foot is repainted as well.
    const qint64 last = first + rowsOnScreen();
    const auto rowsOf = [this](const Spot &a, const Spot &b) {
        return std::pair(rows.rowOf(std::min(a, b)), rows.rowOf(std::max(a, b)));
    };
    const Spot now[] = {selectionStart(), selectionEnd()};
    const Spot before[] = {oldStart, oldEnd};
    for (int i = 0; i < 2; ++i) {
        if (now[i] == before[i])
            continue;
        // Each end is handled on its own: when a drag moves the end from row 12 to row 15, only
        // rows 12 to 15 are repainted, however long the selection is. After clipping to the
        // screen, from above to means nothing visible changed.
        auto [from, to] = rowsOf(now[i], before[i]);
        from = std::max(from, first);
        to = std::min(to, last);
        if (from <= to)
            viewport()->update(0,
                               int(from - first) * rowPainter.lineHeight(),
                               viewport()->width(),
                               int(to - from + 1) * rowPainter.lineHeight());
    }
}

// Extending leaves the anchor, so the selection runs from it to the new place; otherwise both ends
// meet there. The old ends are read first, for the comparison in repaintSelection(). Without a
// selection both ends are the caret, so the rows it left and reached are repainted.
void LogPane::moveCaret(const Spot &to, bool extend)
{
    const Spot oldStart = selectionStart();
    const Spot oldEnd = selectionEnd();
    const bool had = hasSelection();
    caret = to;
    caretPlaced = true;
    if (!extend)
        anchor = to;
    if (had && !extend)
        viewport()->update();
    else
        repaintSelection(oldStart, oldEnd);
}

void LogPane::select(qint64 line, qsizetype start, qsizetype length)
{
    const LineSource *lines = rows.source();
    if (!lines || line < 0 || line >= lines->lineCount())
        return;
    // The line was checked against the source, which may be ahead of the rows: a search can hit a
    // line that still waits for its frame, and rowOf() needs it taken in.
    if (line >= rows.lineCount())
        takeIn();
    anchor = {line, start};
    caret = {line, start + length};
    viewport()->update();
    ensureVisible(anchor);
    // The end is brought into view last, so it wins when a selection is too large for both ends to
    // fit.
    ensureVisible(caret);
}

void LogPane::selectAll()
{
    if (!rows.source() || rows.source()->lineCount() == 0)
        return;
    // Takes in the waiting lines, so that the last line is the source's last at this moment.
    takeIn();
    anchor = Spot();
    caret = {rows.lineCount() - 1, rows.line(rows.lineCount() - 1).size()};
    viewport()->update();
}

void LogPane::clearSelection()
{
    if (hasSelection())
        viewport()->update();
    // The selection collapses onto the caret, which keeps its place for the next Shift key or
    // search.
    anchor = caret;
}

void LogPane::ensureVisible(const Spot &spot)
{
    const qint64 row = rows.rowOf(spot);
    const qint64 first = firstVisibleRow();
    const int page = rowsOnScreen();
    QScrollBar *bar = verticalScrollBar();
    if (row < first || row >= first + page) {
        // A far jump puts the row in the middle, a step keeps it at the edge it passed.
        if (row == first - 1)
            bar->setValue(int(row));
        else if (row == first + page)
            bar->setValue(int(row - page + 1));
        else
            bar->setValue(int(row - page / 2));
    }
    const qreal x = rowPainter.xOf(rows.row(row), rows.columnIn(row, spot));
    QScrollBar *across = horizontalScrollBar();
    const int visibleWidth = viewport()->width() - 2 * margin;
    // Scrolls so that a quarter of the width stays free beyond the place: with 800 pixels visible,
    // x 1000 coming from 0 sets the bar to 400 and shows the place at 600. A negative result is
    // clamped to 0 by the bar.
    if (x < across->value())
        across->setValue(qFloor(x) - visibleWidth / 4);
    else if (x > across->value() + visibleWidth)
        across->setValue(qCeil(x) - visibleWidth * 3 / 4);
}

void LogPane::selectWordAt(const Spot &spot)
{
    std::tie(anchor, caret) = rows.wordAt(spot);
    viewport()->update();
}

// Selects the line and not just the clicked row: the offsets are the line's, so all rows of a long
// line and its stamp are included.
void LogPane::selectLineAt(const Spot &spot)
{
    anchor = {spot.line, 0};
    caret = {spot.line, rows.line(spot.line).size()};
    viewport()->update();
}

QString LogPane::textBetween(const Spot &from, const Spot &to) const
{
    const LineSource *lines = rows.source();
    if (!lines || from >= to)
        return QString();
    if (from.line == to.line)
        return rows.line(from.line).mid(from.offset, to.offset - from.offset);
    QString text = rows.line(from.line).mid(from.offset) + u'\n';
    if (to.line - from.line > 1)
        text += ShownLines::text(*lines, from.line + 1, to.line, rows.delta());
    text += rows.line(to.line).left(to.offset);
    return text;
}

QString LogPane::selectedText() const
{
    return textBetween(selectionStart(), selectionEnd());
}

// Reads the source directly, so lines still waiting for a frame are included.
QString LogPane::allText() const
{
    const LineSource *lines = rows.source();
    return lines ? ShownLines::text(*lines, 0, lines->lineCount(), rows.delta()) : QString();
}

bool LogPane::writeAll(QIODevice *out) const
{
    const LineSource *lines = rows.source();
    // Without a source there is nothing to write, which counts as success.
    return !lines || ShownLines::write(*lines, 0, lines->lineCount(), rows.delta(), out);
}

void LogPane::copySelection() const
{
    // Without a selection the clipboard keeps what it holds.
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copySelection();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool far = event->modifiers() & Qt::ControlModifier;
    // Without Shift the keys only scroll, and the caret stays. An empty pane goes this way too, so
    // the code below can rely on at least one row. Slider actions are used instead of setValue()
    // because the bar announces them, which is how RawView notices the user leaving the bottom.
    if (!extend || rows.rowCount() == 0) {
        QScrollBar *bar = verticalScrollBar();
        QScrollBar *across = horizontalScrollBar();
        switch (event->key()) {
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            return;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            return;
        case Qt::Key_Left:
            across->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Right:
            across->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
    }
    // Shift with a key moves the caret and extends the selection; from the first row on screen
    // when the caret is not.
    qint64 row = rows.rowOf(caret);
    // An existing selection keeps its caret even when off screen, since moving it would lose what
    // was selected.
    if (!hasSelection() && (row < firstVisibleRow() || row >= firstVisibleRow() + rowsOnScreen())) {
        row = firstVisibleRow();
        anchor = caret = rows.spotOf(row, 0);
    }
    const QString text = rows.row(row);
    // The caret's distance in pixels is carried to the target row, so moving up or down keeps it
    // in the same place across; a target past either end becomes the first or last row.
    const qreal x = rowPainter.xOf(text, rows.columnIn(row, caret));
    const auto toRow = [&](qint64 target) {
        target = std::clamp<qint64>(target, 0, rows.rowCount() - 1);
        return rows.spotOf(target, rowPainter.columnAt(rows.row(target), x));
    };
    Spot to = caret;
    switch (event->key()) {
    case Qt::Key_Up:
        to = toRow(row - 1);
        break;
    case Qt::Key_Down:
        to = toRow(row + 1);
        break;
    case Qt::Key_PageUp:
        to = toRow(row - rowsOnScreen());
        break;
    case Qt::Key_PageDown:
        to = toRow(row + rowsOnScreen());
        break;
    case Qt::Key_Home:
        to = far ? Spot() : rows.spotOf(row, 0);
        break;
    case Qt::Key_End:
        to = far ? rows.spotOf(rows.rowCount() - 1, rows.row(rows.rowCount() - 1).size())
                 : rows.spotOf(row, text.size());
        break;
    case Qt::Key_Left:
        if (caret.offset > 0)
            to = {caret.line, caret.offset - 1};
        else if (caret.line > 0)
            to = {caret.line - 1, rows.line(caret.line - 1).size()};
        break;
    case Qt::Key_Right:
        if (caret.offset < rows.line(caret.line).size())
            to = {caret.line, caret.offset + 1};
        else if (caret.line + 1 < rows.lineCount())
            to = {caret.line + 1, 0};
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    moveCaret(to, true);
    ensureVisible(caret);
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Spot spot = spotAt(event->position().toPoint());
    // The press after a double-click counts as the third click only in time and near the same
    // spot. It returns without starting a drag, so a slight move before the release does not
    // change the selected line.
    if (tripleArmed && sinceDoubleClick.isValid()
        && sinceDoubleClick.elapsed() < QApplication::doubleClickInterval()
        && (event->position().toPoint() - doubleClickAt).manhattanLength()
                   < QApplication::startDragDistance()) {
        tripleArmed = false;
        selectLineAt(spot);
        return;
    }
    tripleArmed = false;
    // Shift with a click extends from the existing anchor; a plain click drops the selection and
    // sets a new anchor for the drag that may follow.
    moveCaret(spot, event->modifiers() & Qt::ShiftModifier);
    dragging = true;
}

void LogPane::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    // Dragged past an edge, the pane scrolls along, a row for each move.
    QScrollBar *bar = verticalScrollBar();
    // Scrolls before the place is looked up, since spotAt() counts from the first visible row and
    // would otherwise lag one row behind.
    if (at.y() < 0)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (at.y() >= viewport()->height())
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    moveCaret(spotAt(at), true);
}

void LogPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        // Platforms with a separate selection clipboard, such as X11, get the dragged text for
        // pasting with the middle button; elsewhere supportsSelection() is false and the ordinary
        // clipboard stays untouched.
        if (hasSelection() && QApplication::clipboard()->supportsSelection())
            QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // With dragging off, mouse moves before the release cannot change the selected word. The time
    // and place kept below let mousePressEvent() recognise a third click.
    dragging = false;
    selectWordAt(spotAt(event->position().toPoint()));
    sinceDoubleClick.start();
    doubleClickAt = event->position().toPoint();
    tripleArmed = true;
}

// exec() returns only when the menu is closed, so the menu can live on the stack. The shortcuts
// are there to be shown in the menu; the keys themselves are handled in keyPressEvent(). Copying
// everything is left to whoever receives the signal.
void LogPane::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy"), this, &LogPane::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(hasSelection());
    QAction *all = menu.addAction(tr("Select All"), this, &LogPane::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.addSeparator();
    menu.addAction(tr("Copy All"), this, &LogPane::copyAllRequested);
    menu.exec(event->globalPos());
}
