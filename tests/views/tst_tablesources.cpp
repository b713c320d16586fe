#include "sourcelabel.h"
#include "tableview.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

using Rows = QList<QStringList>;

namespace {

SourceLabels labels(const QStringList &names)
{
    SourceLabels result;
    for (int i = 0; i < names.size(); ++i)
        result.append({names.at(i), defaultSourceColour(i)});
    return result;
}

// What the table widget holds right now, without a turn of the event loop.
struct Shown
{
    QStringList headers;
    Rows cells;
    friend bool operator==(const Shown &, const Shown &) = default;
};

Shown shownNow(TableView &view)
{
    auto *table = view.findChild<QTableWidget *>();
    Shown result;
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem *item = table->horizontalHeaderItem(c);
        result.headers.append(item ? item->text() : QString());
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem *item = table->item(r, c);
            row.append(item ? item->text() : QString());
        }
        result.cells.append(row);
    }
    return result;
}

Shown shown(TableView &view)
{
    QCoreApplication::processEvents();
    return shownNow(view);
}

QComboBox *sourceCombo(TableView &view)
{
    return view.findChild<QComboBox *>(QStringLiteral("tableSourceCombo"));
}

QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Two links with tables of their own, their lines interleaved as they arrive.
void feedTwoLinks(TableView &view)
{
    view.appendLine("#time,temp", 0);
    view.appendLine("#a,b,c", 1);
    view.appendLine("1,20.5", 0);
    view.appendLine("x,y,z", 1);
    view.appendLine("7,8,9", 1);
    view.appendLine("2,20.6", 0);
    view.appendLine("3,20.7,extra", 0);
}

} // namespace

namespace QTest {
template<>
char *toString(const Shown &shown)
{
    QStringList rows{shown.headers.join(u'|')};
    for (const QStringList &row : shown.cells)
        rows.append(row.join(u'|'));
    return qstrdup(qPrintable(rows.join(QStringLiteral(" / "))));
}
} // namespace QTest

// The table with the lines of several links: each link's own table, one shown at a time, chosen
// in the "Link:" box.
class tst_TableSources : public QObject
{
    Q_OBJECT

private slots:
    void followsTheChosenLink();
    void switchingShowsTheOtherTableAtOnce();
    void delimiterAndLimitApplyToEveryLink();
    void oneNamedSourceLooksAsBefore();
    void sourceThatLosesItsNameLosesItsRows();
    void clearEmptiesEveryLink();
};

void tst_TableSources::followsTheChosenLink()
{
    TableView view;
    view.show();
    view.setSources(labels({"", "app", "dev"}));
    QComboBox *combo = sourceCombo(view);
    QVERIFY(combo);
    QVERIFY(combo->isVisible());
    QCOMPARE(comboItems(combo), (QStringList{"app", "dev"}));
    // The first named source is followed.
    QCOMPARE(view.shownSource(), 1);
    auto *label = combo->parentWidget()->findChild<QLabel *>();
    QCOMPARE(label->text(), QString("Link:"));

    view.appendLine("#n,v", 1);
    view.appendLine("1,a", 1);
    view.appendLine("p;q", 2);
    view.appendLine("2,b", 1);
    QCOMPARE(shown(view), (Shown{{"n", "v"}, {{"1", "a"}, {"2", "b"}}}));
    QCOMPARE(view.columnNames(), (QStringList{"n", "v"}));
    QCOMPARE(view.toCsv(), QString("n,v\r\n1,a\r\n2,b\r\n"));
}

void tst_TableSources::switchingShowsTheOtherTableAtOnce()
{
    TableView view;
    view.show();
    view.setSources(labels({"app", "dev"}));
    feedTwoLinks(view);
    QCOMPARE(shown(view), (Shown{{"time", "temp"}, {{"1", "20.5"}, {"2", "20.6"}}}));

    // The user picks the second link: its own header and rows, with no pass in between.
    QComboBox *combo = sourceCombo(view);
    combo->setCurrentIndex(1);
    QCOMPARE(view.shownSource(), 1);
    QCOMPARE(shownNow(view), (Shown{{"a", "b", "c"}, {{"x", "y", "z"}, {"7", "8", "9"}}}));
    QCOMPARE(view.columnNames(), (QStringList{"a", "b", "c"}));
    QCOMPARE(view.storedRows(), (Rows{{"x", "y", "z"}, {"7", "8", "9"}}));

    // Lines keep going to their own tables while the other is shown.
    view.appendLine("1,2,3", 1);
    view.appendLine("4,20.8", 0);
    QCOMPARE(shown(view).cells, (Rows{{"x", "y", "z"}, {"7", "8", "9"}, {"1", "2", "3"}}));
    view.showSource(0);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(shownNow(view),
             (Shown{{"time", "temp"}, {{"1", "20.5"}, {"2", "20.6"}, {"4", "20.8"}}}));
    QCOMPARE(view.toCsv(), QString("time,temp\r\n1,20.5\r\n2,20.6\r\n4,20.8\r\n"));
}

// The delimiter and the row limit are the view's: a change reaches the tables not shown too.
void tst_TableSources::delimiterAndLimitApplyToEveryLink()
{
    TableView view;
    view.show();
    view.setSources(labels({"app", "dev"}));
    for (int i = 1; i <= 30; ++i)
        view.appendLine(QString("d%1;%1,x").arg(i), 1);
    view.appendLine("a,b", 0);

    auto *limit = view.findChild<QLineEdit *>();
    limit->selectAll();
    QTest::keyClicks(limit, "10");
    QTest::keyClick(limit, Qt::Key_Return);
    view.findChild<QComboBox *>()->setCurrentIndex(1); // semicolon

    // Rebuilt as the shown table is: the old fields joined with the new delimiter and split again.
    view.showSource(1);
    const Rows rows = view.storedRows();
    QCOMPARE(rows.size(), 10);
    QCOMPARE(rows.first(), (QStringList{"d21", "21", "x"}));
    QCOMPARE(rows.last(), (QStringList{"d30", "30", "x"}));
    QCOMPARE(view.columnNames(), (QStringList{"Col 1", "Col 2", "Col 3"}));
    QCOMPARE(shownNow(view).cells.size(), 10);

    // More rows than the limit while not shown: the oldest leave.
    view.showSource(0);
    for (int i = 31; i <= 45; ++i)
        view.appendLine(QString("d%1;%1;y").arg(i), 1);
    view.showSource(1);
    QCOMPARE(view.storedRows().size(), 10);
    QCOMPARE(view.storedRows().first(), (QStringList{"d36", "36", "y"}));
}

// With one named source there is no box, no room taken for it and no table of its own: every
// line goes to the one table as it always did.
void tst_TableSources::oneNamedSourceLooksAsBefore()
{
    TableView plain;
    TableView labelled;
    for (TableView *view : {&plain, &labelled}) {
        view->resize(700, 300);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    labelled.setSources(labels({"app", "dev"}));
    labelled.setSources(labels({"app"}));
    QVERIFY(!sourceCombo(labelled)->isVisible());
    QCoreApplication::processEvents();
    const auto delimiterLabel = [](TableView &view) {
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("Delimiter:"))
                return label;
        }
        return static_cast<QLabel *>(nullptr);
    };
    QCOMPARE(delimiterLabel(labelled)->geometry(), delimiterLabel(plain)->geometry());

    for (TableView *view : {&plain, &labelled}) {
        view->appendLine("#k,v", 0);
        view->appendLine("1,2", 0);
        view->appendLine("3,4", 1);
    }
    QCOMPARE(shown(labelled), shown(plain));
    QCOMPARE(labelled.storedRows(), (Rows{{"1", "2"}, {"3", "4"}}));
}

void tst_TableSources::sourceThatLosesItsNameLosesItsRows()
{
    TableView view;
    view.show();
    view.setSources(labels({"app", "dev", "hw"}));
    view.appendLine("a0,1", 0);
    view.appendLine("b1,1", 1);
    view.appendLine("c2,1", 2);
    view.showSource(1);

    // The shown link goes: the first named one is shown in its place.
    view.setSources(labels({"app", "", "hw"}));
    QCOMPARE(view.shownSource(), 0);
    QCOMPARE(comboItems(sourceCombo(view)), (QStringList{"app", "hw"}));
    QCOMPARE(sourceCombo(view)->currentText(), QString("app"));
    QCOMPARE(shownNow(view).cells, (Rows{{"a0", "1"}}));

    view.setSources(labels({"app", "dev", "hw"}));
    view.showSource(1);
    QCOMPARE(view.storedRows(), Rows{});
    view.showSource(2);
    QCOMPARE(view.storedRows(), (Rows{{"c2", "1"}}));

    // Down to one link: its table, without the box.
    view.setSources(labels({"", "", "hw"}));
    QVERIFY(!sourceCombo(view)->isVisible());
    QCOMPARE(view.shownSource(), 2);
    view.appendLine("d2,1", 2);
    QCOMPARE(shown(view).cells, (Rows{{"c2", "1"}, {"d2", "1"}}));
}

void tst_TableSources::clearEmptiesEveryLink()
{
    TableView view;
    view.show();
    view.setSources(labels({"app", "dev"}));
    feedTwoLinks(view);
    view.clear();
    QCOMPARE(shown(view), Shown{});
    view.showSource(1);
    QCOMPARE(shownNow(view), Shown{});
    QVERIFY(view.columnNames().isEmpty());
    // The next line decides the columns afresh.
    view.appendLine("p,q,r", 1);
    QCOMPARE(shown(view), (Shown{{"Col 1", "Col 2", "Col 3"}, {{"p", "q", "r"}}}));
}

QTEST_MAIN(tst_TableSources)
#include "tst_tablesources.moc"
