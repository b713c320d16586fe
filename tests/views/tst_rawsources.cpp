/*
 * Runs a RawView that holds lines of two named sources through its display, filter, search, copy
 * and export. The tests build a view, give it its source labels, append a fixed mix of lines and
 * compare what comes back: row text from the pane, ink from a grab of it, labels, the clipboard
 * and exported text. The pane updates with a delay, so helpers that read rows, ink or the counter
 * first wait until no update is pending. Expected values rest on a fixed layout: the stamp and its
 * gap end at column 16, the source column ends at column 23, and the text follows.
 */
#include "panereading.h"
#include "rawview.h"
#include "testwait.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

// These colours come back in the tests as measured ink, through QColor::fromRgb, so they are plain
// 0xRRGGBB values.
constexpr quint32 appColour = 0x98c379;
constexpr quint32 boardColour = 0xc678dd;
// Milliseconds since midnight: 10 * 3600 * 1000 = 36000000, drawn as 10:00:00.000. Adding 1 to 4
// gives the later stamps of the filled rows.
constexpr int ten = 36000000;

// Two named sources: the column is as wide as "board" and a gap.
SourceLabels twoSources()
{
    // The position in the list is the source number used in the lines: 0 is app, 1 is board.
    return {{QStringLiteral("app"), appColour}, {QStringLiteral("board"), boardColour}};
}

// Each of these three strings is 7 characters long, the 5 of "board" and a gap of 2, so the text
// after it starts at column 16 + 7 = 23 whichever source it has.
const QString appColumn = QStringLiteral("app    ");
const QString boardColumn = QStringLiteral("board  ");
const QString blankColumn(7, u' ');

// The stamp is fixed by default, so that whole rows can be compared literally.
ReceivedLine received(const QString &text, int source, int timeOfDay = ten)
{
    ReceivedLine line;
    line.text = text;
    line.source = source;
    line.timeOfDay = timeOfDay;
    return line;
}

} // namespace

// Each test makes its own views, so no lines, filter or search carry over from one to the next.
// Only the clipboard is shared, and the test that reads it fills it first.
class RawSourcesTest : public QObject
{
    Q_OBJECT

private:
    // Appending only schedules the pane's update, so rows read at once could be the old ones. The
    // function returns void because the QTest macros leave it with a bare return when they fail.
    static void settle(RawView &view)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!view.pane()->updatePending(), testWaitMs);
    }

    static void showView(RawView &view)
    {
        view.resize(900, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    // These are display rows, not lines: a line longer than a row gives several entries, and a
    // decoding has an entry of its own.
    static QStringList rows(RawView &view)
    {
        settle(view);
        QStringList out;
        for (qint64 row = 0; row < view.pane()->rowCount(); ++row)
            out << view.pane()->rowText(row);
        return out;
    }

    // The label is found by how its text begins. An empty string comes back if there is none,
    // which no expected count equals.
    static QString counterText(RawView &view)
    {
        settle(view);
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Lines:")))
                return label->text();
        }
        return QString();
    }

    // Null when the button, its menu or an entry for this source is missing; the filter test
    // relies on that to show that no entry exists for source 2.
    static QAction *filterEntry(RawView &view, int source)
    {
        auto *button = view.findChild<QToolButton *>(QStringLiteral("sourceFilterButton"));
        if (!button || !button->menu())
            return nullptr;
        for (QAction *entry : button->menu()->actions()) {
            if (entry->objectName() == QStringLiteral("sourceFilter%1").arg(source))
                return entry;
        }
        return nullptr;
    }

    // The ink of columns [from, to) of a row on screen.
    static QColor inkAt(RawView &view, qint64 row, qsizetype from, qsizetype to)
    {
        // Settling must come before the grab, or the image could show rows from before the last
        // append or filter change.
        settle(view);
        const QImage image = PaneReading::grabbed(view.pane());
        return PaneReading::inkIn(image, view.pane()->columnsRect(row, from, to));
    }

    // A link's lines, its notice and sent marker, a decoding under one of its lines and a
    // notice of the program's own.
    static void fill(RawView &view)
    {
        view.appendReceived(received(QStringLiteral("boot ok"), 0), {});
        ReceivedLine tagged = received(QStringLiteral("[WDG] kick"), 1);
        // The tag is handed over beside the text, which still holds "[WDG]" itself.
        tagged.tag = QStringLiteral("WDG");
        view.appendReceived(tagged, {});
        // The last argument is the source: this notice belongs to board and goes when board is
        // hidden, while the one at the end, with programSource, stays.
        view.appendParsedLine(QStringLiteral("[TRACEWELL] link lost: board"),
                              QStringLiteral("TRACEWELL"),
                              ten + 1,
                              {},
                              1);
        ReceivedLine sent = received(QStringLiteral("→ reset"), 1, ten + 2);
        sent.kind = ReceivedLine::Sent;
        view.appendReceived(sent, {});
        const ReceivedLine fault = received(QStringLiteral("fault at 0x08000100"), 1, ten + 3);
        view.appendReceived(fault, {});
        // The decoding is given the line it explains. Its row takes that line's source and place
        // but has no stamp, and the line counter leaves it out: these seven rows count as six
        // lines.
        view.appendDecoded(QStringLiteral("0x08000100 main.c:12"), fault, {});
        view.appendParsedLine(QStringLiteral("[TRACEWELL] saved shot.png"),
                              QStringLiteral("TRACEWELL"),
                              ten + 4,
                              {},
                              RawView::programSource);
    }

    static QStringList filledRows()
    {
        // Row n here is row n of the pane after fill() with both sources named and shown. The
        // decoding has 16 blanks in place of the stamp and its gap.
        return {"[10:00:00.000]  app    boot ok",
                "[10:00:00.000]  board  [WDG] kick",
                "[10:00:00.001]  board  [TRACEWELL] link lost: board",
                "[10:00:00.002]  board  → reset",
                "[10:00:00.003]  board  fault at 0x08000100",
                "                board  0x08000100 main.c:12",
                "[10:00:00.004]         [TRACEWELL] saved shot.png"};
    }

private slots:
    // Labels that name at most one source leave the view as it is without any, pixel for
    // pixel, also after several were named; there is no filter to be seen.
    void oneSourceLooksAsWithout_data()
    {
        QTest::addColumn<SourceLabels>("labels");
        QTest::addColumn<bool>("namedBefore");
        QTest::newRow("no labels") << SourceLabels{} << false;
        QTest::newRow("one name") << SourceLabels{{QStringLiteral("app"), appColour}} << false;
        // Two entries, but only one has a name, so this still counts as one source and must bring
        // up no column.
        QTest::newRow("one name of two")
                << SourceLabels{{QString(), appColour}, {QStringLiteral("board"), boardColour}}
                << false;
        // Goes from two names back to one, so the column and the filter button have to be taken
        // away again, not just never made.
        QTest::newRow("one name after two")
                << SourceLabels{{QStringLiteral("app"), appColour}} << true;
    }

    void oneSourceLooksAsWithout()
    {
        QFETCH(SourceLabels, labels);
        QFETCH(bool, namedBefore);
        struct Seen
        {
            QStringList rows;
            QString text;
            int lines = 0;
            QImage pane;
            QImage view;
            bool filterShown = false;
        };
        // One view at a time on screen, so that both are drawn as the active window.
        const auto seen = [](const std::function<void(RawView &)> &label) {
            // The view is gone when the lambda returns, so everything to be compared is copied
            // into Seen while it is still on screen.
            RawView view;
            // Labels are set before the view is shown and before any line arrives; the other tests
            // set them on a view already shown.
            label(view);
            showView(view);
            fill(view);
            QString longLine;
            // 1500 characters are more than the 1024 of one row, so the comparison also covers a
            // continuation row and its indent.
            for (int i = 0; i < 1500; ++i)
                longLine += QChar(char16_t(u'a' + i % 26));
            view.appendReceived(received(longLine, 1), {});
            Seen out;
            out.rows = rows(view);
            out.text = view.exportText();
            out.lines = view.lineCount();
            out.pane = PaneReading::grabbed(view.pane());
            out.view = view.grab().toImage();
            auto *button = view.findChild<QToolButton *>(QStringLiteral("sourceFilterButton"));
            // A button that exists but is hidden counts as not shown, so the view is free to
            // create it early.
            out.filterShown = button && button->isVisible();
            return out;
        };
        // The baseline never calls setSources at all.
        const Seen plain = seen([](RawView &) {});
        const Seen labelled = seen([&](RawView &view) {
            if (namedBefore)
                view.setSources(twoSources());
            view.setSources(labels);
        });
        QCOMPARE(labelled.rows, plain.rows);
        QCOMPARE(labelled.text, plain.text);
        QCOMPARE(labelled.lines, plain.lines);
        QCOMPARE(labelled.pane, plain.pane);
        QCOMPARE(labelled.view, plain.view);
        QVERIFY(!labelled.filterShown);
        // Checks the baseline itself: two equal views could both have the column, but here the
        // text follows the stamp after just two blanks.
        QVERIFY(plain.rows.first().endsWith(QStringLiteral("]  boot ok")));
    }

    // Each line's source between its stamp and its text, in the source's colour: a link's
    // notice, sent marker and decoding too; the program's own notice leaves the column blank.
    void columnShowsTheSourceInItsColour()
    {
        RawView view;
        showView(view);
        view.setSources(twoSources());
        fill(view);
        QCOMPARE(rows(view), filledRows());
        QVERIFY(view.findChild<QToolButton *>(QStringLiteral("sourceFilterButton"))->isVisible());
        // Row 5, the decoding, has no stamp, yet its name is expected at column 16 like the
        // others.
        const struct
        {
            qint64 row;
            qsizetype column;
            quint32 colour;
            QRgb text;
        } expected[] = {
                {0, 16, appColour, LogPane::textColor},
                {1, 16, boardColour, LogPane::tagColor},
                {2, 16, boardColour, LogPane::tagColor},
                {3, 16, boardColour, LogPane::sentColor},
                {5, 16, boardColour, LogPane::decodedColor},
        };
        for (const auto &row : expected) {
            // Three columns are the length of "app", the shorter name, so the range holds only
            // letters of the name: "app" or "boa".
            const QColor name = inkAt(view, row.row, row.column, row.column + 3);
            QVERIFY2(PaneReading::sameInk(name, QColor::fromRgb(row.colour)),
                     qPrintable(QStringLiteral("row %1: %2").arg(row.row).arg(name.name())));
            // From column 23 to the row's end is the text alone, whose colour depends on the kind
            // of line and not on its source.
            const QColor text = inkAt(view, row.row, 23, view.pane()->rowText(row.row).size());
            QVERIFY2(PaneReading::sameInk(text, QColor::fromRgb(row.text)),
                     qPrintable(QStringLiteral("row %1: %2").arg(row.row).arg(text.name())));
        }
        // Columns 0 to 13 are the stamp with its brackets, 14 characters; naming the sources must
        // not recolour it.
        QVERIFY(PaneReading::sameInk(inkAt(view, 0, 0, 14), QColor::fromRgb(LogPane::stampColor)));
        // The program's notice has seven blanks in the source column, and a range without ink
        // gives an invalid colour.
        QVERIFY(!inkAt(view, 6, 16, 23).isValid());
        QVERIFY(PaneReading::sameInk(inkAt(view, 6, 23, 30), QColor::fromRgb(LogPane::tagColor)));
    }

    // A long line's rows after the first are indented past the stamp and the column; copied,
    // it is one line again.
    void longLineRowsIndentPastTheColumn()
    {
        RawView view;
        showView(view);
        view.setSources(twoSources());
        QString longLine;
        // The letters run on across the breaks, so a row cut at the wrong place shows: with 1024
        // to a row, the second starts with "k" (1024 % 26 = 10) and the third with "u" (2048 % 26
        // = 20).
        for (int i = 0; i < 2500; ++i)
            longLine += QChar(char16_t(u'a' + i % 26));
        view.appendReceived(received(longLine, 1), {});
        view.appendReceived(received(QStringLiteral("after"), 0), {});
        const qsizetype row = RawView::displayRowLength;
        // 16 columns for the stamp and its gap plus 7 for the source.
        const QString indent(23, u' ');
        QCOMPARE(rows(view),
                 QStringList({"[10:00:00.000]  " + boardColumn + longLine.left(row),
                              indent + longLine.mid(row, row),
                              indent + longLine.mid(2 * row),
                              "[10:00:00.000]  " + appColumn + "after"}));
        // Four rows but two lines: continuation rows are not counted.
        QCOMPARE(view.lineCount(), 2);
        QVERIFY(PaneReading::sameInk(inkAt(view, 0, 16, 21), QColor::fromRgb(boardColour)));
        QCOMPARE(view.exportText(),
                 "[10:00:00.000]  " + boardColumn + longLine + "\n[10:00:00.000]  " + appColumn
                         + "after\n");
        // A selection across the rows' break reads the line's text, not the indent.
        view.pane()->select(0, 23 + row - 2, 4);
        // The selection starts two characters before the end of row 0 and is four long, so it
        // takes characters 1022 and 1023 from that row and 1024 and 1025 from the next. The 23
        // blanks between them count neither in the length nor in the text.
        QCOMPARE(view.pane()->selectedText(), longLine.mid(row - 2, 4));
    }

    // Unticked, a source's lines go at once, those stored before too, with the decodings under
    // them and their long lines' rows; new ones do not come; the program's lines stay. Ticked
    // again, every line is back in its place.
    void filterHidesAndShowsStoredLines()
    {
        RawView view;
        showView(view);
        view.setSources(twoSources());
        fill(view);
        view.appendReceived(received(QString(3000, u'x'), 1), {});
        // Six lines from fill(), without its decoding, and the long one, whose three rows count
        // once.
        QCOMPARE(counterText(view), QStringLiteral("Lines: 7"));
        QAction *board = filterEntry(view, 1);
        QVERIFY(board);
        QVERIFY(filterEntry(view, 0));
        QVERIFY(!filterEntry(view, 2));
        QVERIFY(board->isChecked());
        // Triggering the entry is what a click in the menu does; it must both untick it and change
        // the view's filter.
        board->trigger();
        QVERIFY(!view.isSourceShown(1));
        // Of the filled rows only app's line and the program's notice are left; the decoding went
        // with the board line it belongs to.
        QCOMPARE(rows(view), QStringList({filledRows().at(0), filledRows().at(6)}));
        QCOMPARE(counterText(view), QStringLiteral("Lines: 2"));

        // This arrives while board is hidden. It must be stored all the same, since it is expected
        // in its place once board is ticked again.
        view.appendReceived(received(QStringLiteral("board again"), 1), {});
        view.appendReceived(received(QStringLiteral("app again"), 0), {});
        view.appendLine(QStringLiteral("… 3 lines not shown …"), {}, RawView::programSource);
        QStringList shown = rows(view);
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown.at(2), "[10:00:00.000]  " + appColumn + "app again");
        // Only the end of this row is compared, as the line was appended without a fixed time.
        QVERIFY(shown.at(3).endsWith(blankColumn + "… 3 lines not shown …"));
        QCOMPARE(counterText(view), QStringLiteral("Lines: 4"));

        // With both sources hidden, the program's two lines remain.
        filterEntry(view, 0)->trigger();
        shown = rows(view);
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.at(0).endsWith(QStringLiteral("saved shot.png")));

        filterEntry(view, 0)->trigger();
        board->trigger();
        QVERIFY(board->isChecked());
        shown = rows(view);
        QCOMPARE(shown.mid(0, 7), filledRows());
        // Seven filled rows, three of the long line (3000 = 1024 + 1024 + 952) and the three lines
        // appended under the filter. Thus the long line starts at row 7 and "board again" is row
        // 10.
        QCOMPARE(shown.size(), 7 + 3 + 3);
        QCOMPARE(shown.at(7), "[10:00:00.000]  " + boardColumn + QString(1024, u'x'));
        QCOMPARE(shown.at(10), "[10:00:00.000]  " + boardColumn + "board again");
        QCOMPARE(counterText(view), QStringLiteral("Lines: 10"));

        // A clear empties the filtered view; the filter stays.
        view.setSourceShown(1, false);
        view.clear();
        view.appendReceived(received(QStringLiteral("board later"), 1), {});
        view.appendReceived(received(QStringLiteral("app later"), 0), {});
        QCOMPARE(rows(view), QStringList({"[10:00:00.000]  " + appColumn + "app later"}));
        // Here board was hidden by setSourceShown and not through the menu, so this also checks
        // that the entry follows the view.
        QVERIFY(!board->isChecked());
    }

    // A source's name finds its lines; a hidden source's lines are found no more, the matches
    // are counted among the lines shown.
    void searchReadsNamesAndRespectsTheFilter()
    {
        RawView view;
        showView(view);
        view.setSources(twoSources());
        fill(view);
        auto *field = view.findChild<QLineEdit *>();
        auto *label = view.findChild<QLabel *>(QStringLiteral("matchLabel"));
        // The result is compared straight after setText, so a store this small must be searched
        // within that call. The lower case "w" also has to find "[WDG]", and the match runs from
        // the name into the text.
        field->setText(QStringLiteral("board  [w"));
        QCOMPARE(view.pane()->selectionStart(), (LogPane::Spot{1, 16}));
        QCOMPARE(view.pane()->selectedText(), QStringLiteral("board  [W"));
        field->setText(QStringLiteral("app "));
        QCOMPARE(view.pane()->selectionStart(), (LogPane::Spot{0, 16}));
        QCOMPARE(label->text(), QStringLiteral("1 of 1"));
        field->setText(QStringLiteral("board"));
        // Five rows have board in their source column, and the link notice of row 2 has the word
        // in its text as well.
        QCOMPARE(label->text(), QStringLiteral("1 of 6"));

        view.setSourceShown(1, false);
        field->setText(QStringLiteral("kick"));
        // "kick" stands only in a board line, now hidden; this background is how the field shows
        // that nothing was found.
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        field->setText(QStringLiteral("saved"));
        // Rows are numbered among those shown: the notice moved from row 6 to row 1. "[TRACEWELL]
        // " takes 12 characters before "saved".
        QCOMPARE(view.pane()->selectionStart(), (LogPane::Spot{1, 23 + 12}));
        QCOMPARE(label->text(), QStringLiteral("1 of 1"));
    }

    // Beyond the size searched at once the search thread reads the filtered lines: a match
    // of a hidden source is passed over, one of a shown source is selected where it is drawn.
    void largeFilteredStoreIsSearchedInTheBackground()
    {
        RawView view;
        showView(view);
        view.setSources(twoSources());
        // Lines alternate between the sources, so each has backgroundSearchLines + 2000 of them,
        // and the store stays above the limit even with one source hidden.
        const qint64 total = 2 * RawView::backgroundSearchLines + 4000;
        for (qint64 i = 0; i < total; ++i) {
            const int source = int(i % 2);
            // One needle for each source: 1001 is odd and belongs to board, total - 2 is even and
            // is the last line of app.
            const QString text = i == 1001 || i == total - 2 ? QStringLiteral("needle")
                                                             : QStringLiteral("line %1").arg(i);
            view.appendReceived(received(text, source), {});
        }
        view.setSourceShown(0, false);
        // Line 1001 of the store is the 501st of source 1, shown as line 500.
        auto *field = view.findChild<QLineEdit *>();
        auto *label = view.findChild<QLabel *>(QStringLiteral("matchLabel"));
        field->setText(QStringLiteral("needle"));
        // The search runs on another thread, so selection, label and field style are waited for
        // here, not read at once.
        QTRY_COMPARE_WITH_TIMEOUT(
                view.pane()->selectionStart(), (LogPane::Spot{500, 23}), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("1 of 1"), testWaitMs);
        QCOMPARE(view.pane()->rowText(500), "[10:00:00.000]  " + boardColumn + "needle");

        view.setSourceShown(0, true);
        view.setSourceShown(1, false);
        field->clear();
        // The name of the hidden source: no app line contains it, so a hit would mean that hidden
        // lines were still searched.
        field->setText(QStringLiteral("board"));
        QTRY_COMPARE_WITH_TIMEOUT(
                field->styleSheet(), QStringLiteral("background: #5c2222;"), testWaitMs);
        field->setText(QStringLiteral("needle"));
        // The needle at 1001 comes first in the store but is hidden now. Store line total - 2 is
        // app's line (total - 2) / 2 = total / 2 - 1, counted from 0.
        QTRY_COMPARE_WITH_TIMEOUT(
                view.pane()->selectionStart(), (LogPane::Spot{total / 2 - 1, 23}), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("1 of 1"), testWaitMs);
    }

    // Copy, Copy All, the selection's copy and the export hold each line's source as shown;
    // lines of a hidden source are in none of them.
    void copyAndExportHoldTheNames()
    {
        RawView view;
        showView(view);
        view.setSources(twoSources());
        fill(view);
        settle(view);
        // Rows can stand for the exported lines here because no line of fill() is long enough to
        // take a second row.
        QString all;
        for (const QString &row : filledRows())
            all += row + u'\n';
        // A failed export gives a null string, so it fails the comparison with the expected text.
        const auto written = [&view] {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            return view.writeExport(&out) ? QString::fromUtf8(out.data()) : QString();
        };
        QCOMPARE(view.exportText(), all);
        QCOMPARE(written(), all);
        view.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), all);

        // From the name of the first line down two rows.
        view.pane()->select(0, 16, 14);
        // Row 0 is 30 characters long, so 14 from column 16 reach its end. Two steps down with
        // Shift move that end to column 30 of row 2, which gives the expected text its left(30).
        view.pane()->setFocus();
        QTest::keyClick(view.pane(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view.pane(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view.pane(), Qt::Key_C, Qt::ControlModifier);
        const QString selected = filledRows().at(0).mid(16) + u'\n' + filledRows().at(1) + u'\n'
                                 + filledRows().at(2).left(30);
        QCOMPARE(QApplication::clipboard()->text(), selected);
        // While there is a selection, exportText gives only that.
        QCOMPARE(view.exportText(), selected);

        view.setSourceShown(0, false);
        // Drops the first row, the only one from app. No selection is cleared by hand before this,
        // so changing the filter must itself end the one made above.
        const QString hidden = all.section(u'\n', 1);
        QCOMPARE(view.exportText(), hidden);
        QCOMPARE(written(), hidden);
        // The signal is emitted directly in place of using the pane's own command; the view must
        // answer it with all the lines shown.
        emit view.pane()->copyAllRequested();
        QCOMPARE(QApplication::clipboard()->text(), hidden);
    }
};

QTEST_MAIN(RawSourcesTest)
#include "tst_rawsources.moc"
