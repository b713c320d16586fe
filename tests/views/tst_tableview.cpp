/*
 * Checks how TableView turns received lines into columns and rows, and how it scrolls. Most cases
 * are short scripts that run() plays into the view through its own controls, after which the shown
 * headers and cells are compared with fixed expectations. Model repeats the same rules in plain
 * lists, and a random test feeds both sides the same operations and compares them after each step.
 * The view keeps untrimmed fields and shows trimmed ones, so stored rows and shown cells are
 * checked separately.
 */
#include "tableshown.h"
#include "tableview.h"
#include "testwait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

using Rows = QList<QStringList>;

namespace {

using Shown = TableShown;

Shown shown(TableView &view)
{
    return tableShown(view);
}

// Types the limit as a user would: selecting first makes the new text replace the old, and Return
// commits it. The field's validator stays in play, so a value it refuses leaves the limit as it
// was.
void setLimit(TableView &view, const QString &text)
{
    auto *field = view.findChild<QLineEdit *>();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Runs a script of operations: ">text" receives a line, "D<i>" picks delimiter item i,
// "M<n>" types a row limit, "R<n>" receives the rows "r<i>,<i>" for i = 1..n, "C" clears.
void run(TableView &view, const QStringList &script)
{
    for (const QString &op : script) {
        // Everything after the first character is the argument, so ">#h" receives "#h" and ">"
        // alone receives an empty line. An operation must have at least its letter.
        const QString arg = op.mid(1);
        switch (op.at(0).unicode()) {
        case u'>':
            view.appendLine(arg);
            break;
        case u'D':
            view.findChild<QComboBox *>()->setCurrentIndex(arg.toInt());
            break;
        case u'M':
            setLimit(view, arg);
            break;
        case u'R':
            // Numbering restarts at 1 with each "R", so "R30" followed by "R5" brings r1 to r5 a
            // second time.
            for (int i = 1; i <= arg.toInt(); ++i)
                view.appendLine(QStringLiteral("r%1,%1").arg(i));
            break;
        case u'C':
            view.clear();
            break;
        }
    }
}

// The rows that "R" produces, both ends included: numbered(2, 11) is ten rows.
Rows numbered(int from, int to)
{
    Rows rows;
    for (int i = from; i <= to; ++i)
        rows.append({QStringLiteral("r%1").arg(i), QString::number(i)});
    return rows;
}

// An independent account of what the table holds: rows as field lists, a delimiter change
// splits every kept field once more at the new delimiter.
struct Model
{
    // The delimiter and the limit start at the view's own defaults. The random test never sets
    // them up front, so other values here would make the two sides differ from the first lines on.
    QChar delimiter = u',';
    int limit = 500;
    // True once the columns are decided. While it is false, the next non-empty line decides them,
    // and only then can a "#" line be a header.
    bool fixed = false;
    QStringList names;
    // What is displayed, kept apart from names, which gives the expected width. The two part when
    // the delimiter changes with no rows stored: names is emptied while the old headers stay on
    // show.
    QStringList headers;
    // Fields as received, spaces included; cells() trims copies for display.
    Rows rows;

    // An empty line is ignored before anything is decided. Header parts are trimmed here, row
    // fields are not.
    void line(const QString &text)
    {
        if (text.isEmpty())
            return;
        if (!fixed && text.startsWith(u'#')) {
            names.clear();
            // "#  a , ,b" gives "a", "" and "b": an empty name still counts as a column.
            for (const QString &part : text.mid(1).split(delimiter))
                names.append(part.trimmed());
            headers = names;
            fixed = true;
            return;
        }
        add(text.split(delimiter));
    }
    // Used for new lines and for rows split again by setDelimiter(), so the first row after a
    // rebuild decides the width just as a first line does.
    void add(const QStringList &fields)
    {
        if (!fixed) {
            names.clear();
            for (int i = 1; i <= fields.size(); ++i)
                names.append(QStringLiteral("Col %1").arg(i));
            headers = names;
            fixed = true;
        }
        // A row of another width is dropped without a trace, so changing the delimiter back does
        // not return it.
        if (fields.size() != names.size())
            return;
        rows.append(fields);
        // One row is added at a time and setLimit() trims at once, so there is never more than one
        // row too many.
        if (rows.size() > limit)
            rows.removeFirst();
    }
    // Works on the stored fields, not on the original lines: "a;b,c" is kept as "a;b" and "c", and
    // a change to the semicolon makes it "a", "b", "c". The headers are left alone until add()
    // replaces them.
    void setDelimiter(QChar d)
    {
        // Choosing the same delimiter again must change nothing; going on would replace header
        // names with "Col 1", "Col 2".
        if (d == delimiter)
            return;
        delimiter = d;
        fixed = false;
        names.clear();
        // rows has to be empty before the loop, because add() appends to it.
        const Rows old = std::exchange(rows, {});
        for (const QStringList &row : old) {
            QStringList fields;
            // A field without the new delimiter comes back from split() as itself, so it stays one
            // field.
            for (const QString &field : row)
                fields += field.split(d);
            add(fields);
        }
    }
    void setLimit(int n)
    {
        limit = n;
        // Drops from the front: with 300 rows and n = 10, mid(290) leaves r291 to r300. Columns
        // are not touched.
        if (rows.size() > n)
            rows = rows.mid(rows.size() - n);
    }
    // The delimiter and the limit outlive a clear; the next line decides the columns again.
    void clear()
    {
        rows.clear();
        names.clear();
        headers.clear();
        fixed = false;
    }
    Rows cells() const
    {
        Rows result;
        for (const QStringList &row : rows) {
            QStringList trimmed;
            for (const QString &field : row)
                trimmed.append(field.trimmed());
            result.append(trimmed);
        }
        return result;
    }
};

} // namespace

// Tests the table as fed by appendLine() without a source: what lines and settings do to its
// content, whether it follows new rows, and how the row limit is read.
class tst_TableView : public QObject
{
    Q_OBJECT

private slots:
    void startsEmptyWithDelimiterChoices();
    void script_data();
    void script();
    void cellsAreCentredAndStoredUntrimmed();
    void matchesModelUnderRandomScripts();
    void autoScrollFollowsOnlyWhenTicked();
    void hiddenTableShowsItsEndWhenShown();
    void rowLimitWithGroupSeparator();
};

void tst_TableView::startsEmptyWithDelimiterChoices()
{
    TableView view(nullptr);
    auto *box = view.findChild<QComboBox *>();
    const QStringList texts{QStringLiteral("Comma  ,"),
                            QStringLiteral("Semicolon ;"),
                            QStringLiteral("Tab     \\t"),
                            QStringLiteral("Pipe    |"),
                            QStringLiteral("Space")};
    // Each item's data is the character code of its delimiter, in the order of the texts above.
    const QList<int> codes{44, 59, 9, 124, 32};
    QCOMPARE(box->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(box->itemText(i), texts.at(i));
        QCOMPARE(box->itemData(i).toInt(), codes.at(i));
    }
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(view.rowLimit(), 500);
    QCOMPARE(view.findChild<QLineEdit *>()->text(), QStringLiteral("500"));
    QVERIFY(view.findChild<QCheckBox *>()->isChecked());
    const Shown s = shown(view);
    QVERIFY(s.headers.isEmpty());
    QVERIFY(s.cells.isEmpty());
}

void tst_TableView::script_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<Rows>("cells");

    // ">2,20.6" has two fields for three columns and is dropped; "#a,b,c" comes after the header
    // and has three, so it is kept as data.
    QTest::newRow("header, row, short row, later # line is a row")
            << QStringList{">#time,temp,volt", ">1,20.5,3.3", ">2,20.6", ">#a,b,c"}
            << QStringList{"time", "temp", "volt"} << Rows{{"1", "20.5", "3.3"}, {"#a", "b", "c"}};
    QTest::newRow("first line without delimiter fixes one column")
            << QStringList{">boot ok", ">next", ">a,b", ">third"} << QStringList{"Col 1"}
            << Rows{{"boot ok"}, {"next"}, {"third"}};
    QTest::newRow("empty field and trimmed cells")
            << QStringList{">1,2,3", ">1,,3", ">7 , 8 ,9", ">,,"}
            << QStringList{"Col 1", "Col 2", "Col 3"}
            << Rows{{"1", "2", "3"}, {"1", "", "3"}, {"7", "8", "9"}, {"", "", ""}};
    QTest::newRow("header parts trimmed, empty ones kept")
            << QStringList{">#  a , ,b", ">1,2,3"} << QStringList{"a", "", "b"}
            << Rows{{"1", "2", "3"}};
    QTest::newRow("empty line decides nothing")
            << QStringList{">", ">#h", ">x"} << QStringList{"h"} << Rows{{"x"}};
    QTest::newRow("delimiter change splits kept fields again")
            << QStringList{">a;b,c", "D1"} << QStringList{"Col 1", "Col 2", "Col 3"}
            << Rows{{"a", "b", "c"}};
    QTest::newRow("delimiter change replaces header names")
            << QStringList{">#x,y", ">1,2", ">3,4", "D1"} << QStringList{"Col 1", "Col 2"}
            << Rows{{"1", "2"}, {"3", "4"}};
    // Under the comma, "c;d,e" is two fields and fits. The semicolon turns it into three while
    // "a,b" has already fixed two, so it goes, and D0 cannot bring it back.
    QTest::newRow("rows of another width are dropped for good")
            << QStringList{">a,b", ">c;d,e", "D1", "D0"} << QStringList{"Col 1", "Col 2"}
            << Rows{{"a", "b"}};
    // "x;y,z" becomes three fields and sets the width; "p,q" stays at two and is dropped.
    QTest::newRow("first rebuilt row decides the width")
            << QStringList{">x;y,z", ">p,q", ">u;v,w", "D1"}
            << QStringList{"Col 1", "Col 2", "Col 3"} << Rows{{"x", "y", "z"}, {"u", "v", "w"}};
    QTest::newRow("delimiter change without rows keeps the old headers")
            << QStringList{">#p,q", "D1"} << QStringList{"p", "q"} << Rows{};
    QTest::newRow("after delimiter change without rows the next line decides")
            << QStringList{">#p,q", "D1", ">1;2;3"} << QStringList{"Col 1", "Col 2", "Col 3"}
            << Rows{{"1", "2", "3"}};
    QTest::newRow("after delimiter change without rows a # line is a header")
            << QStringList{">#p,q", "D1", ">#u;v", ">1;2"} << QStringList{"u", "v"}
            << Rows{{"1", "2"}};
    // Unlike the case before, a stored row survives the change and fixes the columns, so the "#"
    // line no longer counts as a header.
    QTest::newRow("after a rebuild a # line is a row")
            << QStringList{">1,2", "D1", ">#3;4"} << QStringList{"Col 1", "Col 2"}
            << Rows{{"1", "2"}, {"#3", "4"}};
    QTest::newRow("tab delimiter") << QStringList{"D2", ">a\tb", ">a,b"}
                                   << QStringList{"Col 1", "Col 2"} << Rows{{"a", "b"}};
    QTest::newRow("space delimiter keeps empty fields")
            << QStringList{"D4", ">1 2  3"} << QStringList{"Col 1", "Col 2", "Col 3", "Col 4"}
            << Rows{{"1", "2", "", "3"}};
    QTest::newRow("pipe delimiter")
            << QStringList{"D3", ">x|y", ">x,y|z"} << QStringList{"Col 1", "Col 2"}
            << Rows{{"x", "y"}, {"x,y", "z"}};
    QTest::newRow("clear empties everything")
            << QStringList{">#a,b", ">1,2", "C"} << QStringList{} << Rows{};
    QTest::newRow("after clear the next line decides the columns")
            << QStringList{">#a,b", ">1,2", "C", ">x"} << QStringList{"Col 1"} << Rows{{"x"}};
    QTest::newRow("clear keeps the delimiter") << QStringList{"D1", ">a,b", "C", ">c;d"}
                                               << QStringList{"Col 1", "Col 2"} << Rows{{"c", "d"}};
    QTest::newRow("limit 10: the eleventh row pushes out the first")
            << QStringList{"M10", "R11"} << QStringList{"Col 1", "Col 2"} << numbered(2, 11);
    QTest::newRow("lowering the limit keeps the newest rows")
            << QStringList{"R300", "M10"} << QStringList{"Col 1", "Col 2"} << numbered(291, 300);
    // M10 leaves r21 to r30; raising the limit to 20 restores nothing, and R5 adds five rows for
    // fifteen in all.
    QTest::newRow("raising the limit again keeps what is left")
            << QStringList{"R30", "M10", "M20", "R5"} << QStringList{"Col 1", "Col 2"}
            << (numbered(21, 30) + numbered(1, 5));
    // The limit stays at its default, so all 20 rows remain, not 5 or 10.
    QTest::newRow("a limit below 10 is not taken")
            << QStringList{"M5", "R20"} << QStringList{"Col 1", "Col 2"} << numbered(1, 20);
    QTest::newRow("default limit is 500")
            << QStringList{"R503"} << QStringList{"Col 1", "Col 2"} << numbered(4, 503);
    QTest::newRow("limit change keeps header names")
            << QStringList{">#a,b", ">1,2", ">3,4", "M10"} << QStringList{"a", "b"}
            << Rows{{"1", "2"}, {"3", "4"}};
}

void tst_TableView::script()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, headers);
    QFETCH(Rows, cells);

    TableView view(nullptr);
    run(view, script);
    const Shown s = shown(view);
    QCOMPARE(s.headers, headers);
    QCOMPARE(s.cells, cells);
    // The stored rows must match the shown ones in number, so a dropped row cannot linger in the
    // store unseen.
    QCOMPARE(view.storedRows().size(), cells.size());
}

void tst_TableView::cellsAreCentredAndStoredUntrimmed()
{
    TableView view(nullptr);
    view.appendLine(QStringLiteral(" 7 , 8 ,9"));
    QCOMPARE(view.storedRows(), (Rows{{" 7 ", " 8 ", "9"}}));
    // The result is not used; the call is there to bring the widget up to date before its items
    // are read.
    shown(view);
    auto *table = view.findChild<QTableWidget *>();
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("7"));
    QCOMPARE(Qt::Alignment(table->item(0, 1)->textAlignment()), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// Plays 400 random steps for each of 40 seeds into a view and a Model. The seeds are fixed, so a
// failure repeats.
void tst_TableView::matchesModelUnderRandomScripts()
{
    // Must follow the order of the items in the delimiter box, since one index picks from both.
    const QList<QChar> delimiters{u',', u';', u'\t', u'|', u' '};
    // "1;2", "x|y" and "3,4" hold delimiters of their own, so a later change splits stored fields;
    // the empty piece and "#" reach the edge cases.
    const QStringList pieces{"a", "b", " c ", "1;2", "x|y", "", "#", "3,4"};
    const QList<int> limits{10, 12, 500};
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator random(seed);
        TableView view(nullptr);
        Model model;
        auto *box = view.findChild<QComboBox *>();
        for (int step = 0; step < 400; ++step) {
            // Out of 100 rolls, about 80 receive a line, 8 change the delimiter, 6 the limit, 2
            // clear and 4 compare the widget.
            const int roll = random.bounded(100);
            if (roll < 80) {
                QString text = random.bounded(8) == 0 ? QStringLiteral("#") : QString();
                const int count = 1 + random.bounded(4);
                const QChar joiner = random.bounded(4) == 0 ? u';' : u',';
                for (int i = 0; i < count; ++i)
                    text += (i ? QString(joiner) : QString()) + pieces.at(random.bounded(8));
                view.appendLine(text);
                model.line(text);
            } else if (roll < 88) {
                // Three times in four the choice is between comma and semicolon, the two joiners
                // used above, so that rows of several fields are common.
                const int index = random.bounded(4) == 0 ? random.bounded(5) : random.bounded(2);
                box->setCurrentIndex(index);
                model.setDelimiter(delimiters.at(index));
            } else if (roll < 94) {
                // Limits of 10 and 12 make old rows leave often; 500 is out of reach, as 400 steps
                // add at most 400 rows.
                const int limit = limits.at(random.bounded(3));
                setLimit(view, QString::number(limit));
                model.setLimit(limit);
            } else if (roll < 96) {
                view.clear();
                model.clear();
            } else {
                // The widget is read on few steps, so several operations pile up before it must be
                // right. The stored rows are compared after each step.
                const Shown s = shown(view);
                QCOMPARE(s.headers, model.headers);
                QCOMPARE(s.cells, model.cells());
            }
            QCOMPARE(view.storedRows(), model.rows);
        }
        const Shown s = shown(view);
        QCOMPARE(s.headers, model.headers);
        QCOMPARE(s.cells, model.cells());
    }
}

void tst_TableView::autoScrollFollowsOnlyWhenTicked()
{
    TableView view(nullptr);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *table = view.findChild<QTableWidget *>();
    QScrollBar *bar = table->verticalScrollBar();

    run(view, {"R100"});
    // Waiting for a scroll range first matters: with an empty range, value and maximum are both 0
    // and the next check would pass at once.
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, testWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);

    view.findChild<QCheckBox *>()->setChecked(false);
    // Set after the box is unticked, and away from the end, so that any following would move it.
    bar->setValue(3);
    run(view, {"R50"});
    shown(view);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a late
    // scroll time to show itself.
    QTest::qWait(20);
    QCOMPARE(table->rowCount(), 150);
    QCOMPARE(bar->value(), 3);

    view.findChild<QCheckBox *>()->setChecked(true);
    // One further row is enough to bring the view back to the end.
    run(view, {">last,1"});
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    QVERIFY(bar->value() > 3);
}

// Rows that arrive while the tab is hidden are in view at the end when the tab is shown again,
// also after a second hidden stretch, and not when auto-scroll is off.
void tst_TableView::hiddenTableShowsItsEndWhenShown()
{
    TableView view(nullptr);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *table = view.findChild<QTableWidget *>();
    QScrollBar *bar = table->verticalScrollBar();
    run(view, {"R5"});
    shown(view);

    // The second round starts with the table already scrolled to its end, so following has to work
    // again and not just once.
    for (const int rows : {100, 40}) {
        view.hide();
        run(view, {QStringLiteral("R%1").arg(rows)});
        // Read while the view is still hidden, so the rows are processed before show() and not
        // after it.
        shown(view);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    }

    view.findChild<QCheckBox *>()->setChecked(false);
    bar->setValue(3);
    view.hide();
    run(view, {"R50"});
    shown(view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(20);
    // 5 + 100 + 40 + 50 rows: they arrive even though the view does not follow them.
    QCOMPARE(table->rowCount(), 195);
    QCOMPARE(bar->value(), 3);
}

void tst_TableView::rowLimitWithGroupSeparator()
{
    // The validator reads numbers in the user's locale; in English "1,000" is a thousand.
    const QLocale previous;
    // The validator takes the default locale when it is built, so the default is changed only
    // around the constructor and restored at once for the tests that follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TableView view(nullptr);
    QLocale::setDefault(previous);
    auto *field = view.findChild<QLineEdit *>();
    QString text = QStringLiteral("1,000");
    int pos = 0;
    // validate() may alter its arguments, hence the local text and position. Where the separator
    // is refused, the rest of the test would have nothing to show.
    if (field->validator()->validate(text, pos) != QValidator::Acceptable)
        QSKIP("this Qt does not accept group separators in the row limit");

    run(view, {"M1,000", "R1200"});
    QCOMPARE(view.rowLimit(), 1000);
    // Of 1200 rows the newest 1000 stay, r201 to r1200; a limit read as 1 or left at 500 would
    // give other rows.
    QCOMPARE(shown(view).cells, numbered(201, 1200));
}

QTEST_MAIN(tst_TableView)
#include "tst_tableview.moc"
