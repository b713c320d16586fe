#include "tableview.h"

#include "csv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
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
    toolRow->addWidget(new QLabel(tr("Delimiter:"), this));

    delimiterBox = new QComboBox(this);
    delimiterBox->addItem(tr("Comma  ,"), int(','));
    delimiterBox->addItem(tr("Semicolon ;"), int(';'));
    delimiterBox->addItem(tr("Tab     \\t"), int('\t'));
    delimiterBox->addItem(tr("Pipe    |"), int('|'));
    delimiterBox->addItem(tr("Space"), int(' '));
    delimiterBox->setCurrentIndex(0);
    connect(delimiterBox, &QComboBox::currentIndexChanged, this, &TableView::onDelimiterChanged);
    toolRow->addWidget(delimiterBox);

    toolRow->addSpacing(12);
    toolRow->addWidget(new QLabel(tr("Max rows:"), this));

    rowLimitField = new QLineEdit(QStringLiteral("500"), this);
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
    syncTimer->setInterval(0);
    connect(syncTimer, &QTimer::timeout, this, &TableView::syncTable);
}

void TableView::appendLine(const QString &line)
{
    if (line.isEmpty())
        return;
    if (!columnsFixed && line.startsWith(u'#')) {
        QStringList names = line.mid(1).split(QChar::fromLatin1(delimiterChar), Qt::KeepEmptyParts);
        for (QString &name : names)
            name = name.trimmed();
        columns = names;
        table->setColumnCount(int(columns.size()));
        table->setHorizontalHeaderLabels(columns);
        columnsFixed = true;
        return;
    }
    if (addRow(line) && autoScroll)
        scrollPending = true;
}

bool TableView::addRow(const QString &line)
{
    QStringList fields = line.split(QChar::fromLatin1(delimiterChar), Qt::KeepEmptyParts);
    if (!columnsFixed) {
        columns.clear();
        for (qsizetype i = 1; i <= fields.size(); ++i)
            columns.append(tr("Col %1").arg(i));
        table->setColumnCount(int(columns.size()));
        table->setHorizontalHeaderLabels(columns);
        columnsFixed = true;
    }
    if (fields.size() != columns.size())
        return false;

    rows.append(std::move(fields));
    ++unshownRows;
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

void TableView::scheduleSync()
{
    if (!syncTimer->isActive())
        syncTimer->start();
}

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
    if (scrollPending)
        scheduleSync();
}

void TableView::clear()
{
    syncTimer->stop();
    unshownRows = 0;
    staleTableRows = 0;
    scrollPending = false;
    rows.clear();
    columns.clear();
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
}

void TableView::onMaxRowsChanged()
{
    bool ok = false;
    // The validator accepts what its locale reads as a number (group separators included),
    // so the text is read back through the same locale.
    int limit = rowLimitField->validator()->locale().toInt(rowLimitField->text(), &ok);
    if (!ok)
        limit = rowLimitField->text().toInt(&ok, 10);
    if (!ok)
        return;
    maxRows = limit;
    while (rows.size() > maxRows)
        rows.removeFirst();
    rebuildTable();
}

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
    syncTable();
}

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
