#include "replaymerge.h"

ReplayMerge::ReplayMerge(int files)
    : lanes(qMax(1, files))
{}

void ReplayMerge::append(int file, ReplayItems &&items)
{
    Lane &lane = lanes[file];
    if (lane.head >= lane.items.size()) {
        lane.items = std::move(items);
        lane.head = 0;
        return;
    }
    lane.items.remove(0, lane.head);
    lane.head = 0;
    lane.items.append(std::move(items));
}

void ReplayMerge::finish(int file)
{
    lanes[file].finished = true;
}

int ReplayMerge::starvedFile() const
{
    for (qsizetype i = 0; i < lanes.size(); ++i) {
        if (!lanes.at(i).finished && !lanes.at(i).waiting())
            return int(i);
    }
    return -1;
}

bool ReplayMerge::atEnd() const
{
    for (const Lane &lane : lanes) {
        if (!lane.finished || lane.waiting())
            return false;
    }
    return true;
}

// Whether some file is inside a session across the gap before the next item: it has had an item
// and its next one is of the same session.
bool ReplayMerge::sessionGoesOn() const
{
    for (const Lane &lane : lanes) {
        if (lane.session >= 0 && lane.waiting() && lane.items.at(lane.head).session == lane.session)
            return true;
    }
    return false;
}

void ReplayMerge::take(ReplayItems &out)
{
    // With at most four files a look at each head is cheaper than any heap.
    while (starvedFile() < 0) {
        int next = -1;
        qint64 moment = 0;
        for (qsizetype i = 0; i < lanes.size(); ++i) {
            const Lane &lane = lanes.at(i);
            if (!lane.waiting())
                continue;
            const qint64 m = lane.nextMoment();
            // Strictly earlier only: equal moments keep the order of the files.
            if (next < 0 || m < moment) {
                next = int(i);
                moment = m;
            }
        }
        if (next < 0)
            return; // all done
        if (anyTaken && !sessionGoesOn())
            ++sitting;
        anyTaken = true;
        Lane &lane = lanes[next];
        ReplayItem &item = lane.items[lane.head++];
        lane.moment = moment;
        lane.session = item.session;
        position += item.fileLine - lane.line;
        lane.line = item.fileLine;
        item.fileLine = position;
        item.session = sitting;
        item.source = next;
        out.append(std::move(item));
        if (!lane.waiting()) {
            lane.items.clear();
            lane.head = 0;
        }
    }
}
