#pragma once

#include <QGroupBox>
#include <QMap>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTimer;

// One tag in the tag monitor: the latest value of every key the tag has carried ("Aktuell")
// and a time-stamped history of its values ("Verlauf"). Values handed in wait for the next pass
// of the event loop, which applies them together.
class TagPanel : public QGroupBox
{
    Q_OBJECT

public:
    TagPanel(const QString &tag, QWidget *parent);

    QString tagName() const { return tag; }
    int historyCount() const { return historyLines; }
    // The history as CSV with the columns time, key, value: one row per key=value pair of a
    // value, one row with an empty key for a value without pairs.
    QString historyCsv();

    static constexpr int historyLimit = 5000;
    // Bounds of one pass; what is left waits for the next one.
    static constexpr qsizetype maxValuesPerPass = 2000;
    static constexpr qsizetype maxCharsPerPass = 128 * 1024;

    using QGroupBox::update;

signals:
    // The user asked to save the history (historyCsv) to a file.
    void exportRequested();

public slots:
    void update(const QString &value);
    // A value with the time stamp it was given ("hh:mm:ss.zzz"), as a replayed session log
    // shows its own.
    void updateAt(const QString &value, const QString &stamp);
    void copyToClipboard();
    void clearHistory();

signals:
    // The user asked to plot one value of this tag (a key, or "key[i]" within a list).
    void plotRequested(const QString &tag, const QString &field);

private:
    struct RowSpan
    {
        int start = 0;
        int count = 0;
    };

    void setKeyRows(const QString &key, const QList<QStringView> &pieces);
    void applyPending();
    void applyAllPending();
    void offerPlot(const QPoint &pos);

    QString tag;
    QTabWidget *tabs = nullptr;
    QTableWidget *currentTable = nullptr;
    QLabel *rawLabel = nullptr;
    QPlainTextEdit *history = nullptr;
    int historyLines = 0;
    QMap<QString, RowSpan> rowIndex;
    // Values not yet applied, oldest first, from pendingHead on. A pass appends them to the
    // history at once and gives each key of the table only the last of its values.
    QStringList pending;
    // The stamp each pending value was given; empty for the stamp of its pass.
    QStringList pendingStamps;
    qsizetype pendingHead = 0;
    QTimer *passTimer = nullptr;
};
