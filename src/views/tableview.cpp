/*
 * Splits each received line at the delimiter, keeps the fields as rows in memory and lets a table
 * widget follow them from a zero-interval timer. A line enters at appendLine, which sets it aside
 * for a source not shown or hands it to addRow; addRow changes the stored rows and the two
 * counters and starts the timer, and syncTable later brings the widget level with them. Between
 * passes the widget's row count, less staleTableRows, plus unshownRows, equals the number of
 * stored rows. Code that replaces or trims the rows in bulk therefore has to stop the timer and
 * reset the counters before the next sync, as switchTo, rebuildTable and clear do.
 */
#include "tableview.h"

#include "csv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

TableView::TableView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *toolRow = new QHBoxLayout;
    layout->addLayout(toolRow, 0);

    // Hidden, it takes no room and no spacing in the row.
    sourceRow = new QWidget(this);
    auto *sourceLayout = new QHBoxLayout(sourceRow);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->addWidget(new QLabel(tr("Link:"), sourceRow));
    sourceBox = new QComboBox(sourceRow);
    sourceBox->setObjectName(QStringLiteral("tableSourceCombo"));
    sourceBox->setToolTip(tr("The link whose rows the table shows"));
    connect(sourceBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        showSource(sourceBox->itemData(index).toInt());
    });
    sourceLayout->addWidget(sourceBox);
    sourceLayout->addSpacing(12);
    sourceRow->hide();
    toolRow->addWidget(sourceRow);

    toolRow->addWidget(new QLabel(tr("Delimiter:"), this));

    delimiterBox = new QComboBox(this);
    // The item data is the character's code, which onDelimiterChanged casts back to char, so the
    // translated labels carry no meaning for the parsing.
    delimiterBox->addItem(tr("Comma  ,"), int(','));
    delimiterBox->addItem(tr("Semicolon ;"), int(';'));
    delimiterBox->addItem(tr("Tab     \\t"), int('\t'));
    delimiterBox->addItem(tr("Pipe    |"), int('|'));
    delimiterBox->addItem(tr("Space"), int(' '));
    delimiterBox->setCurrentIndex(0);
    // Connected only once the items are in: adding the first item to an empty box already changes
    // its index, and onDelimiterChanged would then reach rebuildTable while table is still null.
    connect(delimiterBox, &QComboBox::currentIndexChanged, this, &TableView::onDelimiterChanged);
    toolRow->addWidget(delimiterBox);

    toolRow->addSpacing(12);
    toolRow->addWidget(new QLabel(tr("Max rows:"), this));

    rowLimitField = new QLineEdit(QStringLiteral("500"), this);
    // With a validator set, the field emits editingFinished only for acceptable input, so a typed
    // 5 does not reach onMaxRowsChanged through this connection.
    rowLimitField->setValidator(new QIntValidator(10, 100000, rowLimitField));
    rowLimitField->setMaximumWidth(70);
    connect(rowLimitField, &QLineEdit::editingFinished, this, &TableView::onMaxRowsChanged);
    toolRow->addWidget(rowLimitField);

    autoScrollBox = new QCheckBox(tr("Auto-scroll"), this);
    autoScrollBox->setChecked(true);
    connect(autoScrollBox, &QCheckBox::toggled, this, [this](bool on) { autoScroll = on; });
    toolRow->addWidget(autoScrollBox);

    toolRow->addStretch();
    clearButton = new QPushButton(tr("Clear"), this);
    connect(clearButton, &QPushButton::clicked, this, &TableView::clear);
    toolRow->addWidget(clearButton);

    table = new QTableWidget(this);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setDefaultSectionSize(22);
    layout->addWidget(table, 1);

    syncTimer = new QTimer(this);
    syncTimer->setSingleShot(true);
    // An interval of 0 fires on return to the event loop, so all lines appended in one go share a
    // single syncTable.
    syncTimer->setInterval(0);
    connect(syncTimer, &QTimer::timeout, this, &TableView::syncTable);
}

// A "#" line counts as a header only until the columns are fixed, by an earlier header or a first
// row. After that it is split like any other line and kept if its field count fits.
void TableView::appendLine(const QString &line, int source)
{
    if (line.isEmpty())
        return;
    if (naming && source != shown) {
        keepLine(others[source], line);
        return;
    }
    if (!columnsFixed && line.startsWith(u'#')) {
        columns = headerNames(line);
        table->setColumnCount(int(columns.size()));
        table->setHorizontalHeaderLabels(columns);
        columnsFixed = true;
        return;
    }
    if (addRow(line) && autoScroll)
        scrollPending = true;
}

// Returns whether the row was kept. The first row fixes the column count, and rows of another
// count are dropped: after "1,2,3", the line "4,5" is refused, while "4,,6" passes because empty
// parts are kept.
bool TableView::addRow(const QString &line)
{
    QStringList fields = line.split(QChar::fromLatin1(delimiterChar), Qt::KeepEmptyParts);
    if (!columnsFixed) {
        columns = numberedNames(fields.size());
        table->setColumnCount(int(columns.size()));
        table->setHorizontalHeaderLabels(columns);
        columnsFixed = true;
    }
    if (fields.size() != columns.size())
        return false;

    rows.append(std::move(fields));
    ++unshownRows;
    // With a limit of 500 and 500 rows already in the table, one more row makes unshownRows 1 and
    // rows 501, so the oldest table row becomes stale. If 501 rows arrive before any sync, both
    // numbers are 501 and the row that leaves was never in the table, so it is only taken off the
    // waiting count.
    if (rows.size() > maxRows) {
        // The row that leaves is either already in the table or one of the rows still waiting.
        if (unshownRows == rows.size())
            --unshownRows;
        else
            ++staleTableRows;
        rows.removeFirst();
    }
    scheduleSync();
    return true;
}

QStringList TableView::headerNames(const QString &line) const
{
    // The "#" is cut off and each name trimmed: "# time, temp" gives "time" and "temp" with the
    // comma as delimiter.
    QStringList names = line.mid(1).split(QChar::fromLatin1(delimiterChar), Qt::KeepEmptyParts);
    for (QString &name : names)
        name = name.trimmed();
    return names;
}

QStringList TableView::numberedNames(qsizetype count) const
{
    QStringList names;
    for (qsizetype i = 1; i <= count; ++i)
        names.append(tr("Col %1").arg(i));
    return names;
}

// The way appendLine and addRow take a line, for a table not shown.
void TableView::keepLine(SourceRows &kept, const QString &line) const
{
    if (!kept.columnsFixed && line.startsWith(u'#')) {
        kept.columns = headerNames(line);
        kept.columnsFixed = true;
        return;
    }
    keepRow(kept, line);
}

// Needs none of addRow's counters, since switchTo treats every row it takes over as not yet in the
// table. One row is added per call, so removing one is enough to stay within maxRows.
void TableView::keepRow(SourceRows &kept, const QString &line) const
{
    QStringList fields = line.split(QChar::fromLatin1(delimiterChar), Qt::KeepEmptyParts);
    if (!kept.columnsFixed) {
        kept.columns = numberedNames(fields.size());
        kept.columnsFixed = true;
    }
    if (fields.size() != kept.columns.size())
        return;
    kept.rows.append(std::move(fields));
    if (kept.rows.size() > maxRows)
        kept.rows.removeFirst();
}

// A source's number is its index in labels. The order of the steps matters: switchTo first moves
// the table of a source that lost its name into others, and only then are the entries without a
// name removed, that one included. With no named source at all the shown table stays and others is
// emptied.
void TableView::setSources(const SourceLabels &labels)
{
    QList<int> named;
    for (int i = 0; i < labels.size(); ++i) {
        if (!labels.at(i).name.isEmpty())
            named.append(i);
    }
    naming = namesSources(labels);

    // Emptying and refilling the box changes its index, and each change would call showSource; the
    // index -1 of an empty box would even read as source 0.
    const QSignalBlocker blocker(sourceBox);
    sourceBox->clear();
    if (naming) {
        for (int source : std::as_const(named)) {
            QPixmap swatch(12, 12);
            swatch.fill(QColor::fromRgb(labels.at(source).colour));
            // The source number goes along as item data because unnamed sources are skipped: with
            // names at 0 and 2, the box's index 1 stands for source 2.
            sourceBox->addItem(QIcon(swatch), labels.at(source).name, source);
        }
    }
    sourceRow->setVisible(naming);
    // The source shown stays while it has a name; otherwise the first named one takes its place.
    if (!named.isEmpty() && !named.contains(shown))
        switchTo(named.first());
    // Rows of a source without a name are of no link the box offers.
    others.removeIf([&named](const auto &entry) { return !named.contains(entry.key()); });
    if (naming)
        sourceBox->setCurrentIndex(sourceBox->findData(shown));
}

void TableView::showSource(int source)
{
    if (naming && source != shown)
        switchTo(source);
    // A call from elsewhere than the box leaves the box on the old entry, so it is moved here,
    // with its signals blocked to keep it from calling back.
    const int index = sourceBox->findData(shown);
    if (index >= 0 && sourceBox->currentIndex() != index) {
        const QSignalBlocker blocker(sourceBox);
        sourceBox->setCurrentIndex(index);
    }
}

// Keeps the shown table among the others and shows the source's, whole, at once.
void TableView::switchTo(int source)
{
    SourceRows &left = others[shown];
    left.columns = std::exchange(columns, {});
    left.rows = std::exchange(rows, {});
    left.columnsFixed = std::exchange(columnsFixed, false);
    // A source that has no entry yet yields an empty table, whose columns its next line will fix.
    SourceRows taken = others.take(source);
    shown = source;
    columns = std::move(taken.columns);
    rows = std::move(taken.rows);
    columnsFixed = taken.columnsFixed;

    syncTimer->stop();
    staleTableRows = 0;
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(int(columns.size()));
    if (!columns.isEmpty())
        table->setHorizontalHeaderLabels(columns);
    // The widget was just emptied, so every stored row counts as waiting and syncTable inserts
    // them all.
    unshownRows = rows.size();
    scrollPending = autoScroll && !rows.isEmpty();
    syncTable();
}

void TableView::scheduleSync()
{
    // Starting a running timer would begin its wait anew, so a pending pass is left alone.
    if (!syncTimer->isActive())
        syncTimer->start();
}

// Stale rows leave from the top before new ones are added at the end. With 500 table rows, 3 stale
// and 3 waiting, 497 remain, and stored rows 497 to 499 fill table rows 497 to 499.
void TableView::syncTable()
{
    syncTimer->stop();
    if (staleTableRows > 0)
        table->model()->removeRows(0, int(staleTableRows));
    if (unshownRows > 0) {
        const int first = table->rowCount();
        table->setRowCount(first + int(unshownRows));
        const qsizetype firstStored = rows.size() - unshownRows;
        for (qsizetype r = 0; r < unshownRows; ++r) {
            const QStringList &fields = rows.at(firstStored + r);
            for (qsizetype c = 0; c < fields.size(); ++c) {
                // Trimmed for display only; the stored fields keep their blanks. The table owns
                // the item once it is set.
                auto *item = new QTableWidgetItem(fields.at(c).trimmed());
                item->setTextAlignment(Qt::AlignCenter);
                table->setItem(first + int(r), int(c), item);
            }
        }
    }
    unshownRows = 0;
    staleTableRows = 0;
    if (scrollPending && table->isVisible()) {
        scrollPending = false;
        table->scrollToBottom();
    }
}

void TableView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // syncTable leaves scrollPending set while the table is hidden; the pass scheduled here finds
    // it visible and scrolls.
    if (scrollPending)
        scheduleSync();
}

void TableView::clear()
{
    others.clear();
    syncTimer->stop();
    unshownRows = 0;
    staleTableRows = 0;
    scrollPending = false;
    rows.clear();
    columns.clear();
    // Lets the next line be a header again. The delimiter, the row limit and the source shown are
    // kept.
    columnsFixed = false;
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(0);
}

void TableView::onDelimiterChanged(int index)
{
    delimiterChar = char(delimiterBox->itemData(index).toInt());
    columnsFixed = false;
    columns.clear();
    rebuildTable();
    const QString joiner(QChar::fromLatin1(delimiterChar));
    for (SourceRows &kept : others) {
        kept.columnsFixed = false;
        kept.columns.clear();
        // The rows are moved out first because keepRow appends to the very list that is being read
        // again.
        const QList<QStringList> taken = std::exchange(kept.rows, {});
        for (const QStringList &fields : taken)
            keepRow(kept, fields.join(joiner));
    }
}

void TableView::onMaxRowsChanged()
{
    bool ok = false;
    // The validator accepts what its locale reads as a number (group separators included),
    // so the text is read back through the same locale.
    int limit = rowLimitField->validator()->locale().toInt(rowLimitField->text(), &ok);
    // Falls back to plain decimal digits; if neither reading works, the old limit stays in force.
    if (!ok)
        limit = rowLimitField->text().toInt(&ok, 10);
    if (!ok)
        return;
    maxRows = limit;
    // These removals bypass the counters, so rebuildTable has to follow before any sync.
    while (rows.size() > maxRows)
        rows.removeFirst();
    for (SourceRows &kept : others) {
        if (kept.rows.size() > maxRows)
            kept.rows.remove(0, kept.rows.size() - maxRows);
    }
    rebuildTable();
}

// Leaves columnsFixed as the caller set it: a new row limit keeps the columns, while a new
// delimiter has the first row fix them again.
void TableView::rebuildTable()
{
    syncTimer->stop();
    unshownRows = 0;
    staleTableRows = 0;
    scrollPending = false;
    table->clearContents();
    table->setRowCount(0);
    if (!columns.isEmpty()) {
        table->setColumnCount(int(columns.size()));
        table->setHorizontalHeaderLabels(columns);
    }
    const QList<QStringList> taken = std::exchange(rows, {});
    const QString joiner(QChar::fromLatin1(delimiterChar));
    for (const QStringList &fields : taken)
        addRow(fields.join(joiner));
    // addRow has counted every row as waiting and started the timer; syncing at once stops it and
    // fills the table before returning.
    syncTable();
}

// Reads the stored rows rather than the widget, so rows still waiting for a sync are included.
// Without columns the result is empty.
QString TableView::toCsv() const
{
    if (columns.isEmpty())
        return QString();
    QString out = Csv::row(columns);
    for (const QStringList &fields : rows) {
        QStringList shown;
        shown.reserve(fields.size());
        for (const QString &field : fields)
            shown.append(field.trimmed());
        out += Csv::row(shown);
    }
    return out;
}
