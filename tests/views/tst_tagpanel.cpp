/*
 * Drives a TagPanel from outside, through update(), clicks and the clipboard, and reads the
 * outcome back from its child widgets, found by type or object name. Values handed in reach those
 * widgets when the event loop runs, so the helpers in the unnamed namespace turn the loop before
 * they hand out a widget, and a pass happens wherever a test calls one of them. Expected tables
 * are written out as Rows, except in the random test, which builds them with Model. Tests about
 * scrolling, height and clicks show a real window and poll with a timeout, because layouts settle
 * over several passes.
 */
#include "tagpanel.h"
#include "testwait.h"
#include "wrappedlabel.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

using Rows = QList<QStringList>;

namespace {

// The panel's widgets as shown, once the event loop has had its turn.
QTableWidget *tableOf(TagPanel &panel)
{
    // Values still waiting are applied here, so the call has an effect on the panel and its place
    // in a test matters.
    QCoreApplication::processEvents();
    // The object name is a contract with the panel: findChild returns nullptr for an unknown name,
    // and the callers use the result unchecked.
    return panel.findChild<QTableWidget *>(QStringLiteral("currentTable"));
}

QLabel *rawLabelOf(TagPanel &panel)
{
    QCoreApplication::processEvents();
    return panel.findChild<QLabel *>(QStringLiteral("rawLabel"));
}

// The history as shown, once the event loop has applied every value handed in.
QPlainTextEdit *historyOf(TagPanel &panel)
{
    // Fetched before the wait, since the condition below reads its document again and again.
    auto *history = panel.findChild<QPlainTextEdit *>(QStringLiteral("history"));
    // An empty QTextDocument still has one block, so with a count of 0 the comparison below could
    // not come true and would run into the timeout.
    if (panel.historyCount() > 0) {
        if (!QTest::qWaitFor(
                    [&] { return history->document()->blockCount() == panel.historyCount(); },
                    testWaitMs))
            qWarning("the history did not take every value");
    }
    // Once the history is full, the block count matches before a new value is applied and the wait
    // ends at once; this pass then applies that value. With a count of 0 it is the only pass, and
    // lets a clear take effect.
    QCoreApplication::processEvents();
    return history;
}

// Reads the table through tableOf, so waiting values are applied first. Two columns are read per
// row, key and value.
Rows rowsOf(TagPanel &panel)
{
    QTableWidget *table = tableOf(panel);
    Rows rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *key = table->item(r, 0);
        const QTableWidgetItem *value = table->item(r, 1);
        rows.append({key ? key->text() : QStringLiteral("<none>"),
                     value ? value->text() : QStringLiteral("<none>")});
    }
    return rows;
}

// What the table should hold: every key once, in order of first arrival, with its latest
// pieces, the key written only on its first row.
struct Model
{
    // Holds the same keys as pieces, each once. It is needed because a QHash has no defined order.
    QStringList order;
    // The latest list for a key; an older list is replaced as a whole, not merged.
    QHash<QString, QStringList> pieces;

    void set(const QString &key, const QStringList &values)
    {
        // Must be asked before the insert below, which would make every key look known. A known
        // key keeps its first place.
        if (!pieces.contains(key))
            order.append(key);
        pieces.insert(key, values);
    }
    // Flattens the lists into table rows: after set("a", {1, 2}) and set("b", {3}) the result is
    // {a, 1}, {"", 2}, {b, 3}.
    Rows rows() const
    {
        Rows result;
        for (const QString &key : order) {
            // value() returns a temporary; binding it to a const reference keeps it alive for the
            // loop body.
            const QStringList &values = pieces.value(key);
            for (int i = 0; i < values.size(); ++i)
                result.append({i == 0 ? key : QString(), values.at(i)});
        }
        return result;
    }
};

// Matches a line's prefix such as "[12:34:56.789]  ": 14 characters with the brackets, then two
// spaces, 16 in all. It is already a regular expression, so it is joined to other patterns
// unescaped.
const QString stamp = QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  ");

// The pattern has to cover the text from end to end; text left over before or after it counts as
// no match.
bool matchesWhole(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

} // namespace

// QTest runs the private slots one by one. A slot ending in _data fills a table, and the slot of
// the same name without that ending then runs once per row and takes its columns with QFETCH. The
// tests build their own panels, so what they share is the application and its clipboard.
class tst_TagPanel : public QObject
{
    Q_OBJECT

private slots:
    // The raw label remembers its heights for a few widths; a new text or font is measured
    // afresh, and each width keeps its own height.
    void rawLabelHeightFollowsTextWidthAndFont()
    {
        WrappedLabel label;
        label.setText(QStringLiteral("short"));
        const int oneRow = label.heightForWidth(200);
        // The same width asked twice in a row has to give the same answer, whether measured or
        // remembered.
        QCOMPARE(label.heightForWidth(200), oneRow);
        // 200 characters, far more than one row at this width; a height remembered for "short"
        // would fail the next check.
        label.setText(QStringLiteral("word ").repeated(40));
        const int rows = label.heightForWidth(200);
        QVERIFY(rows > oneRow);
        const int narrow = label.heightForWidth(100);
        QVERIFY(narrow > rows);
        // Asked again after another width was measured in between: an answer kept without regard
        // to its width would show up here as the narrow height.
        QCOMPARE(label.heightForWidth(200), rows);
        QCOMPARE(label.heightForWidth(100), narrow);
        QFont larger = label.font();
        // Relies on a default font sized in points, as pointSize() is -1 for a font sized in
        // pixels.
        larger.setPointSize(larger.pointSize() * 3);
        label.setFont(larger);
        QVERIFY(label.heightForWidth(200) > rows);
    }

    void startsEmpty();
    void values_data();
    void values();
    void valueCellsAreGreen();
    void spansFollowListsUnderRandomValues_data();
    void spansFollowListsUnderRandomValues();
    void historyLinesAreStampedAndLiteral();
    void historyKeepsNewest5000_data();
    void historyKeepsNewest5000();
    void historyFollowsNewestLine();
    void clearHistoryKeepsTableAndLabel();
    void copy_data();
    void copy();
    void heightFollowsRows_data();
    void heightFollowsRows();
    void titleClickFolds();
    void boundsWhatOnePanelShows();
    void historyShowsLineStarts();
};

void tst_TagPanel::startsEmpty()
{
    TagPanel panel(QStringLiteral("WDG"), nullptr);
    QCOMPARE(panel.title(), QStringLiteral("▾ [WDG]"));
    auto *tabs = panel.findChild<QTabWidget *>();
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Aktuell"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Verlauf"));
    QCOMPARE(tabs->currentIndex(), 0);
    QTableWidget *table = tableOf(panel);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Key"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
    // This panel is not shown, so isVisible() would be false for its children in either case.
    // isHidden() tells whether the widget itself was hidden, which is what the panel switches.
    QVERIFY(!table->isHidden());
    QVERIFY(rawLabelOf(panel)->isHidden());
    QCOMPARE(panel.historyCount(), 0);
}

void tst_TagPanel::values_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<bool>("tableShown");
    QTest::addColumn<QString>("rawText");

    QTest::newRow("two pairs") << QStringList{"uptime=12 free=300"}
                               << Rows{{"uptime", "12"}, {"free", "300"}} << true << QString();
    // The second value names free first, yet uptime keeps the upper row, because a row's place is
    // settled by the key's first arrival.
    QTest::newRow("update in place keeps first order")
            << QStringList{"uptime=12 free=300", "free=280 uptime=13"}
            << Rows{{"uptime", "13"}, {"free", "280"}} << true << QString();
    QTest::newRow("list under one key")
            << QStringList{"Devs=trackdisk.device;input.device"}
            << Rows{{"Devs", "trackdisk.device"}, {"", "input.device"}} << true << QString();
    // Devs grows from two rows to three, so x moves from row 3 to row 4, counted from 0.
    QTest::newRow("growing list moves the keys below")
            << QStringList{"top=0 Devs=a;b x=1", "Devs=a;b;c"}
            << Rows{{"top", "0"}, {"Devs", "a"}, {"", "b"}, {"", "c"}, {"x", "1"}} << true
            << QString();
    // x moves from row 3 to 4 and then up to 2. The last value writes to it again, which goes
    // wrong if its row number was not moved along both times.
    QTest::newRow("shrinking list moves the keys below back up")
            << QStringList{"top=0 Devs=a;b x=1", "Devs=a;b;c", "Devs=x", "x=2"}
            << Rows{{"top", "0"}, {"Devs", "x"}, {"x", "2"}} << true << QString();
    // b grows from one row to four and pushes c from row 2 to row 5. c=9 must land there, while a,
    // above the list, stays in row 0.
    QTest::newRow("key below a grown list updates its own row")
            << QStringList{"a=1 b=2 c=3", "b=p;q;r;s", "c=9", "a=0"}
            << Rows{{"a", "0"}, {"b", "p"}, {"", "q"}, {"", "r"}, {"", "s"}, {"c", "9"}} << true
            << QString();
    // With no piece left after splitting, the value is shown whole instead of leaving the key
    // without a row.
    QTest::newRow("only semicolons")
            << QStringList{"a=;;;"} << Rows{{"a", ";;;"}} << true << QString();
    QTest::newRow("empty pieces dropped")
            << QStringList{"a=1;;2;"} << Rows{{"a", "1"}, {"", "2"}} << true << QString();
    // The two rows of a become one, holding the semicolons as text, and b moves up from row 2 to
    // row 1.
    QTest::newRow("list shrinks to semicolons")
            << QStringList{"a=1;2 b=3", "a=;;"} << Rows{{"a", ";;"}, {"b", "3"}} << true
            << QString();
    QTest::newRow("no pairs shows the raw text")
            << QStringList{"hello world"} << Rows{} << false << QStringLiteral("hello world");
    // Raw text in between hides the table but does not empty it, so k is still there. The label
    // keeps its old text while hidden.
    QTest::newRow("pairs after raw text show the table again")
            << QStringList{"k=1", "hello world", "x=1"} << Rows{{"k", "1"}, {"x", "1"}} << true
            << QStringLiteral("hello world");
    QTest::newRow("raw text keeps the table rows")
            << QStringList{"k=1", "booting"} << Rows{{"k", "1"}} << false
            << QStringLiteral("booting");
    // The pair ends at the space, and "world" has no equals sign, so it appears nowhere in the
    // table.
    QTest::newRow("value ends at a space")
            << QStringList{"name=hello world"} << Rows{{"name", "hello"}} << true << QString();
    // Within one value the last pair for a key wins, and the list 2;3 from the middle leaves no
    // continuation row behind.
    QTest::newRow("repeated key shows the last")
            << QStringList{"a=1 a=2;3 a=4"} << Rows{{"a", "4"}} << true << QString();
    // The first equals sign ends the key: "x==y" gives the key x and the value "=y".
    QTest::newRow("equals signs inside the value")
            << QStringList{"x==y k=v=w"} << Rows{{"x", "=y"}, {"k", "v=w"}} << true << QString();
    // The hyphen is no word character, so the key in "temp-c=5" is just c. No ASCII word character
    // stands before the equals sign in "ä=1", so that makes no pair.
    QTest::newRow("keys are ASCII word characters")
            << QStringList{"temp-c=5 ä=1 _id=7"} << Rows{{"c", "5"}, {"_id", "7"}} << true
            << QString();
    QTest::newRow("keys are case-sensitive")
            << QStringList{"A=1 a=2"} << Rows{{"A", "1"}, {"a", "2"}} << true << QString();
    QTest::newRow("text between pairs ignored")
            << QStringList{"state: run=1 (ok) err=0"} << Rows{{"run", "1"}, {"err", "0"}} << true
            << QString();
}

void tst_TagPanel::values()
{
    QFETCH(QStringList, values);
    QFETCH(Rows, rows);
    QFETCH(bool, tableShown);
    QFETCH(QString, rawText);

    TagPanel panel(QStringLiteral("T"), nullptr);
    // The loop does not turn between these calls, so one pass has to apply the whole sequence with
    // the same result as one value at a time.
    for (const QString &value : values)
        panel.update(value);
    QCOMPARE(rowsOf(panel), rows);
    QCOMPARE(!tableOf(panel)->isHidden(), tableShown);
    QCOMPARE(!rawLabelOf(panel)->isHidden(), !tableShown);
    QCOMPARE(rawLabelOf(panel)->text(), rawText);
    // The history counts values, not pairs, and raw text counts as well.
    QCOMPARE(panel.historyCount(), values.size());
}

void tst_TagPanel::valueCellsAreGreen()
{
    TagPanel panel(QStringLiteral("T"), nullptr);
    panel.update(QStringLiteral("a=1;2 b=3"));
    // The list grows from two pieces to three, so the check below meets reused cells, a new row
    // and a row that has moved.
    panel.update(QStringLiteral("a=4;5;6"));
    QTableWidget *table = tableOf(panel);
    for (int r = 0; r < table->rowCount(); ++r) {
        QCOMPARE(table->item(r, 1)->background().color(), QColor(0x2d, 0x5a, 0x2d));
        // Continuation rows have a key item too, with empty text; without one this line would
        // dereference a null pointer.
        QCOMPARE(table->item(r, 0)->background().style(), Qt::NoBrush);
    }
}

// The number sets how often the test looks at the table, and each look is a pass of the event
// loop.
void tst_TagPanel::spansFollowListsUnderRandomValues_data()
{
    QTest::addColumn<int>("valuesPerPass");
    QTest::newRow("a pass after every value") << 1;
    QTest::newRow("seven values a pass") << 7;
    QTest::newRow("all values in one pass") << 200;
}

// However many values one pass applies, the table ends as if each had been applied in turn.
void tst_TagPanel::spansFollowListsUnderRandomValues()
{
    QFETCH(int, valuesPerPass);
    // Fixed seeds give the same sequence on each run, so a failure can be repeated.
    for (quint32 seed = 1; seed <= 30; ++seed) {
        QRandomGenerator random(seed);
        TagPanel panel(QStringLiteral("T"), nullptr);
        Model model;
        // A fresh panel shows its empty table and not the raw label, which is the state after a
        // value with pairs.
        bool lastHadPairs = true;
        for (int step = 0; step < 200; ++step) {
            // The check comes before this step's update. With 7, the looks come at steps 6, 13 and
            // so on, the first after six values and the later ones after seven more. With 200, the
            // one look inside the loop is at step 199, after 199 values.
            if ((step + 1) % valuesPerPass == 0) {
                QCOMPARE(rowsOf(panel), model.rows());
                QCOMPARE(tableOf(panel)->isHidden(), !lastHadPairs);
                QCOMPARE(rawLabelOf(panel)->isHidden(), lastHadPairs);
            }
            // About one value in ten has no pairs. The model is left alone then, because raw text
            // hides the rows without changing them.
            if (random.bounded(10) == 0) {
                panel.update(QStringLiteral("no pairs here %1").arg(step));
                lastHadPairs = false;
                continue;
            }
            QStringList words;
            const int pairs = 1 + random.bounded(3);
            for (int p = 0; p < pairs; ++p) {
                // Six keys for up to three pairs means keys return often, even within one value;
                // the model is set in the same order, so the last one wins there too.
                const QString key = QStringLiteral("k%1").arg(random.bounded(6));
                QStringList values;
                const int count = 1 + random.bounded(4);
                for (int i = 0; i < count; ++i)
                    values.append(QStringLiteral("v%1_%2").arg(step).arg(i));
                // A doubled separator makes empty pieces, which the panel drops, so the model is
                // given the list without them.
                QString raw = values.join(random.bounded(3) == 0 ? QStringLiteral(";;")
                                                                 : QStringLiteral(";"));
                // A semicolon at the end makes one more empty piece, to be dropped as well.
                if (random.bounded(4) == 0)
                    raw += u';';
                words.append(key + u'=' + raw);
                // A word without an equals sign between the pairs must change nothing in the
                // table.
                if (random.bounded(4) == 0)
                    words.append(QStringLiteral("noise"));
                model.set(key, values);
            }
            panel.update(words.join(u' '));
            lastHadPairs = true;
        }
        // Applies and checks what came after the last look inside the loop, at the least the value
        // of step 199.
        QCOMPARE(rowsOf(panel), model.rows());
        QCOMPARE(tableOf(panel)->isHidden(), !lastHadPairs);
    }
}

void tst_TagPanel::historyLinesAreStampedAndLiteral()
{
    TagPanel panel(QStringLiteral("T"), nullptr);
    // The value holds place markers of QString::arg; they would be replaced if the line were put
    // together by calling arg() on text that already contains the value.
    panel.update(QStringLiteral("a=%1 b=%2"));
    panel.update(QStringLiteral("plain"));
    const QStringList lines = historyOf(panel)->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(matchesWhole(stamp + QStringLiteral("a=%1 b=%2"), lines.at(0)),
             qPrintable(lines.at(0)));
    QVERIFY2(matchesWhole(stamp + QStringLiteral("plain"), lines.at(1)), qPrintable(lines.at(1)));
}

void tst_TagPanel::historyKeepsNewest5000_data()
{
    QTest::addColumn<int>("passEvery");
    // 0 stands for no pass inside the loop, so the whole run is applied when the history is first
    // asked for.
    QTest::newRow("one pass for all values") << 0;
    QTest::newRow("a pass after every value") << 1;
    // Passes fall at 777, 1554 and so on up to 4662, leaving 339 values for the last one.
    QTest::newRow("a pass now and then") << 777;
}

void tst_TagPanel::historyKeepsNewest5000()
{
    QFETCH(int, passEvery);

    TagPanel panel(QStringLiteral("T"), nullptr);
    // One value more than the history keeps, so exactly n=1 has to go.
    for (int i = 1; i <= 5001; ++i) {
        panel.update(QStringLiteral("n=%1").arg(i));
        // The first operand also keeps a passEvery of 0 out of the modulo.
        if (passEvery && i % passEvery == 0)
            QCoreApplication::processEvents();
    }
    // Read before a closing pass: the count follows update() and the limit at once, even while the
    // widget is still behind.
    QCOMPARE(panel.historyCount(), 5000);
    QTextDocument *document = historyOf(panel)->document();
    QCOMPARE(document->blockCount(), 5000);
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral("  n=2")));
    QVERIFY(document->lastBlock().text().endsWith(QStringLiteral("  n=5001")));
    // The history is full now, so one line in means one line out: n=2 goes and the count stays.
    panel.update(QStringLiteral("n=5002"));
    QCOMPARE(panel.historyCount(), 5000);
    QCOMPARE(historyOf(panel)->document()->blockCount(), 5000);
    // Uses the document pointer taken before the update, so the panel has to edit its document in
    // place and not replace it.
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral("  n=3")));
    QVERIFY(document->lastBlock().text().endsWith(QStringLiteral("  n=5002")));
    QCOMPARE(rowsOf(panel), (Rows{{"n", "5002"}}));
}

void tst_TagPanel::historyFollowsNewestLine()
{
    TagPanel panel(QStringLiteral("T"), nullptr);
    panel.resize(330, 330);
    // The history is on the second tab; it has to be the current one to be laid out and given a
    // scroll range.
    panel.findChild<QTabWidget *>()->setCurrentIndex(1);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QScrollBar *bar = historyOf(panel)->verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        panel.update(QStringLiteral("n=%1").arg(i));
    // Waits for a range first, because with a maximum of 0 the comparison below would hold without
    // any scrolling.
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, testWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    // Moves the view away from the end; the next value has to bring it back down.
    bar->setValue(0);
    panel.update(QStringLiteral("n=last"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    QVERIFY(bar->value() > 0);
}

void tst_TagPanel::clearHistoryKeepsTableAndLabel()
{
    TagPanel panel(QStringLiteral("T"), nullptr);
    panel.update(QStringLiteral("a=1"));
    panel.update(QStringLiteral("waiting"));
    // No pass has run yet, so both values are still waiting. The clear must drop their history
    // lines and still let them reach the table and the label.
    panel.clearHistory();
    QCOMPARE(panel.historyCount(), 0);
    QVERIFY(historyOf(panel)->toPlainText().isEmpty());
    QCOMPARE(rowsOf(panel), (Rows{{"a", "1"}}));
    QCOMPARE(rawLabelOf(panel)->text(), QStringLiteral("waiting"));
    QVERIFY(!rawLabelOf(panel)->isHidden());

    panel.update(QStringLiteral("a=2"));
    QCOMPARE(panel.historyCount(), 1);
    // An empty document has one block as well, so the text check below is what proves that the
    // line arrived.
    QCOMPARE(historyOf(panel)->document()->blockCount(), 1);
    QVERIFY(historyOf(panel)->toPlainText().endsWith(QStringLiteral("  a=2")));
}

void tst_TagPanel::copy_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("clearFirst");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("pattern");

    // The header's brackets would otherwise be read as a character class.
    const auto exact = [](const QString &text) { return QRegularExpression::escape(text); };
    // The second piece is indented by six spaces, two for the margin and four for "a = ", which
    // puts it right under the first.
    QTest::newRow("table with a list")
            << QStringList{"a=1;2 b=3"} << false << 0 << exact("[T]\n  a = 1\n      2\n  b = 3");
    // What is copied is what the first tab shows: the last value had no pairs, so the text goes
    // out and the row a=1 does not.
    QTest::newRow("raw text") << QStringList{"a=1", "hello"} << false << 0 << exact("[T]\n  hello");
    QTest::newRow("nothing yet") << QStringList{} << false << 0 << exact("[T]");
    // The history's header is followed by a line break even with no lines, unlike the header of an
    // empty table above.
    QTest::newRow("empty history") << QStringList{"a=1"} << true << 1 << exact("[T]\n");
    QTest::newRow("history") << QStringList{"x=1", "hi"} << false << 1
                             << (exact("[T]\n") + stamp + "x=1\n" + stamp + "hi");
}

void tst_TagPanel::copy()
{
    QFETCH(QStringList, values);
    QFETCH(bool, clearFirst);
    QFETCH(int, tab);
    QFETCH(QString, pattern);

    TagPanel panel(QStringLiteral("T"), nullptr);
    for (const QString &value : values)
        panel.update(value);
    if (clearFirst)
        panel.clearHistory();
    // The current tab decides whether the table or the history is copied.
    panel.findChild<QTabWidget *>()->setCurrentIndex(tab);
    // Keeps text left by an earlier row from passing as this one's result.
    QApplication::clipboard()->clear();
    // Called without a pass since the updates, so the copy has to take in values that are still
    // waiting.
    panel.copyToClipboard();
    const QString text = QApplication::clipboard()->text();
    QVERIFY2(matchesWhole(pattern, text), qPrintable(text));
}

void tst_TagPanel::heightFollowsRows_data()
{
    QTest::addColumn<int>("keys");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("one key") << 1 << false;
    QTest::newRow("three keys") << 3 << false;
    QTest::newRow("as many as fit") << TagPanel::maxVisibleRows << false;
    QTest::newRow("more than fit") << TagPanel::maxVisibleRows + 12 << true;
}

// Every row in sight up to the limit, then the table scrolls; a panel of a few rows is small.
void tst_TagPanel::heightFollowsRows()
{
    QFETCH(int, keys);
    QFETCH(bool, scrolls);

    QWidget host;
    host.resize(330, 900);
    auto *layout = new QVBoxLayout(&host);
    auto *panel = new TagPanel(QStringLiteral("T"), &host);
    layout->addWidget(panel);
    // The stretch takes the spare height, so the panel can settle at its own size hint instead of
    // filling the host.
    layout->addStretch();
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QStringList pairs;
    // arg() replaces both markers, as they have the same number: 2 gives "k2=2".
    for (int k = 0; k < keys; ++k)
        pairs.append(QStringLiteral("k%1=%1").arg(k));
    panel->update(pairs.join(u' '));
    QTableWidget *table = tableOf(*panel);
    QCOMPARE(table->rowCount(), keys);
    // Index of the lowest row that must be in sight without scrolling: 2 for three keys,
    // maxVisibleRows - 1 once there are more than fit.
    const int lastShown = std::min(keys, TagPanel::maxVisibleRows) - 1;
    // The whole cell has to lie inside the viewport; a row cut off at the lower edge fails.
    QTRY_VERIFY_WITH_TIMEOUT(
            table->viewport()->rect().contains(table->visualItemRect(table->item(lastShown, 1))),
            testWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(panel->height(), panel->sizeHint().height(), testWaitMs);
    QCOMPARE(table->verticalScrollBar()->maximum() > 0, scrolls);
    if (keys <= 3)
        QVERIFY2(panel->height() < 170, qPrintable(QString::number(panel->height())));
    if (scrolls) {
        // No taller than with the rows that fit.
        TagPanel fit(QStringLiteral("F"), &host);
        // The comparison panel is a child of the host but in no layout, so just its size hint is
        // used. It goes out of scope before the host and takes itself off the host's children.
        QStringList some = pairs.mid(0, TagPanel::maxVisibleRows);
        fit.update(some.join(u' '));
        QCOMPARE(tableOf(fit)->rowCount(), TagPanel::maxVisibleRows);
        // A change of height reaches the panel through its nested layouts over a few passes.
        QTRY_COMPARE_WITH_TIMEOUT(panel->sizeHint().height(), fit.sizeHint().height(), testWaitMs);
    }
}

void tst_TagPanel::titleClickFolds()
{
    QWidget host;
    host.resize(330, 600);
    auto *layout = new QVBoxLayout(&host);
    auto *panel = new TagPanel(QStringLiteral("T"), &host);
    layout->addWidget(panel);
    layout->addStretch();
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    panel->update(QStringLiteral("a=1 b=2"));
    QTableWidget *table = tableOf(*panel);
    QTRY_VERIFY_WITH_TIMEOUT(table->isVisible(), testWaitMs);
    // Kept for the end of the test. The later update changes a value but no row count, so
    // unfolding has to bring back this same height.
    const int unfolded = panel->height();
    QSignalSpy folds(panel, &TagPanel::collapsedChanged);

    // A click below the title folds nothing.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(20, panel->height() - 3));
    QVERIFY(!panel->isCollapsed());
    QCOMPARE(folds.size(), 0);

    // Five pixels from the top lies in the title line, which acts as the fold button.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(20, 5));
    QVERIFY(panel->isCollapsed());
    QCOMPARE(panel->title(), QStringLiteral("▸ [T]"));
    QCOMPARE(folds.size(), 1);
    // The signal carries the new state, true for folded.
    QCOMPARE(folds.first().first().toBool(), true);
    QVERIFY(!table->isVisible());
    // The fold state changes with the click, but the height follows when the layout has run, hence
    // the wait.
    QTRY_VERIFY_WITH_TIMEOUT(panel->height() < 40, testWaitMs);
    QVERIFY(panel->height() < unfolded);
    // Folded, it still takes its values.
    panel->update(QStringLiteral("a=3"));
    QCOMPARE(rowsOf(*panel), (Rows{{"a", "3"}, {"b", "2"}}));

    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(20, 5));
    QVERIFY(!panel->isCollapsed());
    QCOMPARE(folds.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(table->isVisible(), testWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(panel->height(), unfolded, testWaitMs);
}

// A line of 10^5 pairs, a list of a thousand pieces: the panel shows a bounded part of them.
void tst_TagPanel::boundsWhatOnePanelShows()
{
    TagPanel panel(QStringLiteral("T"), nullptr);
    QStringList pairs;
    for (int k = 0; k < 100000; ++k)
        pairs.append(QStringLiteral("k%1=%1").arg(k));
    // Kept whole, because the history check further down compares its first maxHistoryChars
    // characters.
    const QString wide = pairs.join(u' ');
    panel.update(wide);
    QTableWidget *table = tableOf(panel);
    QCOMPARE(table->rowCount(), TagPanel::maxKeys);
    // The keys that came first are the ones kept; the limit does not push out old keys for new
    // ones.
    QCOMPARE(table->item(TagPanel::maxKeys - 1, 0)->text(),
             QStringLiteral("k%1").arg(TagPanel::maxKeys - 1));
    auto *leftOut = panel.findChild<QLabel *>(QStringLiteral("keysLeftOutLabel"));
    QVERIFY(!leftOut->isHidden());

    QStringList pieces;
    for (int i = 0; i < 1000; ++i)
        pieces.append(QString::number(i));
    // k0 already has a row, so its list is taken although the key limit is reached.
    panel.update(QStringLiteral("k0=") + pieces.join(u';'));
    const Rows rows = rowsOf(panel);
    // The single row of k0 becomes maxPieces rows and the other maxKeys - 1 keys keep one each, so
    // the key limit counts keys and not rows.
    QCOMPARE(table->rowCount(), TagPanel::maxKeys - 1 + TagPanel::maxPieces);
    QCOMPARE(rows.at(0), (QStringList{"k0", "0"}));
    QCOMPARE(rows.at(TagPanel::maxPieces - 1),
             (QStringList{"", QString::number(TagPanel::maxPieces - 1)}));
    // The row right below the cut list belongs to the next key, so no rows were set aside for the
    // pieces left out.
    QCOMPARE(rows.at(TagPanel::maxPieces), (QStringList{"k1", "1"}));

    const QStringList lines = historyOf(panel)->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 2);
    const QString head = wide.left(TagPanel::maxHistoryChars) + u'…';
    QVERIFY(matchesWhole(stamp + QRegularExpression::escape(head), lines.at(0)));
    QVERIFY(lines.at(1).endsWith(u'…'));
    // 16 for the stamp and its two spaces, then the kept characters, then one for the ellipsis.
    // The value is 3892 characters long, so the check needs maxHistoryChars to be below that.
    QCOMPARE(lines.at(1).size(), 16 + TagPanel::maxHistoryChars + 1);

    // Keys already shown still change when the rest is left out.
    panel.update(QStringLiteral("k1=one knew=1"));
    QCOMPARE(rowsOf(panel).at(TagPanel::maxPieces), (QStringList{"k1", "one"}));
    QVERIFY(!tableOf(panel)->findItems(QStringLiteral("knew"), Qt::MatchExactly).size());
}

// Each history line shows from its start, a long one wrapped in full: the view never scrolls
// sideways to the end of the newest line.
void tst_TagPanel::historyShowsLineStarts()
{
    TagPanel panel(QStringLiteral("T"), nullptr);
    panel.resize(330, 330);
    panel.findChild<QTabWidget *>()->setCurrentIndex(1);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // 35 characters six times over, 210 in all: too wide for one line of this window, and it must
    // stay within maxHistoryChars, as the end of the line is checked below.
    const QString longValue = QStringLiteral("uptime=123456 free=30412 state=run ").repeated(6);
    for (int i = 0; i < 30; ++i)
        panel.update(longValue + QString::number(i));
    QPlainTextEdit *history = historyOf(panel);
    QTRY_VERIFY_WITH_TIMEOUT(history->verticalScrollBar()->maximum() > 0, testWaitMs);
    // Gives the view one more turn to finish scrolling before positions are read.
    QCoreApplication::processEvents();
    const QTextBlock last = history->document()->lastBlock();
    QVERIFY(last.text().endsWith(QStringLiteral("run 29")));
    QVERIFY(last.layout()->lineCount() > 1);
    // A cursor made from a block stands at its first character, and cursorRect answers in viewport
    // coordinates, so it can be compared with the viewport's rectangle.
    const QRect start = history->cursorRect(QTextCursor(last));
    QVERIFY2(history->viewport()->rect().contains(start.topLeft()),
             qPrintable(QStringLiteral("%1,%2").arg(start.x()).arg(start.y())));
    QCOMPARE(history->horizontalScrollBar()->value(), 0);
}

// Supplies main() with a QApplication. The class is declared in a source file, so its moc output
// has to be included below it.
QTEST_MAIN(tst_TagPanel)
#include "tst_tagpanel.moc"
