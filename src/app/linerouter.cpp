#include "linerouter.h"

#include "decodedpanel.h"
#include "elfdecoder.h"
#include "linksession.h"
#include "linkset.h"
#include "plotview.h"
#include "rawview.h"
#include "sessionreplay.h"
#include "tableview.h"
#include "tagwidget.h"
#include "timestamp.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

LineRouter::LineRouter(
        RawView *raw, TableView *table, TagWidget *tags, PlotView *plot, QObject *parent)
    : QObject(parent)
    , rawView(raw)
    , tableView(table)
    , tagWidget(tags)
    , plotView(plot)
{
    // The views whose queues grow with what comes in. The table keeps at most its row limit of
    // rows for its next pass, and the plot stores each value as it comes: whatever the rate,
    // neither holds more.
    watch(rawView);
    watch(tagWidget);
}

template<typename View>
void LineRouter::watch(View *view)
{
    queues.append([view] { return view->waitingCount(); });
    connect(view, &View::caughtUp, this, &LineRouter::reportIfIdle);
}

void LineRouter::setDecoding(ElfDecoder *elfDecoder, DecodedPanel *panel)
{
    decoder = elfDecoder;
    decodedPanel = panel;
}

void LineRouter::follow(LinkSet *links)
{
    linkSet = links;
    connect(links, &LinkSet::batchReady, this, &LineRouter::showLive);
    connect(this, &LineRouter::liveCaughtUp, links, &LinkSet::viewsCaughtUp);
    connect(this, &LineRouter::notShownCounted, links, [links](qint64 count, int source) {
        links->countNotShown(source, count);
    });
}

void LineRouter::follow(SessionReplay *replay)
{
    connect(replay, &SessionReplay::itemsReady, this, &LineRouter::showReplayed);
    connect(this, &LineRouter::replayCaughtUp, replay, &SessionReplay::allBatchesShown);
    // The replay plays from the start of its file: into cleared views, after a marker naming it.
    connect(replay, &SessionReplay::restarted, this, [this, replay] {
        clear();
        showMarker(tr("Replay: %1").arg(replay->displayName()));
    });
}

QString LineRouter::replayMarker(const QString &path)
{
    return tr("Replay: %1").arg(QFileInfo(path).fileName());
}

qsizetype LineRouter::waitingCount() const
{
    qsizetype count = 0;
    for (const auto &queued : queues)
        count += queued();
    return count;
}

QString LineRouter::markerText(const QString &text)
{
    return tr("[TRACEWELL] %1").arg(text);
}

void LineRouter::showLive(const DisplayBatch &batch)
{
    if (replaying) {
        // What the closed link still had on its way does not go into the replay's views.
        emit liveCaughtUp();
        return;
    }
    show(batch, true);
}

void LineRouter::showReplayed(const DisplayBatch &batch)
{
    show(batch, false);
}

void LineRouter::show(const DisplayBatch &batch, bool live)
{
    // A clear empties every view, so what comes before a batch's last clear would be applied
    // only to be wiped within the same pass; of it only the screenshot requests and the count of
    // lines not shown still matter.
    qsizetype from = 0;
    for (qsizetype i = batch.size() - 1; i > 0; --i) {
        const ReceivedLine &item = batch.at(i);
        if (item.kind == ReceivedLine::ClearScreen || item.request == LineRequest::TracewellClear) {
            from = i;
            break;
        }
    }
    handing = true;
    // A rebuilt ELF is read again before the lines of its new firmware come.
    if (decoder)
        decoder->checkForChange();
    for (qsizetype i = 0; i < from; ++i) {
        const ReceivedLine &item = batch.at(i);
        if (live && item.request == LineRequest::Screenshot)
            emit screenshotRequested(item.value);
        else if (live && item.kind == ReceivedLine::Screenshot)
            emit screenshotRequested(item.text);
        else if (item.kind == ReceivedLine::NotShown)
            emit notShownCounted(item.notShown, item.source);
    }
    for (qsizetype i = from; i < batch.size(); ++i)
        showItem(batch.at(i), live);
    handing = false;
    (live ? liveWaiting : replayWaiting) = true;
    // Lines the raw view filtered out, tags and requests are done with now; lines in a view's
    // queue are shown when it catches up.
    reportIfIdle();
}

void LineRouter::showItem(const ReceivedLine &item, bool live)
{
    switch (item.kind) {
    case ReceivedLine::Line:
        showReceived(item, live);
        break;
    case ReceivedLine::ClearScreen:
        clear();
        break;
    case ReceivedLine::Notice:
        showMarker(item.text, item.timeOfDay, item.source);
        break;
    case ReceivedLine::Screenshot:
        if (live)
            emit screenshotRequested(item.text);
        break;
    case ReceivedLine::NotShown:
        showNotShown(item.notShown, item.source);
        break;
    case ReceivedLine::Sent:
        // A sent line goes to the raw view alone: no tag, table or plot takes it.
        if (sentShown && rawFed)
            rawView->appendReceived(item, suppressedTags);
        break;
    }
}

// A line into every view with the stamp it was read with, as the link hands it on or as a
// session log replays it: the raw view, the tag history and the plot all show the one stamp the
// log has. The clear line is no table data. The line is shown before the screenshot it asks for
// is taken, so that the outcome's notice follows it.
void LineRouter::showReceived(const ReceivedLine &item, bool live)
{
    const bool clearLine = item.request == LineRequest::TracewellClear;
    if (!item.tag.isEmpty()) {
        tagWidget->handleTagAt(item.tag,
                               item.value,
                               item.timeOfDay >= 0 ? TimeStamp::ofTimeOfDay(item.timeOfDay)
                                                   : QString(),
                               item.source);
        if (item.time >= 0)
            plotView->addTagValue(item.source, item.tag, item.value, double(item.time) / 1000.0);
        else
            plotView->addTagValue(item.source, item.tag, item.value);
        if (clearLine)
            clear();
    }
    if (rawFed)
        rawView->appendReceived(item, suppressedTags);
    decode(item);
    if (!clearLine)
        tableView->appendLine(item.text, item.source);
    if (live && item.request == LineRequest::Screenshot)
        emit screenshotRequested(item.value);
}

// Only a line with "0x" in it can hold an address: every other one costs a scan for two
// characters.
void LineRouter::decode(const ReceivedLine &item)
{
    if (!decoder || !decoder->isReady() || !item.text.contains(QLatin1String("0x")))
        return;
    const QList<DecodedAddress> decoded = decoder->decodeLine(item.text);
    if (decoded.isEmpty())
        return;
    if (rawFed)
        rawView->appendDecoded(DecodedAddress::lineText(decoded), item, suppressedTags);
    if (decodedPanel)
        decodedPanel->addLine(item.time, item.text, decoded);
}

void LineRouter::showNotShown(qint64 count, int source)
{
    emit notShownCounted(count, source);
    const LinkSession *session = linkSet ? linkSet->session(source) : nullptr;
    const bool logged = linkSet ? session && session->linesLogged() : linesLogged;
    const QString marker = logged ? tr("… %1 lines not shown (the session log has them) …")
                                  : tr("… %1 lines not shown …");
    rawView->appendLine(
            marker.arg(QLocale(QLocale::English).toString(count)), suppressedTags, source);
}

void LineRouter::clear()
{
    // The raw view's own lines go also while it shows an indexed file, which keeps its lines.
    if (rawFed)
        rawView->clear();
    else
        rawView->store().clear();
    tableView->clear();
    tagWidget->clearAll();
    plotView->clear();
    emit cleared();
    reportIfIdle();
}

// One look for every marker: a [TRACEWELL] tag line, hidden like one by the tag filter.
void LineRouter::showMarker(const QString &text, int timeOfDay, int source)
{
    if (!rawFed)
        return;
    if (timeOfDay < 0)
        timeOfDay = TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch());
    rawView->appendParsedLine(
            markerText(text), QStringLiteral("TRACEWELL"), timeOfDay, suppressedTags, source);
}

void LineRouter::showScreenshotOutcome(bool, const QString &message)
{
    showMarker(message);
    tagWidget->handleTag(QStringLiteral("SCREENSHOT"), message);
}

void LineRouter::showLine(const QString &line)
{
    rawView->appendLine(line, suppressedTags);
    tableView->appendLine(line);
}

void LineRouter::showTag(const QString &tag, const QString &value)
{
    tagWidget->handleTag(tag, value);
    plotView->addTagValue(tag, value);
}

void LineRouter::reportIfIdle()
{
    // Within a batch the report waits for its end, which looks again.
    if (handing || (!liveWaiting && !replayWaiting) || waitingCount() > 0)
        return;
    if (liveWaiting) {
        liveWaiting = false;
        emit liveCaughtUp();
    }
    if (replayWaiting) {
        replayWaiting = false;
        emit replayCaughtUp();
    }
}
