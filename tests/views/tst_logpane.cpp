/*
 * Drives a log pane on screen with real scroll, mouse, keyboard and menu events and checks what it
 * shows, both by asking it for row texts and by reading pixels back from a grab. A typical test
 * fills a line store, calls sourceGrew() once the lines are in, and waits in settle() until no
 * update is pending; scroll ranges, row positions and colours are read after that. Columns count
 * from the start of the row, so the 16 characters of the stamp come first and a line's own text
 * begins at column 16.
 */
#include "linestore.h"
#include "logpane.h"
#include "panereading.h"
#include "testwait.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <functional>

namespace {

// A store shown in a pane on screen.
struct Shown
{
    // Declared before the pane, so it is destroyed after it: the pane holds a pointer to this
    // store through setSource().
    LineStore store;
    LogPane pane;
    explicit Shown(QSize size = QSize(640, 320))
    {
        pane.resize(size);
        pane.setSource(&store);
        pane.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&pane); }
    // Appending to the store and calling sourceGrew() leaves the pane with work to do later; this
    // runs the event loop until that is done, or testWaitMs has passed.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!pane.updatePending(), testWaitMs); }
    // Where a column of a row is clicked.
    QPoint at(qint64 row, qsizetype column)
    {
        // One point inside the column's left edge, so the click lands on the boundary before that
        // character: a press at column 18 and a release at column 20 select columns 18 and 19.
        const QRectF box = pane.columnsRect(row, column, column + 1);
        return QPoint(qRound(box.left() + 1), qRound(box.center().y()));
    }
};

QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}

// The text the pane puts before a line, from milliseconds since midnight: 36000000 gives
// "[10:00:00.000]" and two spaces. That is 16 characters, the number the column arithmetic below
// builds on.
QString stamp(int timeOfDay)
{
    return QStringLiteral("[%1]  ").arg(
            QTime::fromMSecsSinceStartOfDay(timeOfDay).toString(QStringLiteral("hh:mm:ss.zzz")));
}

} // namespace

using PaneAction = std::function<void(Shown &)>;

// The pane draws the rows of its source: only those on screen, in the colours of their kind, at
// every scroll position; selection and copy by mouse and keyboard.
class LogPaneTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsDrawnForScrollPosition_data()
    {
        QTest::addColumn<int>("scrollTo");
        QTest::newRow("top") << 0;
        // A position away from both ends, so rows above and below the view must be left undrawn.
        QTest::newRow("middle") << 437;
        // Stands for the scroll bar's maximum, which is known only once the rows are in.
        QTest::newRow("bottom") << -1;
    }

    // Fills 1000 lines whose kind and text follow from their number, so the expected text and
    // colours of any row can be worked out again from the row alone.
    void rowsDrawnForScrollPosition()
    {
        QFETCH(int, scrollTo);
        Shown shown;
        QVERIFY(shown.exposed());
        // Every third line a tag line, every fifth the marker of a sent line.
        for (int i = 0; i < 1000; ++i) {
            const LineKind kind = i % 5 == 4 ? LineKind::Sent : LineKind::Received;
            const QString tag
                    = i % 3 == 0 && kind != LineKind::Sent ? QStringLiteral("T") : QString();
            shown.store.append(QStringLiteral("%1 line %2").arg(tag.isEmpty() ? "" : "[T]").arg(i),
                               36000000 + i,
                               kind,
                               tag);
        }
        shown.pane.sourceGrew();
        shown.settle();
        QScrollBar *bar = shown.pane.verticalScrollBar();
        bar->setValue(scrollTo < 0 ? bar->maximum() : scrollTo);
        const qint64 first = shown.pane.firstVisibleRow();
        // The bar counts in rows: its value is the number of the row at the top.
        QCOMPARE(first, qint64(scrollTo < 0 ? bar->maximum() : scrollTo));
        // Grabbed after the scroll, since the grab paints the pane and lastPaintedRow() below is
        // read as the result of that painting.
        const QImage image = PaneReading::grabbed(&shown.pane);
        int checked = 0;
        // Ends at the first row that does not fit whole, whose ink could be cut off; the bound of
        // 1000 ends it at the last line when scrolled to the bottom.
        for (qint64 row = first; PaneReading::onScreen(&shown.pane, row) && row < 1000; ++row) {
            const int i = int(row);
            const bool tag = i % 3 == 0 && i % 5 != 4;
            QCOMPARE(shown.pane.rowText(row),
                     stamp(36000000 + i)
                             + QStringLiteral("%1 line %2").arg(tag ? "[T]" : "").arg(i));
            const PaneReading::RowInk ink = PaneReading::inkOf(&shown.pane, image, row);
            QVERIFY(PaneReading::sameInk(ink.stamp, rgb(LogPane::stampColor)));
            const QColor expected = i % 5 == 4 ? rgb(LogPane::sentColor)
                                    : tag      ? rgb(LogPane::tagColor)
                                               : rgb(LogPane::textColor);
            QVERIFY2(PaneReading::sameInk(ink.text, expected), qPrintable(QString::number(i)));
            ++checked;
        }
        // Keeps the loop from passing with few or no rows looked at.
        QVERIFY(checked >= 15);
        // The grab drew the rows on screen and the one cut by the foot of the pane, no more.
        QVERIFY(shown.pane.lastPaintedRow() >= first + checked - 1);
        // With 18 whole rows from row 437, the last whole one is 454, so the last painted must be
        // 454 or the cut row 455.
        QVERIFY(shown.pane.lastPaintedRow() <= first + checked);
        // Below the last row there is only background.
        if (scrollTo < 0) {
            // The box of the last row moved 30 points down, into the space under it; inkIn() gives
            // an invalid colour where it finds only background.
            const QRectF below = shown.pane.columnsRect(999, 0, 30).translated(0, 30);
            QVERIFY(!PaneReading::inkIn(image, below).isValid());
        }
    }

    // On a screen of more pixels per point the text is drawn in the screen's pixels, not drawn
    // small and scaled up: glyph edges fall on single pixels, not on blocks of ratio by ratio.
    void sharpOnADenseScreen()
    {
        Shown shown;
        QVERIFY(shown.exposed());
        const qreal ratio = shown.pane.devicePixelRatioF();
        // With one pixel per point there is no scaling to detect, so the test has nothing to say.
        if (ratio < 2)
            QSKIP("the screen has one pixel per point (the dense run sets QT_SCALE_FACTOR=2)");
        shown.store.append(u"The quick brown fox jumps over the lazy dog 0123456789", 1000);
        shown.pane.sourceGrew();
        shown.settle();
        const QImage image = PaneReading::grabbed(&shown.pane);
        QCOMPARE(image.devicePixelRatio(), ratio);
        // The grab must hold device pixels: a viewport 600 points wide gives 1200 pixels at ratio
        // 2.
        QCOMPARE(image.width(), qRound(shown.pane.viewport()->width() * ratio));
        // The sentence has 54 characters, so it fills columns 16 to 70. The box comes in points
        // and is multiplied into the image's pixels.
        const QRect text = QRectF(shown.pane.columnsRect(0, 16, 70).topLeft() * ratio,
                                  shown.pane.columnsRect(0, 16, 70).size() * ratio)
                                   .toAlignedRect();
        int blocks = 0;
        int uneven = 0;
        // Clearing the lowest bit starts on an even pixel, 35 becoming 34, so the squares of 2 by
        // 2 line up with those that doubling an image would produce.
        for (int y = text.top() & ~1; y + 1 <= text.bottom(); y += 2) {
            for (int x = text.left() & ~1; x + 1 <= text.right(); x += 2) {
                const QRgb a = image.pixel(x, y);
                ++blocks;
                // Text drawn small and doubled would have four equal pixels in such a square; one
                // that differs shows detail finer than a point.
                if (image.pixel(x + 1, y) != a || image.pixel(x, y + 1) != a
                    || image.pixel(x + 1, y + 1) != a)
                    ++uneven;
            }
        }
        // Background and the inside of strokes are even in sharp text too, so a twentieth is
        // enough: of 10000 squares, more than 500 must be uneven.
        QVERIFY2(uneven > blocks / 20,
                 qPrintable(QStringLiteral("%1 of %2").arg(uneven).arg(blocks)));
        QVERIFY(PaneReading::sameInk(PaneReading::inkOf(&shown.pane, image, 0).text,
                                     rgb(LogPane::textColor)));
    }

    // Scrolled right by the stamp's width, the text stands where the stamp stood.
    void horizontalScrollMovesTheText()
    {
        Shown shown;
        QVERIFY(shown.exposed());
        shown.store.append(QString(400, u'x'), 1000, LineKind::Received, u"T");
        shown.pane.noteLength(400);
        shown.pane.sourceGrew();
        shown.settle();
        QScrollBar *across = shown.pane.horizontalScrollBar();
        // Without a range, setValue() below would be held at 0 and nothing would move.
        QVERIFY(across->maximum() > 0);
        const qreal stampWidth = shown.pane.columnsRect(0, 0, 16).width();
        across->setValue(qRound(stampWidth));
        const QImage image = PaneReading::grabbed(&shown.pane);
        // A fixed place in the viewport, half a stamp wide from its left edge, and not a box asked
        // of the pane for a column. The line carries a tag so that its text has another colour
        // than the stamp that stood here.
        const QRectF start(0, 0, stampWidth / 2, shown.pane.columnsRect(0, 0, 1).height());
        QVERIFY(PaneReading::sameInk(PaneReading::inkIn(image, start), rgb(LogPane::tagColor)));
    }

    // Characters that are not one advance wide take their own width: the columns after them
    // are drawn, and found by a click, where they end.
    void charactersTakeTheirOwnWidth_data()
    {
        QTest::addColumn<QString>("odd");
        // Two letters with combining accents: four units in two cells.
        QTest::newRow("combining accents") << QStringLiteral("e\u0301a\u0300");
        // Three units for two characters: the first lies outside the basic plane and takes a
        // surrogate pair.
        QTest::newRow("symbols of another font") << QStringLiteral("𝄞♫");
    }

    void charactersTakeTheirOwnWidth()
    {
        QFETCH(QString, odd);
        Shown shown;
        QVERIFY(shown.exposed());
        shown.store.append(QStringLiteral("ab") + odd + QStringLiteral(" cd"), 1000);
        shown.pane.sourceGrew();
        shown.settle();
        // The stamp's 16 columns and "ab"; with four odd units they fill columns 18 to 21, and the
        // space after them is column 22.
        const qsizetype from = 18;
        const qsizetype to = from + odd.size();
        // Taken from the letter "a", a plain character of one advance.
        const qreal advance = shown.pane.columnsRect(0, 16, 17).width();
        const qreal width = shown.pane.columnsRect(0, from, to).width();
        // Measured as the font measures the row, not counted in units.
        QVERIFY2(std::abs(width - odd.size() * advance) > advance / 2,
                 qPrintable(QStringLiteral("%1 for %2 units of %3")
                                    .arg(width)
                                    .arg(odd.size())
                                    .arg(advance)));
        const QImage image = PaneReading::grabbed(&shown.pane);
        // Skips the space at column "to" and covers the two letters after it.
        const QRectF cd = shown.pane.columnsRect(0, to + 1, to + 3);
        QVERIFY(PaneReading::sameInk(PaneReading::inkIn(image, cd), rgb(LogPane::textColor)));
        // The point comes from columnsRect(), and the pane must map it back to the same column to
        // pick the word "cd".
        QTest::mouseDClick(shown.pane.viewport(), Qt::LeftButton, {}, shown.at(0, to + 1));
        QCOMPARE(shown.pane.selectedText(), QStringLiteral("cd"));
    }

    // A row pairs an action on the pane with the text it must leave selected. The lambdas are
    // wrapped in PaneAction because a bare lambda has a type of its own, which would not match the
    // column's type.
    void selection_data()
    {
        QTest::addColumn<PaneAction>("action");
        QTest::addColumn<QString>("selected");
        // Starts at the "r" of "first" (column 18) and ends before the "k" in column 20 of the
        // third row. The stamps of the second and third lines lie inside the selection and are
        // part of the text, the first line's is not.
        const PaneAction drag = [](Shown &s) {
            QWidget *port = s.pane.viewport();
            QTest::mousePress(port, Qt::LeftButton, {}, s.at(0, 18));
            QTest::mouseMove(port, s.at(1, 10));
            QTest::mouseMove(port, s.at(2, 20));
            QTest::mouseRelease(port, Qt::LeftButton, {}, s.at(2, 20));
        };
        QTest::newRow("drag over three lines")
                << drag
                << QStringLiteral("rst line\n") + stamp(2000) + "second\n" + stamp(3000) + "[T] ";
        // The selection's ends are put in order whichever way the mouse went: column 22 of row 0
        // is the "l" of "line", and column 19 of row 1 comes after "sec".
        QTest::newRow("drag upwards") << PaneAction([](Shown &s) {
            QWidget *port = s.pane.viewport();
            QTest::mousePress(port, Qt::LeftButton, {}, s.at(1, 19));
            QTest::mouseMove(port, s.at(0, 22));
            QTest::mouseRelease(port, Qt::LeftButton, {}, s.at(0, 22));
        }) << QStringLiteral("line\n") + stamp(2000) + "sec";
        QTest::newRow("shift+click") << PaneAction([](Shown &s) {
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(0, 16));
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, Qt::ShiftModifier, s.at(0, 21));
        }) << QStringLiteral("first");
        // Column 24 is the underscore, which counts as part of the word, while the "=" in column
        // 28 ends it.
        QTest::newRow("double click, a word") << PaneAction([](Shown &s) {
            QTest::mouseDClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(2, 24));
        }) << QStringLiteral("kick_now");
        // A click right after a double click in the same place counts as the third, and takes the
        // line with its stamp but without a line break.
        QTest::newRow("triple click, the line") << PaneAction([](Shown &s) {
            QTest::mouseDClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(2, 24));
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(2, 24));
        }) << stamp(3000) + "[T] kick_now=1";
        // Down keeps the column, moving from column 16 of row 0 to column 16 of row 1; two steps
        // right then add "se".
        QTest::newRow("shift+arrows") << PaneAction([](Shown &s) {
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(0, 16));
            QTest::keyClick(&s.pane, Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(&s.pane, Qt::Key_Right, Qt::ShiftModifier);
            QTest::keyClick(&s.pane, Qt::Key_Right, Qt::ShiftModifier);
        }) << QStringLiteral("first line\n") + stamp(2000) + "se";
        // The second plain click starts a new selection at column 18, and Home extends it back to
        // column 0, so the stamp is included.
        QTest::newRow("shift+end, shift+home") << PaneAction([](Shown &s) {
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(1, 18));
            QTest::keyClick(&s.pane, Qt::Key_End, Qt::ShiftModifier);
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(1, 18));
            QTest::keyClick(&s.pane, Qt::Key_Home, Qt::ShiftModifier);
        }) << stamp(2000) + "se";
        QTest::newRow("ctrl+a") << PaneAction(
                [](Shown &s) { QTest::keyClick(&s.pane, Qt::Key_A, Qt::ControlModifier); })
                                << stamp(1000) + "first line\n" + stamp(2000) + "second\n"
                                           + stamp(3000) + "[T] kick_now=1";
        QTest::newRow("a click drops the selection") << PaneAction([](Shown &s) {
            QTest::keyClick(&s.pane, Qt::Key_A, Qt::ControlModifier);
            // An empty text tells selection() that nothing may be selected and that Ctrl+C must
            // leave the clipboard alone.
            QTest::mouseClick(s.pane.viewport(), Qt::LeftButton, {}, s.at(1, 18));
        }) << QString();
    }

    // Runs one action on three short lines, then holds the selection against the text, the
    // clipboard and the pixels.
    void selection()
    {
        QFETCH(PaneAction, action);
        QFETCH(QString, selected);
        Shown shown;
        QVERIFY(shown.exposed());
        shown.store.append(u"first line", 1000);
        shown.store.append(u"second", 2000);
        shown.store.append(u"[T] kick_now=1", 3000, LineKind::Received, u"T");
        shown.pane.sourceGrew();
        shown.settle();
        action(shown);
        QCOMPARE(shown.pane.selectedText(), selected);
        QCOMPARE(shown.pane.hasSelection(), !selected.isEmpty());
        // What Ctrl+C copies is what is selected; without a selection the clipboard stays.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(&shown.pane, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 selected.isEmpty() ? QStringLiteral("before") : selected);
        // The selection is drawn: its columns in the highlight colour.
        if (!selected.isEmpty()) {
            const LogPane::Spot start = shown.pane.selectionStart();
            const QImage image = PaneReading::grabbed(&shown.pane);
            // The line number serves as a row number here because none of the three lines is long
            // enough to wrap.
            const QRectF box = shown.pane.columnsRect(start.line, start.offset, start.offset + 1);
            const QColor highlight = shown.pane.palette().color(QPalette::Highlight);
            // One point in from the corner of the cell, to meet the highlight and not the glyph,
            // then turned into the image's pixels.
            const QPointF inside = (box.topLeft() + QPointF(1, 1)) * image.devicePixelRatio();
            QCOMPARE(image.pixelColor(inside.toPoint()), highlight);
        }
    }

    // A line longer than a row is drawn in rows of the row's length, the rows after the first
    // indented past the stamp; a selection over them copies the line whole.
    void longLineInRows()
    {
        Shown shown;
        QVERIFY(shown.exposed());
        QString line;
        // The running alphabet makes a row that starts at the wrong offset show: 1024 % 26 is 10,
        // so the second row must begin with "k".
        for (int i = 0; i < 2500; ++i)
            line += QChar(u'a' + i % 26);
        shown.store.append(u"before", 1000);
        shown.store.append(line, 2000);
        shown.store.append(u"after", 3000);
        shown.pane.sourceGrew();
        shown.settle();
        // 2500 characters make rows of 1024, 1024 and 452, with one row for the short line on
        // either side.
        QCOMPARE(shown.pane.rowCount(), 5);
        QCOMPARE(shown.pane.rowText(1), stamp(2000) + line.left(1024));
        QCOMPARE(shown.pane.rowText(2), QString(16, u' ') + line.mid(1024, 1024));
        QCOMPARE(shown.pane.rowText(3), QString(16, u' ') + line.mid(2048));
        QCOMPARE(shown.pane.rowText(4), stamp(3000) + "after");
        QCOMPARE(shown.pane.lineOfRow(4), 2);
        QWidget *port = shown.pane.viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, shown.at(1, 20));
        QTest::mouseMove(port, shown.at(3, 20));
        QTest::mouseRelease(port, Qt::LeftButton, {}, shown.at(3, 20));
        // Column 20 is 4 characters past the stamp or indent, so the drag runs from offset 4 to
        // 2048 + 4 in the line. The indents are not copied, nor is a break put in where rows meet.
        QCOMPARE(shown.pane.selectedText(), line.mid(4, 2048));
        // The caret goes down a row, not a line.
        QTest::mouseClick(port, Qt::LeftButton, {}, shown.at(1, 20));
        QTest::keyClick(&shown.pane, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(shown.pane.selectedText(), line.mid(4, 1024));
        shown.pane.selectAll();
        // The selection ends without a line break, while allText() closes the last line with one.
        QCOMPARE(shown.pane.selectedText() + u'\n', shown.pane.allText());
        QCOMPARE(shown.pane.allText(),
                 stamp(1000) + "before\n" + stamp(2000) + line + "\n" + stamp(3000) + "after\n");
    }

    // Keys without Shift scroll; the caret stays.
    void keysScroll_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("down") << int(Qt::Key_Down) << 50 << 51;
        QTest::newRow("up") << int(Qt::Key_Up) << 50 << 49;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 50 << 50 + 320 / 16;
        QTest::newRow("home") << int(Qt::Key_Home) << 50 << 0;
        // Stands for the bar's maximum, as the end depends on how many rows fit.
        QTest::newRow("end") << int(Qt::Key_End) << 50 << -1;
    }

    // Starts from row 50 of 300, far enough from both ends for a step or a page not to be cut
    // short.
    void keysScroll()
    {
        QFETCH(int, key);
        QFETCH(int, from);
        QFETCH(int, to);
        Shown shown;
        QVERIFY(shown.exposed());
        for (int i = 0; i < 300; ++i)
            shown.store.append(QStringLiteral("line %1").arg(i), i);
        // Set before the pane learns of the lines, so that it does not follow the end while the
        // test places the view itself.
        shown.pane.setFollowing(false);
        shown.pane.sourceGrew();
        shown.settle();
        QScrollBar *bar = shown.pane.verticalScrollBar();
        bar->setValue(from);
        QTest::keyClick(&shown.pane, Qt::Key(key));
        // The length of a page depends on the height of a row, so it is taken from the bar.
        if (key == Qt::Key_PageDown)
            QCOMPARE(bar->value(), from + bar->pageStep());
        else
            QCOMPARE(bar->value(), to < 0 ? bar->maximum() : to);
        QVERIFY(!shown.pane.hasSelection());
    }

    // The context menu copies the selection, selects everything, or asks for everything copied.
    void contextMenu()
    {
        Shown shown;
        QVERIFY(shown.exposed());
        shown.store.append(u"one", 1000);
        shown.store.append(u"two", 2000);
        shown.pane.sourceGrew();
        shown.settle();
        QStringList offered;
        int copyAllAsked = 0;
        connect(&shown.pane, &LogPane::copyAllRequested, this, [&] { ++copyAllAsked; });
        // Opens the menu and picks the entry with the given text. The timer is set before the
        // event is sent, as it has to fire while the menu is open; the checks after a call rely on
        // the choice having been made by then.
        const auto choose = [&](const QString &text) {
            // The text is captured by copy, since the timer may outlast the argument.
            QTimer::singleShot(50, this, [&, text] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                offered.clear();
                for (QAction *action : menu->actions()) {
                    if (!action->isSeparator())
                        offered << action->text() + (action->isEnabled() ? "" : " (off)");
                }
                for (QAction *action : menu->actions()) {
                    // Return triggers the menu's active action, so the wanted one is made active
                    // first.
                    if (action->text() == text)
                        menu->setActiveAction(action);
                }
                QTest::keyClick(menu, Qt::Key_Return);
            });
            // The event needs the same point twice, in the viewport's coordinates and in the
            // screen's.
            QContextMenuEvent event(QContextMenuEvent::Mouse,
                                    shown.at(0, 16),
                                    shown.pane.viewport()->mapToGlobal(shown.at(0, 16)));
            QApplication::sendEvent(shown.pane.viewport(), &event);
        };
        // Nothing is selected yet, so Copy is offered but off; this choice makes the selection
        // that the next one copies.
        choose(QStringLiteral("Select All"));
        QCOMPARE(offered,
                 QStringList({QStringLiteral("Copy (off)"),
                              QStringLiteral("Select All"),
                              QStringLiteral("Copy All")}));
        QCOMPARE(shown.pane.selectedText(), stamp(1000) + "one\n" + stamp(2000) + "two");
        // Emptied first, so the text found afterwards can only come from the choice of Copy.
        QApplication::clipboard()->clear();
        choose(QStringLiteral("Copy"));
        QCOMPARE(QApplication::clipboard()->text(), shown.pane.selectedText());
        choose(QStringLiteral("Copy All"));
        // Copy All is only asked for through the signal, which the test counts.
        QCOMPARE(copyAllAsked, 1);
    }

    // Another source replaces the one shown: the rows are read anew, the selection goes.
    void anotherSource()
    {
        Shown shown;
        QVERIFY(shown.exposed());
        shown.store.append(u"mine", 1000);
        shown.pane.sourceGrew();
        shown.settle();
        shown.pane.selectAll();
        LineStore other;
        // A time of -1 gives a line no stamp, so row 499 reads just "other 499".
        for (int i = 0; i < 500; ++i)
            other.append(QStringLiteral("other %1").arg(i), -1);
        shown.pane.setSource(&other);
        // Read without sourceGrew() or settle(): setSource() has the new rows ready when it
        // returns.
        QCOMPARE(shown.pane.rowCount(), 500);
        QVERIFY(!shown.pane.hasSelection());
        QCOMPARE(shown.pane.rowText(499), QStringLiteral("other 499"));
        // A new source is shown from its end.
        QCOMPARE(shown.pane.firstVisibleRow(), shown.pane.verticalScrollBar()->maximum());
        other.append(u"other 500", -1);
        shown.pane.sourceGrew();
        shown.settle();
        QCOMPARE(shown.pane.rowCount(), 501);
        // Following the end, the new row is drawn.
        QTRY_COMPARE_WITH_TIMEOUT(shown.pane.lastPaintedRow(), 500, testWaitMs);
        // Besides checking the way back, this releases the local store, which is destroyed before
        // the pane is.
        shown.pane.setSource(&shown.store);
        QCOMPARE(shown.pane.shownText(), stamp(1000) + "mine\n");
    }
};

// Creates the QApplication that widgets and clipboard need and runs the private slots, feeding a
// test the rows of the slot named like it with "_data". The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(LogPaneTest)
#include "tst_logpane.moc"
