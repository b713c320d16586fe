#pragma once

#include "receivedline.h"
#include "receivepipeline.h"

#include <QList>
#include <QMetaType>
#include <QString>

// What the link has received for the window and the window has not shown yet, bounded.
//
// The link never waits for the window: every line is logged when it arrives and then appended
// here. The window is handed batches of at most batchLines lines or batchChars characters, and
// at most batchesInFlight of them at a time; a batch counts as in flight from takeBatch() until
// the window reports it shown with batchesShown() (it has then left the queued events and the
// views' own queues). Lines in flight and lines waiting here together never exceed maxLines or
// maxBytes: beyond that the oldest waiting lines are dropped, and the next batch carries one
// NotShown item with their count in their place. Clears, screenshot requests and notices are
// never dropped (the screenshot request of a dropped line stays as a Screenshot item, the clear
// request of one as a ClearScreen), and a dropped line reaches no view at all, so tag and table
// state stay what the shown lines make them. No I/O, no thread, no timer.
class DisplayBacklog
{
public:
    static constexpr qsizetype maxLines = 100000;
    static constexpr qsizetype maxBytes = 32 * 1024 * 1024;
    static constexpr qsizetype batchLines = 2000;
    static constexpr qsizetype batchChars = 128 * 1024;
    static constexpr int batchesInFlight = 2;

    void append(ReceivedLine item);
    // Whether a batch may go to the window now.
    bool canHandOn() const;
    DisplayBatch takeBatch();
    // The window has shown the oldest count batches in flight.
    void batchesShown(int count);

    // Lines waiting here or in flight.
    qsizetype lines() const { return waitingLines + flightLines; }
    qsizetype bytes() const { return waitingBytes + flightBytes; }
    qint64 notShownTotal() const { return droppedTotal; }

private:
    struct Size
    {
        qsizetype lines = 0;
        qsizetype bytes = 0;
    };

    static Size sizeOf(const ReceivedLine &item);
    void dropOldestLine();
    void keep(ReceivedLine item);

    QList<ReceivedLine> waiting;
    // What was kept of the dropped lines, in stream order; it goes before the lines waiting.
    QList<ReceivedLine> kept;
    qint64 droppedSinceBatch = 0;
    qint64 droppedTotal = 0;
    // The source and monotonic read time of the newest dropped line: its marker's.
    int droppedSource = 0;
    qint64 droppedReadAt = -1;
    qsizetype waitingLines = 0;
    qsizetype waitingBytes = 0;
    QList<Size> flight;
    qsizetype flightLines = 0;
    qsizetype flightBytes = 0;
};
