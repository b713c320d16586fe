#pragma once

#include "sourcelabel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

// The "Table view" tab: every received line read as a row of delimiter-separated fields, with
// column names from an optional "#" header line, a row limit and auto-scroll. While more than one
// source is named, each keeps a table of its own (its header, columns and rows) and a "Link:" box
// chooses the one shown; what the accessors answer is the shown one's.
class TableView : public QWidget
{
    Q_OBJECT

public:
    explicit TableView(QWidget *parent = nullptr);

    QStringList columnNames() const { return columns; }
    // The fields of every row kept, oldest first, exactly as split.
    QList<QStringList> storedRows() const { return rows; }
    int rowLimit() const { return maxRows; }
    QChar delimiter() const { return QChar::fromLatin1(delimiterChar); }
    // The column names and the rows shown, as CSV.
    QString toCsv() const;
    // The source whose rows are shown.
    int shownSource() const { return shown; }

public slots:
    // While the sources are named, a line of another source than the one shown is kept for its
    // own table; otherwise every line goes to the table shown.
    void appendLine(const QString &line, int source = 0);
    // Forgets the rows of every source.
    void clear();
    void onDelimiterChanged(int index);
    void onMaxRowsChanged();
    void rebuildTable();
    // The names and colours of the sources: while more than one is named the "Link:" box lists
    // them. A source that loses its name loses its rows.
    void setSources(const SourceLabels &labels);
    // Shows the source's table (one of the named sources).
    void showSource(int source);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The table of a source not shown.
    struct SourceRows
    {
        QStringList columns;
        QList<QStringList> rows;
        bool columnsFixed = false;
    };

    bool addRow(const QString &line);
    // The column names of a "#" header line, and those of a first row of count fields.
    QStringList headerNames(const QString &line) const;
    QStringList numberedNames(qsizetype count) const;
    void keepLine(SourceRows &kept, const QString &line) const;
    void keepRow(SourceRows &kept, const QString &line) const;
    void switchTo(int source);
    void scheduleSync();
    void syncTable();

    QTableWidget *table = nullptr;
    QComboBox *delimiterBox = nullptr;
    QLineEdit *rowLimitField = nullptr;
    QPushButton *clearButton = nullptr;
    QCheckBox *autoScrollBox = nullptr;
    // The "Link:" label and box, shown while the sources are named.
    QWidget *sourceRow = nullptr;
    QComboBox *sourceBox = nullptr;
    QStringList columns;
    QList<QStringList> rows;
    int maxRows = 500;
    char delimiterChar = ',';
    bool autoScroll = true;
    bool columnsFixed = false;
    // The members above hold the shown source's table; the others wait here.
    int shown = 0;
    bool naming = false;
    QMap<int, SourceRows> others;

    // The table widget follows the stored rows once per pass of the event loop: a row inserted
    // into a large QTableWidget costs work proportional to the table, so rows are inserted,
    // dropped and scrolled to in batches. unshownRows counts the newest stored rows not yet in
    // the table, staleTableRows the oldest table rows whose stored row has already gone.
    QTimer *syncTimer = nullptr;
    qsizetype unshownRows = 0;
    qsizetype staleTableRows = 0;
    // A hidden table is scrolled to its end when it is shown: scrolling lays out its rows and
    // its header, work that a hidden tab would do for every pass.
    bool scrollPending = false;
};
