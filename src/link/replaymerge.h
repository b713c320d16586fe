#pragma once

#include "sessionlogparser.h"

#include <QList>

#include <limits>

// Merges the items of several replayed files into one timeline, by the moments of their stamps:
// each file keeps its own order, items of equal moments come in the order of the files, and an
// item without a stamp keeps its place right after the item before it in its file. Each item
// leaves marked with its file (source), its place in the merged timeline counted in lines of
// all files (fileLine: the sum of the lines each file has reached), and the sitting it belongs
// to (session): a new sitting begins where every file is between two of its sessions, so that
// a paced replay leaves out that pause as it does between the sessions of one file. No I/O, no
// thread.
class ReplayMerge
{
public:
    explicit ReplayMerge(int files);

    // The next items of a file, in its order.
    void append(int file, ReplayItems &&items);
    // The file has no more items.
    void finish(int file);
    // A file with nothing waiting that has not finished: nothing can be merged past it until
    // more of it comes; -1 when there is none.
    int starvedFile() const;
    // Appends, in merged order, every item whose place is known.
    void take(ReplayItems &out);
    // Every file has finished and every item has been taken.
    bool atEnd() const;

private:
    static constexpr qint64 beforeAll = std::numeric_limits<qint64>::min();

    struct Lane
    {
        ReplayItems items;
        qsizetype head = 0;
        bool finished = false;
        // The moment of the last item taken: an item without a stamp is placed there.
        qint64 moment = beforeAll;
        qint64 line = 0;
        // The file's session of the last item taken; -1 before the first.
        int session = -1;

        bool waiting() const { return head < items.size(); }
        qint64 nextMoment() const
        {
            const qint64 time = items.at(head).time;
            return time >= 0 ? time : moment;
        }
    };

    bool sessionGoesOn() const;

    QList<Lane> lanes;
    qint64 position = 0;
    int sitting = 0;
    bool anyTaken = false;
};
