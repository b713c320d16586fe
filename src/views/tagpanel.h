#pragma once

#include <QGroupBox>
#include <QMap>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QMouseEvent;
class QTimer;

// One tag in the tag monitor: the latest value of every key the tag has carried ("Aktuell")
// and a time-stamped history of its values ("Verlauf"). Values handed in wait for the next pass
// of the event loop, which applies them together. The panel is as tall as its rows need, up to
// maxVisibleRows, and a click on its title folds it to the title line.
class TagPanel : public QGroupBox
{
    Q_OBJECT

public:
    // The source is the link (or replayed log) whose values the panel shows.
    TagPanel(const QString &tag, QWidget *parent, int fromSource = 0);

    QString tagName() const { return tag; }
    int source() const { return sourceIndex; }
    // The source's name in the title ("[TAG] · name"), while the monitor names its sources;
    // empty for the title of the tag alone.
    QString sourceName() const { return shownSource; }
    void setSourceName(const QString &name);
    int historyCount() const { return historyLines; }
    // Values handed in and not yet applied.
    qsizetype waitingCount() const { return pending.size() - pendingHead; }
    // The history as CSV with the columns time, key, value: one row per key=value pair of a
    // value, one row with an empty key for a value without pairs.
    QString historyCsv();

    static constexpr int historyLimit = 5000;
    // Bounds of one pass; what is left waits for the next one.
    static constexpr qsizetype maxValuesPerPass = 2000;
    static constexpr qsizetype maxCharsPerPass = 128 * 1024;
    // What one panel shows of whatever a target sends: keys beyond maxKeys are left out of the
    // table, a list shows its first maxPieces pieces, and a history line keeps the first
    // maxHistoryChars characters of its value.
    static constexpr int maxKeys = 100;
    static constexpr int maxPieces = 16;
    static constexpr qsizetype maxHistoryChars = 1000;
    // The table grows with its rows from minVisibleRows to maxVisibleRows, then scrolls.
    static constexpr int minVisibleRows = 2;
    static constexpr int maxVisibleRows = 8;

    bool isCollapsed() const { return collapsed; }
    void setCollapsed(bool fold);

    using QGroupBox::update;

signals:
    // The user asked to save the history (historyCsv) to a file.
    void exportRequested();
    // The user folded or unfolded the panel with a click on its title.
    void collapsedChanged(bool collapsed);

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
    // The last value handed in is applied now.
    void caughtUp();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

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
    void fitTableHeight();
    void updateTitle();
    // "[TAG]", or "[TAG] · name" while the source is named.
    QString heading() const;
    static QString historyLine(const QString &value, const QString &stamp);

    QString tag;
    int sourceIndex = 0;
    QString shownSource;
    bool collapsed = false;
    QWidget *body = nullptr;
    QTabWidget *tabs = nullptr;
    QTableWidget *currentTable = nullptr;
    QLabel *rawLabel = nullptr;
    // Tells that the table leaves keys out (maxKeys).
    QLabel *keysLeftOutLabel = nullptr;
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
