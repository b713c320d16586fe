#pragma once

#include "linestore.h"
#include "logpane.h"
#include "receivedline.h"
#include "sourcedlines.h"
#include "sourcelabel.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QHBoxLayout;
class QIODevice;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class ElfDecoder;
class LineSearch;
struct SearchHit;

// The "Raw output" tab: every received line with the time stamp it was read with, tag lines in
// cyan, with search, auto-scroll, a line counter, copy and clear. Every line handed in goes into
// the view's line store at once; the pane draws the rows on screen from it (or from another
// source shown in its place, such as a session log's index).
class RawView : public QWidget
{
    Q_OBJECT

public:
    explicit RawView(QWidget *parent = nullptr);
    ~RawView() override;

    // Lines of the shown source: of the view's own store, the lines appended since the last clear
    // (while a source is filtered out, those of the sources shown).
    int lineCount() const;
    // Lines handed in that the pane does not show: hidden by the tag filter since the last clear.
    int hiddenCount() const { return hiddenLines; }
    // Lines handed in that wait to be stored: none, a line is stored as it comes.
    qsizetype waitingCount() const { return 0; }
    // Whether the stamps show the time since the previous line instead of the clock.
    bool deltaShown() const;
    bool autoScrollEnabled() const { return autoScroll; }

    LogPane *pane() const { return output; }
    // The view's own scrollback, shown unless another source is.
    LineStore &store() { return ownStore; }
    // Shows another source in the pane instead of the view's own store (nullptr: the own store
    // again). The view does not own it; it must outlive its showing.
    void showSource(const LineSource *source);
    // The shown source has more lines.
    void sourceGrew();

    // Hides the pane (lines handed in are still stored and counted).
    void setPaneShown(bool shown);
    // The pane's text, or only its selection when there is one, time stamps included.
    QString exportText();
    // The same, written in pieces; false when a write failed.
    bool writeExport(QIODevice *out);
    // A longer line is shown in rows of this many characters, the rows after the first indented
    // past the time stamp; copy and export join them back into one line.
    static constexpr qsizetype displayRowLength = LogPane::rowLength;
    // A store above this many lines is searched on a worker thread.
    static constexpr qint64 backgroundSearchLines = 200000;

    // A line whose tag the receive pipeline has found already (upper case, empty for none), so
    // that it is not matched again, with the local time of day (milliseconds since midnight) it
    // was stamped with where it was read; -1 shows no stamp.
    // source: the line's link (or replayed log), 0 to 3, or programSource for a line of the
    // program's own.
    void appendParsedLine(const QString &line,
                          const QString &tag,
                          int timeOfDay,
                          const QSet<QString> &suppressedTags,
                          int source = 0);
    // The marker of a line the user sent ("→ hello"), in a colour of its own; never filtered.
    // Stamped with the local time of day (milliseconds since midnight) it was sent at; -1 shows
    // no stamp.
    void appendSentLine(const QString &marker, int timeOfDay, int source = 0);
    // A line of the link or a replay as it travels: a Line (with its tag and stamp, filtered as
    // appendParsedLine does) or the marker of a Sent one (as appendSentLine), with its source.
    void appendReceived(const ReceivedLine &line, const QSet<QString> &suppressedTags);
    // What the code addresses of the line just appended decode to, as a grey row under it
    // (indented past the stamp; not counted as a line, never in the session log), of the
    // line's source. Nothing under a line the tag filter hid.
    void appendDecoded(const QString &decoding,
                       const ReceivedLine &line,
                       const QSet<QString> &suppressedTags);
    // The ELF the tooltip on a code address of a line decodes it against (nullptr: none).
    void setDecoder(ElfDecoder *decoder) { elfDecoder = decoder; }
    static constexpr QRgb sentColor = LogPane::sentColor;
    // The source of a line of the program's own (a notice or marker of no link): its column
    // stays blank and no source filter hides it.
    static constexpr int programSource = -1;

    // The names and colours of the sources, by source. While more than one has a name
    // (namesSources()), each line of the own store shows its source's name in the source's
    // colour between its stamp and its text, copy, export and search read it there, and the
    // tool row offers a filter of the sources; otherwise the view is as with one source.
    void setSources(const SourceLabels &labels);
    bool sourcesNamed() const { return named; }
    // Shows or hides the lines of a named source, those stored already too (as the filter's
    // entries do).
    void setSourceShown(int source, bool visible);
    bool isSourceShown(int source) const { return sourced.isShown(source); }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

signals:
    // The last line handed in is in the pane now (or was cleared away).
    void caughtUp();

public slots:
    // A line stamped with the time it is handed in, of source (programSource: of the program).
    void appendLine(const QString &line, const QSet<QString> &suppressedTags = {}, int source = 0);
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
    static QString tagOf(const QString &line);
    void keep(const QString &text, const QString &tag, int time, LineKind kind, int source);
    void fillSourceFilter();
    // The own store as the pane shows it: with the sources' columns while they are named.
    const LineSource *own() const;

    void findText(const QString &text, bool backward, bool fromTop);
    void onFound(const QString &needle, const SearchHit &hit);
    void onCounted(const QString &needle, qint64 ordinal, qint64 total);
    void showSearchResult(bool found);
    void scrollToBottom();
    void leaveBottom();
    void showCount();
    // The opaque counter takes the colour of what is drawn behind it.
    void matchCounterBackground();
    const LineSource *shown() const;
    QString addressToolTip(const LogPane::Spot &spot) const;

    bool autoScroll = true;
    LineStore ownStore;
    SourcedLines sourced{ownStore};
    SourceLabels sourceLabels;
    bool named = false;
    QHBoxLayout *toolRow = nullptr;
    QToolButton *sourceFilterButton = nullptr;
    const LineSource *other = nullptr;
    LogPane *output = nullptr;
    QLineEdit *searchEdit = nullptr;
    QLabel *matchLabel = nullptr;
    QPushButton *prevButton = nullptr;
    QPushButton *nextButton = nullptr;
    QCheckBox *autoScrollCheck = nullptr;
    QLabel *counterLabel = nullptr;
    QPushButton *copyButton = nullptr;
    QPushButton *clearButton = nullptr;
    QCheckBox *deltaCheck = nullptr;
    std::unique_ptr<LineSearch> search;
    int hiddenLines = 0;
    // Rows of decodings in the own store, which the line counter leaves out.
    qint64 decodedRows = 0;
    ElfDecoder *elfDecoder = nullptr;
    qint64 countShown = -1;
    bool ownScroll = false;
};
