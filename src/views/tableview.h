#pragma once

#include <QList>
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
// column names from an optional "#" header line, a row limit and auto-scroll.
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

public slots:
    void appendLine(const QString &line);
    void clear();
    void onDelimiterChanged(int index);
    void onMaxRowsChanged();
    void rebuildTable();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool addRow(const QString &line);
    void scheduleSync();
    void syncTable();

    QTableWidget *table = nullptr;
    QComboBox *delimiterBox = nullptr;
    QLineEdit *rowLimitField = nullptr;
    QPushButton *clearButton = nullptr;
    QCheckBox *autoScrollBox = nullptr;
    QStringList columns;
    QList<QStringList> rows;
    int maxRows = 500;
    char delimiterChar = ',';
    bool autoScroll = true;
    bool columnsFixed = false;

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
