#pragma once

#include "receivedline.h"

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

// The "Raw output" tab: every received line with the time stamp it was read with, tag lines in
// cyan, with search, auto-scroll, a line counter, copy and clear. Lines handed in wait for the
// next pass of the event loop, which shows them together, in the order they were handed in.
class RawView : public QWidget
{
    Q_OBJECT

public:
    explicit RawView(QWidget *parent = nullptr);

    int lineCount() const { return lineCounter; }
    // Lines handed in that the pane does not show: hidden by the tag filter since the last clear,
    // or still waiting for a pass.
    int hiddenCount() const { return hiddenLines; }
    qsizetype waitingCount() const { return pending.size() - pendingHead; }
    // Whether the stamps show the time since the previous line instead of the clock.
    bool deltaShown() const { return showDelta; }
    bool autoScrollEnabled() const { return autoScroll; }

    // Bounds of one pass: the pane's work per pass grows with both, and a pass that takes too
    // long holds back the repaint. Whatever is left waits for the next pass.
    static constexpr qsizetype maxLinesPerPass = 2000;
    static constexpr qsizetype maxCharsPerPass = 128 * 1024;
    static constexpr qsizetype hiddenPassScale = 8;
    // Hides the pane (lines handed in are still taken and counted): a hidden pane takes many
    // lines at once faster, as while a session log is replayed at once.
    void setPaneShown(bool shown);
    // The pane's text, or only its selection when there is one, time stamps included.
    QString exportText();
    // A longer line is shown in rows of this many characters: the pane draws a row whole, also
    // where it is off screen to the right, and a row of 65,536 characters takes milliseconds
    // on every repaint. The rows after the first are indented past the time stamp and carry
    // continuationState as their block's user state; copy and export join them back into one
    // line.
    static constexpr qsizetype displayRowLength = 1024;
    static constexpr int continuationState = 1;

    // A line whose tag the receive pipeline has found already (upper case, empty for none), so
    // that it is not matched again, with the local time of day (milliseconds since midnight) it
    // was stamped with where it was read; -1 shows no stamp.
    void appendParsedLine(const QString &line,
                          const QString &tag,
                          int timeOfDay,
                          const QSet<QString> &suppressedTags);
    // The marker of a line the user sent ("→ hello"), in a colour of its own; never filtered.
    // Stamped with the local time of day (milliseconds since midnight) it was sent at; -1 shows
    // no stamp.
    void appendSentLine(const QString &marker, int timeOfDay);
    // A line of the link or a replay as it travels: a Line (with its tag and stamp, filtered as
    // appendParsedLine does) or the marker of a Sent one (as appendSentLine).
    void appendReceived(const ReceivedLine &line, const QSet<QString> &suppressedTags);
    static constexpr QRgb sentColor = 0xffd19a66;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

signals:
    // The last line handed in is in the pane now (or was cleared away).
    void caughtUp();

public slots:
    // A line stamped with the time it is handed in.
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
    // Shows the time since the previous line ("[+12 ms]") instead of the clock, for every line.
    void onDeltaToggled(bool enabled);

private:
    QString stampRun(int time, int previous) const;
    static QString tagOf(const QString &line);
    void queueLine(const QString &line,
                   const QString &tag,
                   int time,
                   const QSet<QString> &suppressedTags);
    void queue(ReceivedLine line);

    bool findText(const QString &text, bool backward);
    void showSearchResult(bool found);
    void scrollToBottom();
    void leaveBottom();
    void applyPending();
    void showCount();
    // The opaque counter takes the colour of what is drawn behind it.
    void matchCounterBackground();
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
    // Lines not yet in the pane, oldest first, from pendingHead on: their text as the pane
    // shows it, their tag (empty for none), the local time of day of their stamp (-1 for none)
    // and whether they are the marker of a line the user sent.
    QList<ReceivedLine> pending;
    qsizetype pendingHead = 0;
    QTimer *passTimer = nullptr;
    QCheckBox *deltaCheck = nullptr;
    bool showDelta = false;
    // The time of day (ms) each line in the pane was stamped with, -1 for none; and that of
    // the last stamped line.
    QList<int> lineTimes;
    int lastTime = -1;
    // The clock stamp last formatted, for the lines that share it.
    int runTime = -1;
    QString run;
    int hiddenLines = 0;
    bool ownScroll = false;
};
