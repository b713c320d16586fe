#pragma once

#include "receivedline.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class DecodedPanel;
class ElfDecoder;
class LinkSet;
class PlotView;
class RawView;
class SessionReplay;
class TableView;
class TagWidget;

// The one road of received lines into the views: batches of the link and of a replay alike go
// to the raw view, the tag monitor, the table and the plot, with clears, notices, sent markers,
// the count of lines not shown and screenshot requests. It tells each source when the views
// hold nothing more of what it handed in, so that the source may hand in more.
class LineRouter : public QObject
{
    Q_OBJECT

public:
    LineRouter(RawView *raw,
               TableView *table,
               TagWidget *tags,
               PlotView *plot,
               QObject *parent = nullptr);

    // Takes the links' merged batches and reports them shown, with the lines each skipped.
    void follow(LinkSet *links);
    // Takes the replay's steps and reports them shown; a restart clears the views first.
    void follow(SessionReplay *replay);
    // Tags whose lines the raw view leaves out.
    void setSuppressedTags(const QSet<QString> &tags) { suppressedTags = tags; }
    // Without links followed: whether the session log holds the lines the views skip (the marker
    // says so). Followed links answer for their own lines.
    void setLinesLogged(bool logged) { linesLogged = logged; }
    // Whether the lines the user sent are shown.
    void setSentShown(bool shown) { sentShown = shown; }
    // Code addresses of received lines are decoded against the decoder's ELF: shown under their
    // line in the raw view and listed in the panel.
    void setDecoding(ElfDecoder *decoder, DecodedPanel *panel);
    // While a replay plays, live lines stay out of its views.
    void setReplaying(bool on) { replaying = on; }
    // Whether lines go into the raw view: not while it shows a replayed file from its index.
    void setRawViewFed(bool fed) { rawFed = fed; }
    // The marker the views show before a replayed file's lines.
    static QString replayMarker(const QString &path);
    // Lines handed in that some view still queues.
    qsizetype waitingCount() const;

    // The form of every marker of the program's own in the raw view.
    static QString markerText(const QString &text);

public slots:
    void showLive(const DisplayBatch &batch);
    // Replayed lines save no screenshots: what is on screen now is not what they named.
    void showReplayed(const DisplayBatch &batch);
    // Empties every view (and asks for the rest through cleared).
    void clear();
    // A marker of the program's own at the local time of day (-1: now); of a link when source is
    // its slot.
    void showMarker(const QString &text, int timeOfDay = -1, int source = -1);
    // The outcome of a screenshot a tag asked for: a marker and the SCREENSHOT panel's value.
    void showScreenshotOutcome(bool success, const QString &message);
    // One line, stamped now, to the raw view and the table.
    void showLine(const QString &line);
    // One tag value, now, to the tag monitor and the plot.
    void showTag(const QString &tag, const QString &value);

signals:
    void cleared();
    void screenshotRequested(const QString &filename);
    // Lines a link (its slot: source) skipped on their way to the views.
    void notShownCounted(qint64 count, int source);
    // The views hold nothing more of the batches of the link, or of the replay.
    void liveCaughtUp();
    void replayCaughtUp();

private:
    void show(const DisplayBatch &batch, bool live);
    void showItem(const ReceivedLine &item, bool live);
    void showReceived(const ReceivedLine &item, bool live);
    void showNotShown(qint64 count, int source);
    void decode(const ReceivedLine &item);
    // Counts a view's queue in the waiting work, and looks again when it has caught up.
    template<typename View>
    void watch(View *view);
    void reportIfIdle();

    RawView *rawView;
    TableView *tableView;
    TagWidget *tagWidget;
    PlotView *plotView;
    ElfDecoder *decoder = nullptr;
    DecodedPanel *decodedPanel = nullptr;
    QList<std::function<qsizetype()>> queues;
    QSet<QString> suppressedTags;
    bool sentShown = true;
    LinkSet *linkSet = nullptr;
    bool linesLogged = false;
    bool replaying = false;
    bool rawFed = true;
    // Inside a batch: its end looks whether the views are idle.
    bool handing = false;
    // Batches handed in whose lines a view may still queue.
    bool liveWaiting = false;
    bool replayWaiting = false;
};
