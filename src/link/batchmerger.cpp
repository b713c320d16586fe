#include "batchmerger.h"

#include <limits>
#include <vector>

namespace {

// Where the merge stands in one source's batches.
struct Cursor
{
    QList<DisplayBatch> *batches = nullptr;
    qsizetype batch = 0;
    ReceivedLine *item = nullptr;
    ReceivedLine *end = nullptr;
    int source = 0;
    // The read time of the item taken last: one without its own is taken right after it. Before
    // the first, such an item goes first.
    qint64 last = std::numeric_limits<qint64>::min();

    // Steps into the next batch that holds anything; false when none is left.
    bool enterBatch()
    {
        for (; batch < batches->size(); ++batch) {
            DisplayBatch &current = (*batches)[batch];
            if (current.isEmpty())
                continue;
            // Detaches only a batch someone else still holds.
            item = current.data();
            end = item + current.size();
            return true;
        }
        item = end = nullptr;
        return false;
    }
    bool done() const { return item == end; }
    qint64 key() const { return item->readAt < 0 ? last : item->readAt; }
    void takeInto(DisplayBatch &out)
    {
        last = key();
        out.append(std::move(*item));
        if (++item == end) {
            ++batch;
            enterBatch();
        }
    }
};

// Whether the head of a goes before the head of b.
bool before(qint64 keyA, int sourceA, qint64 keyB, int sourceB)
{
    return keyA < keyB || (keyA == keyB && sourceA < sourceB);
}

} // namespace

BatchMerger::BatchMerger(int sourceCount)
    : sources(sourceCount)
{}

void BatchMerger::add(int source, DisplayBatch batch)
{
    Source &s = sources[source];
    s.items += batch.size();
    s.batches.append(std::move(batch));
    ++waitingBatches;
}

int BatchMerger::batchesWaiting(int source) const
{
    return source >= 0 && source < sources.size() ? int(sources.at(source).batches.size()) : 0;
}

int BatchMerger::sourcesWaiting() const
{
    int count = 0;
    for (const Source &s : sources)
        count += s.batches.isEmpty() ? 0 : 1;
    return count;
}

DisplayBatch BatchMerger::take()
{
    DisplayBatch out;
    qsizetype total = 0;
    std::vector<Cursor> cursors;
    cursors.reserve(sources.size());
    for (int i = 0; i < sources.size(); ++i) {
        Source &s = sources[i];
        total += s.items;
        Cursor cursor;
        cursor.batches = &s.batches;
        cursor.source = i;
        if (cursor.enterBatch())
            cursors.push_back(cursor);
    }
    // One batch alone is passed on as it is.
    if (cursors.size() == 1 && cursors.front().batches->size() == 1) {
        out = std::move(cursors.front().batches->first());
    } else {
        out.reserve(total);
        while (!cursors.empty()) {
            // The source whose head goes first, and the head it must not pass.
            std::size_t best = 0;
            for (std::size_t i = 1; i < cursors.size(); ++i) {
                if (before(cursors[i].key(),
                           cursors[i].source,
                           cursors[best].key(),
                           cursors[best].source))
                    best = i;
            }
            qint64 boundKey = std::numeric_limits<qint64>::max();
            int boundSource = std::numeric_limits<int>::max();
            for (std::size_t i = 0; i < cursors.size(); ++i) {
                if (i != best
                    && before(cursors[i].key(), cursors[i].source, boundKey, boundSource)) {
                    boundKey = cursors[i].key();
                    boundSource = cursors[i].source;
                }
            }
            Cursor &run = cursors[best];
            do {
                run.takeInto(out);
            } while (!run.done() && before(run.key(), run.source, boundKey, boundSource));
            if (run.done())
                cursors.erase(cursors.begin() + std::ptrdiff_t(best));
        }
    }
    for (Source &s : sources) {
        // Keeps the list's room for the next merge.
        s.batches.clear();
        s.items = 0;
    }
    waitingBatches = 0;
    return out;
}
