/*
 * Feeds lines to a RawView and compares what its pane reports and paints with what is expected:
 * row texts, colours, selection, scroll position, counter and exported text. Lines appended wait
 * for the view's next pass, so the reading helpers first spin the event loop until no update is
 * pending and only then read rows or pixels. A slot ending in _data supplies the table for the
 * slot of the same name. Tests build their own view and share only the application and its
 * clipboard. The clock stamp with its two spaces takes 16 characters, so a line's text starts at
 * offset 16 in the spots compared here.
 */
#include "panereading.h"
#include "rawview.h"
#include "testwait.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QWheelEvent>

#include <functional>

// Reads back what the raw view shows: the pane's rows, as stamp run and text, with the colours
// drawn for the rows on screen.
struct Shown
{
    // The brackets and the two spaces after them belong to the stamp; it is empty for a line that
    // has none.
    QString stamp;
    QString text;
    // Both colours stay invalid when the line's first row is off screen, because there are no
    // pixels to sample.
    QColor stampColor;
    QColor textColor;
};

QT_BEGIN_NAMESPACE
namespace QTest {
// QCOMPARE prints its operands through this function when they differ, so it has to be declared
// before the first comparison of two spots. Without it a failure would not say where the selection
// was.
template<>
inline char *toString(const LogPane::Spot &spot)
{
    return qstrdup(QByteArray::number(spot.line) + ':' + QByteArray::number(spot.offset));
}
} // namespace QTest
QT_END_NAMESPACE

class RawViewTest : public QObject
{
    Q_OBJECT

private:
    static LogPane *pane(RawView &view) { return view.pane(); }
    // Found by type alone: this is right as long as the search field is the first line edit among
    // the view's children.
    static QLineEdit *search(RawView &view) { return view.findChild<QLineEdit *>(); }
    // Lets the view's next frame take in every line stored.
    static void settle(RawView &view)
    {
        // The macro runs the event loop while it waits, so timers fire and lines may arrive
        // meanwhile. On a timeout it records the failure and leaves this helper only; the calling
        // test goes on with its next statement.
        QTRY_VERIFY_WITH_TIMEOUT(!view.pane()->updatePending(), testWaitMs);
    }

    // The counter label is recognised by its prefix, so a change of that wording has to be made
    // here too.
    static QString counterText(RawView &view)
    {
        settle(view);
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Lines:")))
                return label->text();
        }
        // An empty result differs from any "Lines: n" text, so a missing label shows up as a
        // failed comparison in the caller.
        return QString();
    }

    // Every row's text as drawn.
    static QStringList rows(RawView &view)
    {
        // Lines still waiting for the next pass would be missing from the row count.
        settle(view);
        QStringList out;
        for (qint64 row = 0; row < pane(view)->rowCount(); ++row)
            out << pane(view)->rowText(row);
        return out;
    }

    // The lines shown, a long line's rows joined; the colours of the rows on screen by pixel.
    static QList<Shown> shownLines(RawView &view)
    {
        // Colours are read from painted pixels, so a hidden view is shown first. A test that has
        // already shown its view keeps the size it chose.
        if (!view.isVisible()) {
            view.resize(700, 400);
            view.show();
            // Without an exposed window there is nothing painted to sample, so the list stays
            // empty.
            if (!QTest::qWaitForWindowExposed(&view))
                return {};
        }
        settle(view);
        LogPane *p = pane(view);
        // Grabbed once, after the update has been taken in, so that the colours of all rows come
        // from one picture that matches the row texts.
        const QImage image = PaneReading::grabbed(p);
        // Matches both stamp forms, such as "[09:00:00.012]  " and "[      +12 ms]  ", the dash
        // standing where there is no earlier stamp. The anchor and the fixed shape keep a tag such
        // as [WDG] at the start of a line from being taken for a stamp.
        static const QRegularExpression stamp(
                QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d\\.\\d{3}| +(—|\\+\\d+) ms)\\]  "));
        QList<Shown> lines;
        // No row belongs to line -1, so the first row starts a new entry.
        qint64 lastLine = -1;
        for (qint64 row = 0; row < p->rowCount(); ++row) {
            const QString text = p->rowText(row);
            // A further row of a long line: the indent, then the line's next characters. A row
            // that is not that reads as a line of its own, which no expected list holds.
            if (p->lineOfRow(row) == lastLine && !lines.isEmpty()
                && text.startsWith(QString(16, u' '))) {
                // Only the text grows here; the colours stay those sampled from the line's first
                // row.
                lines.last().text += text.mid(16);
                continue;
            }
            lastLine = p->lineOfRow(row);
            Shown s;
            const QRegularExpressionMatch m = stamp.match(text);
            s.stamp = m.hasMatch() ? m.captured(0) : QString();
            // Without a stamp the size is 0 and the whole row counts as text.
            s.text = text.mid(s.stamp.size());
            if (PaneReading::onScreen(p, row)) {
                // The stamp's length tells where one colour ends and the other begins, so the two
                // are sampled apart.
                const PaneReading::RowInk ink = PaneReading::inkOf(p, image, row, s.stamp.size());
                s.stampColor = ink.stamp;
                s.textColor = ink.text;
            }
            lines.append(s);
        }
        return lines;
    }

    // Colours compared by pixel: a glyph's fully covered pixels have the colour it is drawn in.
    static bool sameColor(const QColor &shown, const QColor &expected)
    {
        // QVERIFY around this call would only report that it was false, so the two colours are
        // printed here first.
        if (!PaneReading::sameInk(shown, expected))
            qWarning() << "shown" << shown << "expected" << expected;
        return PaneReading::sameInk(shown, expected);
    }

private slots:
    // The rows pin down the tag rule: the first valid name in brackets decides, anywhere in the
    // line, whole and without regard to case. The cyan column has no effect where shown is false,
    // since the test returns before looking at colours.
    void suppression_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("suppressed");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("cyan");

        const QStringList wdg{QStringLiteral("WDG")};
        QTest::newRow("no filter, tag line") << "[WDG] kick" << QStringList() << true << true;
        QTest::newRow("no filter, plain") << "boot ok" << QStringList() << true << false;
        QTest::newRow("suppressed upper") << "[WDG] kick" << wdg << false << false;
        QTest::newRow("suppressed lower") << "[wdg] kick" << wdg << false << false;
        QTest::newRow("suppressed mid-line") << "boot ok [Wdg]" << wdg << false << false;
        // WDG is only the beginning of WDG2, and a partial match must not hide the line.
        QTest::newRow("longer name shown") << "[WDG2] kick" << wdg << true << true;
        // The first name is TEMP, which is not suppressed, so the WDG further on does not hide the
        // line.
        QTest::newRow("first name decides") << "[TEMP] x [WDG]" << wdg << true << true;
        // A name has to begin with a letter: [1] is plain text, neither filtered nor coloured as a
        // tag.
        QTest::newRow("digit first is no tag") << "[1] value" << wdg << true << false;
        QTest::newRow("empty brackets") << "[] value" << wdg << true << false;
        QTest::newRow("hyphen underscore tag") << "[A-1_x] value" << wdg << true << true;
        // An empty line still takes a row with its stamp and is counted.
        QTest::newRow("empty line shown") << "" << wdg << true << false;
    }

    void suppression()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, suppressed);
        QFETCH(bool, shown);
        QFETCH(bool, cyan);

        RawView view;
        // The suppressed names are passed along with the line, so the filter needs no separate
        // set-up on the view.
        view.appendLine(line, QSet<QString>(suppressed.begin(), suppressed.end()));
        const QList<Shown> lines = shownLines(view);
        // A suppressed line must not be counted at all, which is why both the line count and the
        // label are expected to be 0.
        QCOMPARE(view.lineCount(), shown ? 1 : 0);
        QCOMPARE(counterText(view), QStringLiteral("Lines: %1").arg(shown ? 1 : 0));
        if (!shown) {
            QCOMPARE(pane(view)->shownText(), QString());
            return;
        }
        QCOMPARE(lines.size(), 1);
        // The stamp comes from the clock at run time, so only its form can be checked.
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  $"))
                        .match(lines[0].stamp)
                        .hasMatch());
        // The stamp is grey whether or not the line has a tag.
        QVERIFY(sameColor(lines[0].stampColor, QColor(0x60, 0x60, 0x60)));
        // An empty line paints no glyph after its stamp, so there is no text colour to sample.
        if (!line.isEmpty()) {
            QCOMPARE(lines[0].text, line);
            QVERIFY(sameColor(lines[0].textColor,
                              cyan ? QColor(0x56, 0xb6, 0xc2) : QColor(0xd4, 0xd4, 0xd4)));
        }
    }

    void counterRestartsAfterClear()
    {
        RawView view;
        view.appendLine(QStringLiteral("one"));
        view.appendLine(QStringLiteral("two"));
        QCOMPARE(counterText(view), QStringLiteral("Lines: 2"));
        view.clear();
        QCOMPARE(counterText(view), QStringLiteral("Lines: 0"));
        QCOMPARE(pane(view)->shownText(), QString());
        // The next line must count as 1 and not as 3: the clear resets the counter as well as the
        // rows.
        view.appendLine(QStringLiteral("three"));
        QCOMPARE(counterText(view), QStringLiteral("Lines: 1"));
        QCOMPARE(shownLines(view).size(), 1);
        QCOMPARE(shownLines(view)[0].text, QStringLiteral("three"));
    }

    void copyPutsTimestampedText()
    {
        RawView view;
        // Copying from an empty view has to leave the clipboard with empty text.
        view.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), QString());
        view.appendLine(QStringLiteral("hello ä€"));
        view.copyToClipboard();
        const QString copied = QApplication::clipboard()->text();
        // A copied line ends in a line break, the last one included. The umlaut and the euro sign
        // show that characters outside ASCII survive the copy.
        QVERIFY2(QRegularExpression(
                         QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  hello ä€\\n$"))
                         .match(copied)
                         .hasMatch(),
                 qPrintable(copied));
    }

    void searchSelectsAndWraps()
    {
        RawView view;
        view.appendLine(QStringLiteral("first line"));
        view.appendLine(QStringLiteral("has ABC inside"));
        view.appendLine(QStringLiteral("last line"));
        QLineEdit *field = search(view);

        // Setting the text starts the search at once, and upper and lower case count as equal:
        // "abc" finds "ABC".
        field->setText(QStringLiteral("abc"));
        QCOMPARE(pane(view)->selectedText(), QStringLiteral("ABC"));
        const LogPane::Spot first = pane(view)->selectionStart();
        QCOMPARE(field->styleSheet(), QString());

        view.findNext(); // only one match: wraps to it again
        QCOMPARE(pane(view)->selectionStart(), first);
        view.findPrevious();
        QCOMPARE(pane(view)->selectionStart(), first);

        field->setText(QStringLiteral("line"));
        const LogPane::Spot firstLine = pane(view)->selectionStart();
        view.findNext();
        const LogPane::Spot secondLine = pane(view)->selectionStart();
        QVERIFY(secondLine > firstLine);
        // From the last match the search wraps to the first; the step back after it wraps the
        // other way.
        view.findNext();
        QCOMPARE(pane(view)->selectionStart(), firstLine);
        view.findPrevious();
        QCOMPARE(pane(view)->selectionStart(), secondLine);

        field->setText(QStringLiteral("nowhere"));
        // The red background is the sign for "no match". Emptying the field takes it away again,
        // since an empty search has not failed.
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        field->clear();
        QCOMPARE(field->styleSheet(), QString());
    }

    void findNextWithEmptyFieldDoesNothing()
    {
        RawView view;
        view.appendLine(QStringLiteral("abc"));
        QLineEdit *field = search(view);
        field->setText(QStringLiteral("zzz"));
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        // With its signals blocked the field becomes empty without the view hearing of it, so the
        // red background of the failed search stays. That leftover colour is what shows below
        // whether a search ran.
        field->blockSignals(true);
        field->clear();
        field->blockSignals(false);
        const LogPane::Spot before = pane(view)->selectionStart();
        const QString selected = pane(view)->selectedText();
        view.findNext();
        view.findPrevious();
        // Had either call searched or reset anything, the background, the selection or its start
        // would have changed.
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        QCOMPARE(pane(view)->selectionStart(), before);
        QCOMPARE(pane(view)->selectedText(), selected);
    }

    void autoScrollFollowsAndStopsWhenUserScrollsUp()
    {
        RawView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = pane(view)->verticalScrollBar();
        // The first check box found is taken to be the auto-scroll one; the delta box is looked up
        // by its object name elsewhere.
        auto *check = view.findChild<QCheckBox *>();

        for (int i = 0; i < 200; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        // Waiting for a real scroll range comes first: while the maximum is still 0, the value
        // equals it and the next check would pass without any scrolling.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 50, testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);

        // A change of the bar's value away from the maximum counts as the user's move, even when
        // made from code.
        bar->setValue(bar->maximum() - 20);
        QVERIFY(!check->isChecked());
        QVERIFY(!view.autoScrollEnabled());
        const int held = bar->value();
        for (int i = 0; i < 50; ++i)
            view.appendLine(QStringLiteral("more %1").arg(i));
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
        // wrong scroll the time to show itself.
        QTest::qWait(20);
        QCOMPARE(bar->value(), held);

        // Returning to the bottom by hand does not tick the box again; only the box itself turns
        // following back on.
        bar->setValue(bar->maximum());
        QVERIFY(!check->isChecked());

        bar->setValue(0);
        // Ticking the box jumps to the bottom at once, so this comparison needs no waiting; the
        // line added afterwards does.
        check->setChecked(true);
        QCOMPARE(bar->value(), bar->maximum());
        view.appendLine(QStringLiteral("after"));
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    }

    // A user's move away from the bottom, however small, switches auto-scroll off while lines
    // keep arriving; the view's own scrolling to the bottom never does.
    void userScrollLeavesBottom_data()
    {
        // Each table row carries its own move as a function, so one test body serves the wheel,
        // the keys and the mouse.
        QTest::addColumn<std::function<void(LogPane *)>>("move");
        // Gives the centre of one part of the scroll bar as the current style lays it out, so the
        // clicks hit the arrow, page area or slider without fixed coordinates.
        const auto barPoint = [](QScrollBar *bar, QStyle::SubControl part) {
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = bar->orientation();
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            // The slider's rectangle follows from its position and the range, so these must be the
            // bar's present values or a press would miss the grip.
            option.sliderPosition = bar->sliderPosition();
            option.sliderValue = bar->value();
            option.singleStep = bar->singleStep();
            option.pageStep = bar->pageStep();
            option.subControls = QStyle::SC_All;
            return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar).center();
        };
        QTest::newRow("one wheel notch") << std::function<void(LogPane *)>([](LogPane *p) {
            QWidget *port = p->viewport();
            const QPointF at(port->width() / 2.0, port->height() / 2.0);
            // An angle of 120 is one notch, and a positive value scrolls up. The pixel distance is
            // left empty, so the angle is what counts.
            QWheelEvent wheel(at,
                              port->mapToGlobal(at),
                              QPoint(),
                              QPoint(0, 120),
                              Qt::NoButton,
                              Qt::NoModifier,
                              Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(port, &wheel);
        });
        QTest::newRow("arrow key up") << std::function<void(LogPane *)>(
                [](LogPane *p) { QTest::keyClick(p, Qt::Key_Up); });
        QTest::newRow("page up key") << std::function<void(LogPane *)>(
                [](LogPane *p) { QTest::keyClick(p, Qt::Key_PageUp); });
        QTest::newRow("home key") << std::function<void(LogPane *)>(
                [](LogPane *p) { QTest::keyClick(p, Qt::Key_Home); });
        // The lambda takes barPoint by copy, because the move runs long after this function and
        // its local variables are gone.
        QTest::newRow("arrow button of the bar")
                << std::function<void(LogPane *)>([barPoint](LogPane *p) {
                       QScrollBar *bar = p->verticalScrollBar();
                       QTest::mouseClick(bar,
                                         Qt::LeftButton,
                                         Qt::NoModifier,
                                         barPoint(bar, QStyle::SC_ScrollBarSubLine));
                   });
        QTest::newRow("page area of the bar")
                << std::function<void(LogPane *)>([barPoint](LogPane *p) {
                       QScrollBar *bar = p->verticalScrollBar();
                       QTest::mouseClick(bar,
                                         Qt::LeftButton,
                                         Qt::NoModifier,
                                         barPoint(bar, QStyle::SC_ScrollBarSubPage));
                   });
        QTest::newRow("slider dragged a little") << std::function<void(LogPane *)>(
                [barPoint](LogPane *p) {
                    QScrollBar *bar = p->verticalScrollBar();
                    // The grip is computed once, before the press, since the slider moves away
                    // from it during the drag.
                    const QPoint grip = barPoint(bar, QStyle::SC_ScrollBarSlider);
                    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
                    // Three pixels are a small drag but many steps: with a range above 2000 on a
                    // bar of at most about 300 pixels, they come to some 20 steps or more.
                    QTest::mouseMove(bar, grip - QPoint(0, 3));
                    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 3));
                });
    }

    void userScrollLeavesBottom()
    {
        QFETCH(std::function<void(LogPane *)>, move);
        RawView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = pane(view)->verticalScrollBar();
        auto *check = view.findChild<QCheckBox *>();

        // Thousands of lines make one bar step far less than five scroll steps.
        for (int i = 0; i < 3000; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        settle(view);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 2000, testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);

        // Declared after the view and so destroyed before it: no timeout can reach a view that is
        // gone.
        QTimer flow;
        int next = 0;
        connect(&flow, &QTimer::timeout, &view, [&] {
            view.appendLine(QStringLiteral("flowing %1").arg(next++));
        });
        flow.start(2);
        // The counter rises only while the event loop runs, which this wait takes care of. Some
        // twenty lines give the view's own scrolling a chance to switch following off by mistake.
        QTRY_VERIFY_WITH_TIMEOUT(next > 20, testWaitMs);
        QVERIFY(view.autoScrollEnabled()); // the view's own scrolling keeps it on
        QCOMPARE(bar->value(), bar->maximum());

        move(pane(view));
        QVERIFY(bar->value() < bar->maximum());
        QVERIFY(!view.autoScrollEnabled());
        QVERIFY(!check->isChecked());
        const int held = bar->value();
        const int after = next;
        // Twenty more lines have to arrive after the move before a held position means anything.
        QTRY_VERIFY_WITH_TIMEOUT(next > after + 20, testWaitMs);
        settle(view);
        QCOMPARE(bar->value(), held);
        // The range has grown, so the new lines did reach the pane and the unchanged value was not
        // just a lack of updates.
        QVERIFY(bar->maximum() > held);
    }

    void userScrollAtTheBottomKeepsAutoScroll()
    {
        RawView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 500; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        settle(view);
        QScrollBar *bar = pane(view)->verticalScrollBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
        // At the bottom neither key can move the bar, so there is no move away and following must
        // stay on.
        QTest::keyClick(pane(view), Qt::Key_PageDown);
        QTest::keyClick(pane(view), Qt::Key_End);
        QVERIFY(view.autoScrollEnabled());
        view.appendLine(QStringLiteral("more"));
        settle(view);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    }

    void searchForEarlierLineStopsFollowing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typing") << "type";
        QTest::newRow("F3") << "f3";
        QTest::newRow("Enter") << "enter";
    }

    // With lines flowing, a found match must stay in view.
    void searchForEarlierLineStopsFollowing()
    {
        QFETCH(QString, how);
        RawView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        view.appendLine(QStringLiteral("needle at the start"));
        for (int i = 0; i < 400; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        QScrollBar *bar = pane(view)->verticalScrollBar();
        settle(view);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);

        QTimer flow;
        int next = 0;
        connect(&flow, &QTimer::timeout, &view, [&] {
            view.appendLine(QStringLiteral("flowing %1").arg(next++));
        });
        flow.start(2);
        QTRY_VERIFY_WITH_TIMEOUT(next > 10, testWaitMs);

        QLineEdit *field = search(view);
        if (how == QLatin1String("type")) {
            QTest::keyClicks(field, QStringLiteral("needle"));
        } else {
            // Blocking the signals keeps the change of text from starting a search, so the match
            // can only come from the key pressed afterwards.
            field->blockSignals(true);
            field->setText(QStringLiteral("needle"));
            field->blockSignals(false);
            if (how == QLatin1String("f3"))
                QTest::keyClick(&view, Qt::Key_F3);
            else
                QTest::keyClick(field, Qt::Key_Return);
        }
        QCOMPARE(pane(view)->selectedText(), QStringLiteral("needle"));
        QVERIFY(!view.autoScrollEnabled());
        const int held = bar->value();
        // The match is in the first row, so the bar must be at or near the top; the exact value
        // depends on how the pane brings a match into view.
        QVERIFY(held < 5);
        const int after = next;
        QTRY_VERIFY_WITH_TIMEOUT(next > after + 20, testWaitMs);
        settle(view);
        // Neither the position nor the selection may change while lines go on arriving below.
        QCOMPARE(bar->value(), held);
        QCOMPARE(pane(view)->selectedText(), QStringLiteral("needle"));
    }

    void loneCarriageReturnStaysInsideItsLine()
    {
        RawView view;
        // The three inputs cover a carriage return between texts, one that is the whole line, and
        // the Unicode paragraph and line separators.
        view.appendLine(QStringLiteral("50%\r75%\r100%"));
        view.appendLine(QStringLiteral("\r"));
        view.appendLine(QStringView(u"sep\u2029par\u2028line").toString());
        const QList<Shown> lines = shownLines(view);
        QCOMPARE(lines.size(), 3);
        // A carriage return shows as U+240D and either separator as U+2424. One character stands
        // for one, so offsets in the line stay the same.
        QCOMPARE(lines[0].text, QStringView(u"50%\u240d75%\u240d100%").toString());
        QCOMPARE(lines[1].text, QStringView(u"\u240d").toString());
        QCOMPARE(lines[2].text, QStringView(u"sep\u2424par\u2424line").toString());
        // Three lines, three rows: no symbol broke a line.
        QCOMPARE(pane(view)->rowCount(), 3);
    }

    // Whatever waits for the next pass is seen by search and copy, and dropped by a clear.
    void waitingLinesBehaveAsShown()
    {
        RawView view;
        view.appendLine(QStringLiteral("first"));
        view.appendLine(QStringLiteral("[TAG] last one"));
        // Copied with no wait before it: the two lines may not have been drawn yet and must still
        // be in the text.
        view.copyToClipboard();
        const QStringList copied = QApplication::clipboard()->text().split(u'\n');
        // Two lines, each ended by a line break, split into three parts, the last one empty.
        QCOMPARE(copied.size(), 3);
        QVERIFY(copied[0].endsWith(QLatin1String("]  first")));
        QVERIFY(copied[1].endsWith(QLatin1String("]  [TAG] last one")));

        view.appendLine(QStringLiteral("just now"));
        // The line was added just before, so the search has to take in waiting lines or it would
        // turn the field red.
        search(view)->setText(QStringLiteral("just now"));
        QCOMPARE(pane(view)->selectedText(), QStringLiteral("just now"));
        QCOMPARE(search(view)->styleSheet(), QString());

        view.appendLine(QStringLiteral("queued before the clear"));
        view.clear();
        QCOMPARE(view.lineCount(), 0);
        // Gives a pass scheduled before the clear the time to run; a line it still held would then
        // show up in the pane.
        QTest::qWait(20);
        QCOMPARE(pane(view)->shownText(), QString());
        view.appendLine(QStringLiteral("after"));
        const QList<Shown> lines = shownLines(view);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].text, QStringLiteral("after"));
    }

    // Lines of 65,536 characters among short ones, more than one pass holds: every line is
    // shown once, whole and in order.
    void longAndShortLinesArriveInOrder()
    {
        RawView view;
        QStringList sent;
        for (int i = 0; i < 12; ++i) {
            // Each long line repeats its own letter, a to l, and the short ones carry both
            // counters, so a lost, doubled or swapped line shows in the comparison.
            sent.append(QString(65536, QChar(u'a' + i)));
            for (int k = 0; k < 700; ++k)
                sent.append(QStringLiteral("[S] %1.%2").arg(i).arg(k));
        }
        for (const QString &line : std::as_const(sent))
            view.appendLine(line);
        // The count covers lines still waiting for a pass: 12 times 701, or 8412, before anything
        // has been waited for.
        QCOMPARE(view.lineCount(), sent.size());
        const QList<Shown> lines = shownLines(view);
        QCOMPARE(lines.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i)
            QCOMPARE(lines[i].text, sent[i]);
    }

    // With "Δ ms" ticked every stamp shows the time since the previous stamped line, also for the
    // lines already shown, and unticking it brings the clock back.
    void deltaStamps_data()
    {
        QTest::addColumn<QStringList>("stamps");
        QTest::addColumn<QStringList>("runs");
        // The number is padded on the left so that the run stays 16 characters wide and the text
        // does not shift. From 00.012 to 01.012 is 1000 ms.
        QTest::newRow("gaps") << QStringList{"09:00:00.000", "09:00:00.012", "09:00:01.012"}
                              << QStringList{"[        — ms]  ",
                                             "[      +12 ms]  ",
                                             "[    +1000 ms]  "};
        // The clock restarts at midnight: 10 ms up to it and 5 ms after give 15, where a plain
        // difference would be negative.
        QTest::newRow("over midnight") << QStringList{"23:59:59.990", "00:00:00.005"}
                                       << QStringList{"[        — ms]  ", "[      +15 ms]  "};
        // The line in between has no run of its own and is skipped in the chain, so the third line
        // counts 250 ms from the first.
        QTest::newRow("a line without stamp keeps the chain")
                << QStringList{"10:00:00.000", "", "10:00:00.250"}
                << QStringList{"[        — ms]  ", "", "[     +250 ms]  "};
        // A gap of nothing reads +0; the dash is kept for a line with no stamped line before it.
        QTest::newRow("same moment") << QStringList{"10:00:00.000", "10:00:00.000"}
                                     << QStringList{"[        — ms]  ", "[       +0 ms]  "};
        // 2 h 46 min 40 s are 10,000 seconds, or 10000000 ms. The sign and eight digits use up the
        // padding, and the run is still 16 characters wide.
        QTest::newRow("long gap") << QStringList{"08:00:00.000", "10:46:40.000"}
                                  << QStringList{"[        — ms]  ", "[+10000000 ms]  "};
    }

    void deltaStamps()
    {
        QFETCH(QStringList, stamps);
        QFETCH(QStringList, runs);
        RawView view;
        QStringList clock;
        // Builds the expected clock text next to the input. The first line gets a tag so that its
        // colour can be checked after the stamps have changed.
        for (int i = 0; i < stamps.size(); ++i) {
            const QString line
                    = i == 0 ? QStringLiteral("[T] v") : QStringLiteral("line %1").arg(i);
            view.appendLineAt(line, stamps.at(i));
            clock << (stamps.at(i).isEmpty() ? QString() : u'[' + stamps.at(i) + "]  ") + line;
        }
        const auto blocks = [&view] { return rows(view); };
        QCOMPARE(blocks(), clock);

        auto *delta = view.findChild<QCheckBox *>(QStringLiteral("deltaCheck"));
        QVERIFY(delta);
        delta->click();
        QVERIFY(view.deltaShown());
        QStringList expected;
        // Cuts the 16 characters of the clock stamp off before the delta run is put in front; a
        // line without a stamp has nothing to cut.
        for (int i = 0; i < stamps.size(); ++i)
            expected << runs.at(i) + clock.at(i).mid(stamps.at(i).isEmpty() ? 0 : 16);
        QCOMPARE(blocks(), expected);
        const QList<Shown> shown = shownLines(view);
        QVERIFY(sameColor(shown.first().stampColor, QColor(0x60, 0x60, 0x60)));
        QVERIFY(sameColor(shown.first().textColor, QColor(0x56, 0xb6, 0xc2)));

        // A line shown while ticked follows the last stamped line; the clock comes back whole.
        const QString last = stamps.at(stamps.lastIndexOf(QRegularExpression(".+")));
        const QString next
                = QTime::fromString(last, "hh:mm:ss.zzz").addMSecs(7).toString("hh:mm:ss.zzz");
        view.appendLineAt(QStringLiteral("next"), next);
        QCOMPARE(blocks().last(), QStringLiteral("[       +7 ms]  next"));
        delta->click();
        // The old lines must read exactly as before, and the line first shown with a delta gets
        // its clock stamp as well.
        QCOMPARE(blocks(), clock + QStringList{u'[' + next + "]  next"});
    }

    // Lines stamped at display get their Δ from the clock of their pass; a clear starts anew.
    void deltaOfLiveLinesAfterAClear()
    {
        RawView view;
        view.findChild<QCheckBox *>(QStringLiteral("deltaCheck"))->click();
        view.appendLine(QStringLiteral("a"));
        // Makes "a" get its stamp in a pass of its own. Without it both lines could share one pass
        // and the gap would not include the pause.
        settle(view);
        QTest::qWait(30);
        view.appendLine(QStringLiteral("b"));
        const QList<Shown> shown = shownLines(view);
        QCOMPARE(shown.at(0).stamp, QStringLiteral("[        — ms]  "));
        const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("^\\[ +\\+(\\d+) ms\\]  $"))
                          .match(shown.at(1).stamp);
        QVERIFY2(m.hasMatch(), qPrintable(shown.at(1).stamp));
        // The bound is a little under the 30 ms waited to allow for timer tolerance. There is no
        // upper bound, as a busy machine may take longer.
        QVERIFY(m.captured(1).toInt() >= 25);
        view.clear();
        view.appendLine(QStringLiteral("c"));
        // The dash returns although a stamped line was shown earlier, because the clear also ends
        // the chain.
        QCOMPARE(shownLines(view).at(0).stamp, QStringLiteral("[        — ms]  "));
    }

    // A long line is drawn in rows the pane can repaint quickly, and still copied as one line.
    void longLinesAreShownInRowsAndCopiedWhole_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("rows");
        // The cast gives the value the column's type: QTest checks it when the table is filled,
        // and int is expected.
        QTest::newRow("one row's worth") << int(RawView::displayRowLength) << 1;
        QTest::newRow("one character more") << int(RawView::displayRowLength) + 1 << 2;
        // 65536 characters in 64 rows make 1024 to a row, with no short row left over.
        QTest::newRow("a piece of the longest line") << 65536 << 64;
    }

    void longLinesAreShownInRowsAndCopiedWhole()
    {
        QFETCH(int, length);
        QFETCH(int, rows);
        RawView view;
        QString line;
        // The repeating alphabet makes rows that were swapped, cut or repeated differ from the
        // original text.
        for (int i = 0; i < length; ++i)
            line += QChar(u'a' + i % 26);
        view.appendLine(QStringLiteral("before"));
        view.appendLine(line);
        view.appendLine(QStringLiteral("[T] after"));
        settle(view);
        // The short lines before and after take one row each, hence the 2.
        QCOMPARE(pane(view)->rowCount(), 2 + rows);
        // The class name is needed because the local number called rows hides the method. The 16
        // is the width of the stamp, or of the indent on a further row.
        for (const QString &row : RawViewTest::rows(view))
            QVERIFY(row.size() <= 16 + RawView::displayRowLength);
        QCOMPARE(view.lineCount(), 3);

        view.copyToClipboard();
        const QStringList copied = QApplication::clipboard()->text().split(u'\n');
        QCOMPARE(copied.size(), 4);
        QCOMPARE(copied[0].mid(16), QStringLiteral("before"));
        // Nothing from the display may get into the copy: no line break where a row ends and no
        // indent where the next begins.
        QCOMPARE(copied[1].mid(16), line);
        QCOMPARE(copied[2].mid(16), QStringLiteral("[T] after"));
        QCOMPARE(copied[3], QString());

        const QList<Shown> shown = shownLines(view);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[1].text, line);
        // The tag colour on the line after the long one shows that rows are still matched to their
        // own lines once the two counts differ.
        QVERIFY(sameColor(shown[2].textColor, QColor(0x56, 0xb6, 0xc2)));
    }

    // F3, Shift+F3 and the buttons go on from the selection, or from the caret without one,
    // wrapping at either end; each match is counted among all.
    void searchGoesOnFromTheSelection()
    {
        RawView view;
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QStringList lines{
                "alpha needle", "beta", "needle gamma needle", "delta", "NEEDLE epsilon"};
        for (const QString &line : lines)
            view.appendLineAt(line, QStringLiteral("10:00:00.000"));
        settle(view);
        QLineEdit *field = search(view);
        auto *label = view.findChild<QLabel *>(QStringLiteral("matchLabel"));
        QVERIFY(label);
        // Taken before the first search, to be compared at the end when the count text is gone
        // again: the label must not change its width.
        const int labelWidth = label->width();
        auto *previous = view.findChildren<QPushButton *>().at(0);
        // The button is picked by its place among the children, so its text confirms that it is
        // the one for going back.
        QCOMPARE(previous->text(), QStringLiteral("▲"));
        // Clicks just inside the left edge of the first character after the stamp, which leaves a
        // caret there and no selection. Lines here take one row each, so the line number serves as
        // the row.
        const auto clickLine = [&view](qint64 line) {
            const QRectF box = pane(view)->columnsRect(line, 16, 17);
            QTest::mouseClick(pane(view)->viewport(),
                              Qt::LeftButton,
                              {},
                              QPoint(qRound(box.left() + 1), qRound(box.center().y())));
        };
        struct Step
        {
            std::function<void()> action;
            LogPane::Spot selected;
            QString label;
        };
        // The order matters: a step starts from the selection the one before it left. The fifth
        // step wraps from the last match to the first, and Shift+F3 then wraps straight back.
        const QList<Step> steps{
                {[&] { QTest::keyClicks(field, QStringLiteral("needle")); }, {0, 22}, "1 of 4"},
                {[&] { view.findNext(); }, {2, 16}, "2 of 4"},
                {[&] { QTest::keyClick(&view, Qt::Key_F3); }, {2, 29}, "3 of 4"},
                {[&] { QTest::keyClick(field, Qt::Key_Return); }, {4, 16}, "4 of 4"},
                {[&] { view.findNext(); }, {0, 22}, "1 of 4"},
                {[&] { QTest::keyClick(&view, Qt::Key_F3, Qt::ShiftModifier); }, {4, 16}, "4 of 4"},
                {[&] { previous->click(); }, {2, 29}, "3 of 4"},
                {[&] {
                     clickLine(1);
                     view.findNext();
                 },
                 {2, 16},
                 "2 of 4"},
                {[&] {
                     clickLine(3);
                     view.findPrevious();
                 },
                 {2, 29},
                 "3 of 4"},
        };
        for (qsizetype i = 0; i < steps.size(); ++i) {
            steps[i].action();
            QCOMPARE(pane(view)->selectionStart(), steps[i].selected);
            QCOMPARE(pane(view)->selectedText().toLower(), QStringLiteral("needle"));
            QCOMPARE(label->text(), steps[i].label);
            QCOMPARE(field->styleSheet(), QString());
        }
        // One more letter makes "needlex", which no line holds: the field turns red and the count
        // disappears.
        QTest::keyClick(field, Qt::Key_X);
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        QCOMPARE(label->text(), QString());
        QCOMPARE(label->width(), labelWidth);
    }

    // A large store is searched on the search thread: the match and its count come a moment
    // later, and a new keystroke leaves the search before it without effect.
    void largeStoreIsSearchedInTheBackground()
    {
        RawView view;
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Somewhat above the limit, so that the search takes the background path.
        const qint64 total = RawView::backgroundSearchLines + 1000;
        for (qint64 i = 0; i < total; ++i) {
            // Two lines hold "needle " with a space, and the one in the middle holds "needlework",
            // which only the later search for "needlew" finds.
            const QString line = i == 10 || i == total - 5 ? QStringLiteral("found the needle here")
                                 : i == total / 2          ? QStringLiteral("a needlework")
                                                           : QStringLiteral("line %1").arg(i);
            view.appendLineAt(line, QStringLiteral("10:00:00.000"));
        }
        settle(view);
        QLineEdit *field = search(view);
        auto *label = view.findChild<QLabel *>(QStringLiteral("matchLabel"));
        // The trailing space leaves the middle line out, so the count is 2. "found the " puts the
        // match at 16 + 10 = 26.
        QTest::keyClicks(field, QStringLiteral("needle "));
        // The result comes from another thread, so it has to be waited for. The extra parentheses
        // keep the comma inside the braces from splitting the macro's arguments.
        QTRY_COMPARE_WITH_TIMEOUT(
                pane(view)->selectionStart(), (LogPane::Spot{10, 26}), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("1 of 2"), testWaitMs);
        QVERIFY(!view.autoScrollEnabled());
        // Each line takes one row, so the match in row 10 can be in view only if the first visible
        // row is 10 or less.
        QVERIFY(pane(view)->firstVisibleRow() <= 10);
        QTest::keyClick(&view, Qt::Key_F3);
        QTRY_COMPARE_WITH_TIMEOUT(
                pane(view)->selectionStart(), (LogPane::Spot{total - 5, 26}), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("2 of 2"), testWaitMs);
        // The match lies five rows before the end, so the view must have gone down close to it.
        QVERIFY(pane(view)->firstVisibleRow() > total - 100);
        // Two keystrokes in a row: the first search is left, the second one is shown.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("needlew"));
        QTRY_COMPARE_WITH_TIMEOUT(
                pane(view)->selectionStart(), (LogPane::Spot{total / 2, 18}), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("1 of 1"), testWaitMs);
        // Leaves time for a late result of an abandoned search; the selection must still be the
        // last one asked for.
        QTest::qWait(100);
        QCOMPARE(pane(view)->selectedText(), QStringLiteral("needlew"));
        field->setText(QStringLiteral("nowhere at all"));
        QTRY_COMPARE_WITH_TIMEOUT(
                field->styleSheet(), QStringLiteral("background: #5c2222;"), testWaitMs);
    }

    // Another source shown in place of the view's own store (a session log's index): its lines
    // and count, following its growth; the own store comes back with what it took meanwhile.
    void anotherSourceShownInstead()
    {
        RawView view;
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.appendLineAt(QStringLiteral("own one"), QStringLiteral("10:00:00.000"));
        // The view is given a pointer to this store, so it is switched back to its own store below
        // before this one goes out of scope.
        LineStore other;
        // 3600000 ms after midnight give the stamp 01:00:00.000 expected below.
        for (int i = 0; i < 300; ++i)
            other.append(QStringLiteral("[LOG] replayed %1").arg(i),
                         3600000,
                         LineKind::Received,
                         u"LOG");
        view.showSource(&other);
        QCOMPARE(counterText(view), QStringLiteral("Lines: 300"));
        QCOMPARE(view.lineCount(), 300);
        QCOMPARE(pane(view)->rowText(299), QStringLiteral("[01:00:00.000]  [LOG] replayed 299"));
        // A newly shown source opens at its end.
        QCOMPARE(pane(view)->firstVisibleRow(), pane(view)->verticalScrollBar()->maximum());
        // The view's own store goes on taking lines while the other is shown, without changing the
        // count displayed.
        view.appendLineAt(QStringLiteral("own two"), QStringLiteral("10:00:01.000"));
        other.append(u"[LOG] replayed 300", 3600001, LineKind::Received, u"LOG");
        // Tells the view about the line appended to the other store just before; the count and the
        // rows are read after this call.
        view.sourceGrew();
        QCOMPARE(counterText(view), QStringLiteral("Lines: 301"));
        QCOMPARE(pane(view)->rowCount(), 301);
        QTRY_COMPARE_WITH_TIMEOUT(pane(view)->lastPaintedRow(), 300, testWaitMs);
        const QList<Shown> lines = shownLines(view);
        QVERIFY(sameColor(lines.last().textColor, QColor(0x56, 0xb6, 0xc2)));
        search(view)->setText(QStringLiteral("replayed 42"));
        QCOMPARE(pane(view)->selectionStart(), (LogPane::Spot{42, 22}));
        // With a match selected the export is that selection alone, without stamp or line break.
        QCOMPARE(view.exportText(), QStringLiteral("replayed 42"));

        view.showSource(nullptr);
        QCOMPARE(counterText(view), QStringLiteral("Lines: 2"));
        // The second line arrived while the other source was on show and must be there now.
        QCOMPARE(rows(view), QStringList({"[10:00:00.000]  own one", "[10:00:01.000]  own two"}));
    }

    // Export and copy read the store: everything, or the selection when there is one; the
    // export written in pieces says the same as the one in a string.
    void exportsReadTheStore_data()
    {
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("delta");
        QTest::newRow("everything") << false << false;
        QTest::newRow("everything, delta stamps") << false << true;
        QTest::newRow("selection") << true << false;
    }

    void exportsReadTheStore()
    {
        QFETCH(bool, select);
        QFETCH(bool, delta);
        RawView view;
        view.appendLineAt(QStringLiteral("one\rcarriage"), QStringLiteral("10:00:00.000"));
        view.appendLineAt(QStringLiteral("two ä€"), QStringLiteral("10:00:00.250"));
        // Long enough for several display rows and without a stamp, so the expected text has it in
        // one piece with nothing in front.
        view.appendLineAt(QString(3000, u'x'), QString());
        // 36000500 ms are 10 h and half a second, shown as 10:00:00.500. Its delta is 250 ms from
        // the second line, as the unstamped one is skipped.
        view.appendSentLine(QStringLiteral("→ sent"), 36000500);
        if (delta)
            view.findChild<QCheckBox *>(QStringLiteral("deltaCheck"))->click();
        QString expected
                = delta ? QStringLiteral("[        — ms]  ") : QStringLiteral("[10:00:00.000]  ");
        expected += QStringView(u"one\u240dcarriage\n").toString();
        expected += delta ? QStringLiteral("[     +250 ms]  ") : QStringLiteral("[10:00:00.250]  ");
        expected += QStringLiteral("two ä€\n") + QString(3000, u'x') + u'\n';
        expected += delta ? QStringLiteral("[     +250 ms]  ") : QStringLiteral("[10:00:00.500]  ");
        expected += QStringLiteral("→ sent\n");
        settle(view);
        if (select) {
            // In "two ä€" the text starts at column 16, so column 18 is the "o", and four
            // characters from there are "o ä€".
            pane(view)->select(1, 18, 4);
            expected = QStringLiteral("o ä€");
        }
        QCOMPARE(view.exportText(), expected);
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        QVERIFY(view.writeExport(&written));
        // The written form is UTF-8, so it is decoded before it is compared with the same expected
        // text.
        QCOMPARE(QString::fromUtf8(written.data()), expected);
        if (!select) {
            view.copyToClipboard();
            // The copy equals the export, so it carries delta stamps too while they are ticked.
            QCOMPARE(QApplication::clipboard()->text(), expected);
        }
    }
};

// Creates the QApplication that widgets need and runs the private slots as tests. The moc output
// is included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(RawViewTest)
#include "tst_rawview.moc"
