/*
 * Queues received items and hands them on in batches, dropping the oldest lines when the bounds
 * are passed. An item goes from waiting, or by way of kept if a drop passed over it, into a batch,
 * whose size then stays in flight until batchesShown() releases it. The waiting totals cover both
 * waiting and kept, so each move between lists has to leave them matching. Callers ask canHandOn()
 * before takeBatch(), which does not check the limit itself.
 */
#include "displaybacklog.h"

DisplayBacklog::Size DisplayBacklog::sizeOf(const ReceivedLine &item)
{
    // An estimate of memory: a text of 10 characters adds 20 bytes to the size of the struct.
    const qsizetype chars = item.text.size() + item.tag.size() + item.value.size();
    const bool isLine = item.kind == ReceivedLine::Line || item.kind == ReceivedLine::Notice
                        || item.kind == ReceivedLine::NotShown || item.kind == ReceivedLine::Sent;
    return Size{isLine ? 1 : 0, qsizetype(sizeof(ReceivedLine)) + chars * qsizetype(sizeof(QChar))};
}

void DisplayBacklog::append(ReceivedLine item)
{
    const Size size = sizeOf(item);
    waitingLines += size.lines;
    waitingBytes += size.bytes;
    waiting.append(std::move(item));
    while (lines() > maxLines || bytes() > maxBytes) {
        // Only dropping a Line lowers this count here, so an unchanged count means that none was
        // left and the loop would not end.
        const qsizetype before = waitingLines;
        dropOldestLine();
        if (waitingLines == before)
            break; // nothing droppable waits: only what is in flight or kept
    }
}

void DisplayBacklog::keep(ReceivedLine item)
{
    // A clear right after a clear changes nothing.
    if (item.kind == ReceivedLine::ClearScreen && !kept.isEmpty()
        && kept.constLast().kind == ReceivedLine::ClearScreen) {
        // The caller has already counted this item as waiting, so discarding it must take its size
        // off again.
        const Size size = sizeOf(item);
        waitingLines -= size.lines;
        waitingBytes -= size.bytes;
        return;
    }
    kept.append(std::move(item));
}

void DisplayBacklog::dropOldestLine()
{
    while (!waiting.isEmpty()) {
        ReceivedLine item = std::move(waiting.first());
        waiting.removeFirst();
        if (item.kind != ReceivedLine::Line) {
            // Items other than lines move to kept and stay counted; the search goes on until one
            // Line is dropped.
            keep(std::move(item));
            continue;
        }
        const Size size = sizeOf(item);
        waitingLines -= size.lines;
        waitingBytes -= size.bytes;
        ++droppedSinceBatch;
        ++droppedTotal;
        droppedSource = item.source;
        droppedReadAt = item.readAt;
        // What stands in for a dropped line comes from its source at its moment: the lines of
        // several links are merged by that.
        if (item.request == ReceivePipeline::Request::Screenshot) {
            ReceivedLine request;
            request.kind = ReceivedLine::Screenshot;
            request.text = item.value;
            request.source = item.source;
            request.readAt = item.readAt;
            waitingBytes += sizeOf(request).bytes;
            keep(std::move(request));
        } else if (item.request == ReceivePipeline::Request::TracewellClear) {
            ReceivedLine clear;
            clear.kind = ReceivedLine::ClearScreen;
            clear.source = item.source;
            clear.readAt = item.readAt;
            waitingBytes += sizeOf(clear).bytes;
            keep(std::move(clear));
        }
        return;
    }
}

bool DisplayBacklog::canHandOn() const
{
    return flight.size() < batchesInFlight
           && (!waiting.isEmpty() || !kept.isEmpty() || droppedSinceBatch > 0);
}

DisplayBatch DisplayBacklog::takeBatch()
{
    DisplayBatch batch;
    Size taken;
    const auto take = [&](ReceivedLine item) {
        const Size size = sizeOf(item);
        taken.lines += size.lines;
        taken.bytes += size.bytes;
        batch.append(std::move(item));
    };
    for (ReceivedLine &item : kept)
        take(std::move(item));
    kept.clear();
    // What was kept is already counted as waiting; the marker is new.
    waitingLines -= taken.lines;
    waitingBytes -= taken.bytes;
    if (droppedSinceBatch > 0) {
        ReceivedLine marker;
        marker.kind = ReceivedLine::NotShown;
        marker.notShown = droppedSinceBatch;
        // After everything kept of the dropped lines, before the lines still waiting.
        marker.source = droppedSource;
        marker.readAt = droppedReadAt;
        droppedSinceBatch = 0;
        take(std::move(marker));
    }
    qsizetype chars = 0;
    qsizetype lineCount = 0;
    while (!waiting.isEmpty() && lineCount < batchLines) {
        const ReceivedLine &next = waiting.constFirst();
        const qsizetype nextChars = next.text.size();
        // The first line goes out however long it is, or it would block the queue. With lines of
        // 100 characters a batch ends after 1310, as one more would make 131100, over the 131072
        // allowed.
        if (lineCount > 0 && chars + nextChars > batchChars)
            break;
        chars += nextChars;
        // Measured before the move below, which may leave the item's strings empty.
        const Size size = sizeOf(next);
        lineCount += size.lines;
        waitingLines -= size.lines;
        waitingBytes -= size.bytes;
        take(std::move(waiting.first()));
        waiting.removeFirst();
    }
    // One entry per batch, oldest first, lets batchesShown() release exactly what each batch
    // added.
    flight.append(taken);
    flightLines += taken.lines;
    flightBytes += taken.bytes;
    return batch;
}

void DisplayBacklog::batchesShown(int count)
{
    // A count larger than the number in flight stops at the empty list.
    for (; count > 0 && !flight.isEmpty(); --count) {
        flightLines -= flight.constFirst().lines;
        flightBytes -= flight.constFirst().bytes;
        flight.removeFirst();
    }
}
