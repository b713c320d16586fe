#pragma once

#include <QList>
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
// with search, auto-scroll, a line counter, copy and clear. Lines handed in wait for the next
// pass of the event loop, which shows them together.
class RawView : public QWidget
{
    Q_OBJECT

public:
    explicit RawView(QWidget *parent = nullptr);

    int lineCount() const { return lineCounter; }
    // Lines handed in and not yet in the pane.
    qsizetype waitingLines() const { return pending.size() - pendingHead; }
    bool autoScrollEnabled() const { return autoScroll; }

    // Bounds of one pass: the pane's work per pass grows with both, and a pass that takes too
    // long holds back the repaint. Whatever is left waits for the next pass.
    static constexpr qsizetype maxLinesPerPass = 2000;
    static constexpr qsizetype maxCharsPerPass = 128 * 1024;
    // A longer line is shown in rows of this many characters: the pane draws a row whole, also
    // where it is off screen to the right, and a row of 65,536 characters takes milliseconds
    // on every repaint. The rows after the first are indented past the time stamp and carry
    // continuationState as their block's user state; copy joins them back into one line.
    static constexpr qsizetype displayRowLength = 1024;
    static constexpr int continuationState = 1;

signals:
    // The last line handed in is in the pane now (or was cleared away).
    void caughtUp();

public slots:
    void appendLine(const QString &line, const QSet<QString> &suppressedTags = {});
    void clear();
    void onSearch(const QString &text);
    void onScrollValueChanged(int value);
    void onAutoScrollToggled(bool enabled);
    void copyToClipboard();
    void findNext();
    void findPrevious();

private:
    struct PendingLine
    {
        QString text;
        bool tagLine = false;
    };

    bool findText(const QString &text, bool backward);
    void showSearchResult(bool found);
    void scrollToBottom();
    void leaveBottom();
    void applyPending();
    QString paneContents() const;
    void applyAllPending();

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
    // Lines not yet in the pane, oldest first, from pendingHead on.
    QList<PendingLine> pending;
    qsizetype pendingHead = 0;
    QTimer *passTimer = nullptr;
    bool ownScroll = false;
};
