#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// What a tag line asks of the program besides being shown.
enum class LineRequest { None, Screenshot, TracewellClear };

// One thing the views show or do, in stream order: the one value a received line travels as,
// from the link worker and from a replayed session log alike.
struct ReceivedLine
{
    enum Kind {
        // A received line with its tag and control request, if any.
        Line,
        ClearScreen,
        // A marker of the link ("link lost: ..."), shown as a line of the raw view.
        Notice,
        // The screenshot request of a line that was not shown: the request still counts.
        Screenshot,
        // In place of lines that were not shown: how many.
        NotShown,
        // Bytes the user sent, as their marker ("→ text"), shown as a line of the raw view.
        Sent,
    };

    Kind kind = Line;
    // The line, the notice, or the screenshot's file name.
    QString text;
    QString tag;
    QString value;
    LineRequest request = LineRequest::None;
    qint64 notShown = 0;
    // When the link worker read the line (or noted the notice), stamped once for the session log
    // and every view: milliseconds since the epoch, and the local time of day the stamp shows;
    // -1 for none.
    qint64 time = -1;
    int timeOfDay = -1;
    // The link the line came in on (its slot, 0 to 3), or the session log it was replayed from.
    int source = 0;
    // When the link worker read it, on the monotonic clock in nanoseconds: the lines of several
    // links are merged in this order. -1 for none.
    qint64 readAt = -1;
};

using DisplayBatch = QList<ReceivedLine>;
Q_DECLARE_METATYPE(DisplayBatch)
