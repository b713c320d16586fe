#pragma once

#include <QObject>
#include <QString>

class QWidget;
class RawView;
class TableView;
class TagWidget;

// The File menu's exports of what the views hold: the table as CSV, the raw output as text with
// its stamps, one tag's history as CSV; each through a save dialog that starts in the exports'
// folder. A file written whole is reported by done().
class ViewExports : public QObject
{
    Q_OBJECT

public:
    ViewExports(QWidget *owner, RawView *raw, const TableView *table, const TagWidget *tags);

public slots:
    void exportTable();
    void exportRawOutput();
    // The history of the source's panel of the tag; a named source is named in the file's name.
    void exportTagHistory(const QString &tag, int source = 0);

signals:
    // A file was written: the message that says so.
    void done(bool success, const QString &message);

private:
    void
    save(const QString &title, const QString &fileName, const QString &filter, const QString &text);

    QWidget *window;
    RawView *rawView;
    const TableView *tableView;
    const TagWidget *tagWidget;
};
