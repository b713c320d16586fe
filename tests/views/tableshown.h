#pragma once

#include "tableview.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTableWidget>

// What a person sees in a table view: the header texts and the cells its table widget holds.
struct TableShown
{
    QStringList headers;
    QList<QStringList> cells;
    friend bool operator==(const TableShown &, const TableShown &) = default;
};

// What the table widget holds right now, without a turn of the event loop.
inline TableShown tableShownNow(TableView &view)
{
    auto *table = view.findChild<QTableWidget *>();
    TableShown result;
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

// The same once the event loop has had its turn.
inline TableShown tableShown(TableView &view)
{
    QCoreApplication::processEvents();
    return tableShownNow(view);
}
