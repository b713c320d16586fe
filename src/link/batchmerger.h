#pragma once

#include "receivedline.h"

#include <QList>

// Merges the batches of several sources into one timeline, in the order their items were read
// (ReceivedLine::readAt, the monotonic clock). Each source's own order is kept as it is; an item
// of a source read earlier than an item of another never follows it, and of items read at the
// same moment the lower source goes first. An item without a read time (-1) stays right after
// the item before it in its source, or, first of its source here, goes first. Items are moved,
// never copied (unless someone else still holds a batch). No I/O, no thread, no timer.
class BatchMerger
{
public:
    explicit BatchMerger(int sourceCount);

    // A batch of one source (0 to sourceCount - 1), after that source's earlier ones.
    void add(int source, DisplayBatch batch);
    bool isEmpty() const { return waitingBatches == 0; }
    // The batches of a source waiting to be merged.
    int batchesWaiting(int source) const;
    // The sources with batches waiting.
    int sourcesWaiting() const;

    // Everything added since the last take, merged into one batch; the merger is empty then.
    DisplayBatch take();

private:
    struct Source
    {
        QList<DisplayBatch> batches;
        qsizetype items = 0;
    };

    QList<Source> sources;
    int waitingBatches = 0;
};
