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
// and a time-stamped history of its values ("Verlauf").
class TagPanel : public QGroupBox
{
    Q_OBJECT

public:
    TagPanel(const QString &tag, QWidget *parent);

    QString tagName() const { return tag; }
    int historyCount() const { return historyLines; }

    static constexpr int historyLimit = 5000;

    using QGroupBox::update;

public slots:
    void update(const QString &value);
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
    void flushHistory();
    void offerPlot(const QPoint &pos);

    QString tag;
    QTabWidget *tabs = nullptr;
    QTableWidget *currentTable = nullptr;
    QLabel *rawLabel = nullptr;
    QPlainTextEdit *history = nullptr;
    int historyLines = 0;
    QMap<QString, RowSpan> rowIndex;
    // New history lines reach the document, and the history follows its newest line, once per
    // pass of the event loop: one append of many lines costs a fraction of many appends.
    QStringList pendingHistory;
    QTimer *historyTimer = nullptr;
};
