#pragma once

#include <QSet>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The "Raw output" tab: every received line with the time it was shown, tag lines in cyan,
// with search, auto-scroll, a line counter, copy and clear.
class RawView : public QWidget
{
    Q_OBJECT

public:
    explicit RawView(QWidget *parent = nullptr);

    int lineCount() const { return lineCounter; }
    bool autoScrollEnabled() const { return autoScroll; }

    // The pane's text, or only its selection when there is one, time stamps included.
    QString exportText() const;

public slots:
    void appendLine(const QString &line, const QSet<QString> &suppressedTags = {});
    // A line with the time stamp it was given ("hh:mm:ss.zzz"; none shown when empty), as a
    // replayed session log shows its own.
    void appendLineAt(const QString &line,
                      const QString &stamp,
                      const QSet<QString> &suppressedTags = {});
    void clear();
    void onSearch(const QString &text);
    void onScrollValueChanged(int value);
    void onAutoScrollToggled(bool enabled);
    void copyToClipboard();
    void findNext();
    void findPrevious();

private:
    bool findText(const QString &text, bool backward);
    void showSearchResult(bool found);
    void scrollToBottom();

    bool autoScroll = true;
    int lineCounter = 0;
    QPlainTextEdit *output = nullptr;
    QLineEdit *searchEdit = nullptr;
    QPushButton *prevButton = nullptr;
    QPushButton *nextButton = nullptr;
    QCheckBox *autoScrollCheck = nullptr;
    QLabel *counterLabel = nullptr;
    QPushButton *copyButton = nullptr;
    QPushButton *clearButton = nullptr;
    // Scrolling to the bottom is done once per pass of the event loop, not once per line.
    QTimer *scrollTimer = nullptr;
};
