#pragma once

#include "receivepipeline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QMetaType>
#include <QString>

// One thing a replayed file gives, in file order: what the receive pipeline found in a line
// (a line, a clear-screen), or a marker of the link; with the time its line was logged.
struct ReplayItem
{
    ReceivePipeline::Event event;
    // A marker of the link as the worker wrote it ("link lost: ..."); the event is unused then.
    QString notice;
    // "hh:mm:ss.zzz" as logged; empty for text without a time stamp.
    QString stamp;
    // Milliseconds since the epoch; -1 without a time stamp.
    qint64 time = -1;
    // The line of the file (counted from 1) the item ends in; merged from several files, the
    // sum of the lines each has reached (ReplayMerge).
    qint64 fileLine = 0;
    // How many start markers came before it: the pause between two sessions is no gap. Merged
    // from several files, the sitting (ReplayMerge).
    int session = 0;
    // A line the user sent: event.line is its marker ("→ text"), and it is no received line.
    bool sent = false;
    // The file it was read from, by its place among the files replayed together.
    int source = 0;
};

using ReplayItems = QList<ReplayItem>;
Q_DECLARE_METATYPE(ReplayItems)

// Reads a file back as received text, piece by piece as it is read: a session log written by
// the link worker gives its lines with the stamps it recorded, its clear-screen and link marker
// records; any other file is plain received text without stamps. Whatever size the pieces have,
// the result is the same, and what it holds between pieces is bounded (a line longer than
// maxHeldLine goes on in parts, as the pipeline would cut it anyway). No I/O, no thread.
class SessionLogParser
{
public:
    static constexpr qsizetype maxHeldLine = 4 * ReceivePipeline::maxLineLength;
    // A stamp further before the one above it than this is on the next day; a smaller step back
    // is the clock set back (as at the end of daylight saving time) on the same day.
    static constexpr int halfDayStepBack = 12 * 3600 * 1000;

    // Stamps before any start marker belong to this day (the day the file was last written).
    explicit SessionLogParser(QDate fileDate = QDate::currentDate(),
                              int largestStepBack = halfDayStepBack);

    // The next bytes of the file; what they complete is appended to out.
    void feed(QByteArrayView bytes, ReplayItems &out);
    // The file has ended.
    void finish(ReplayItems &out);

    // Whether the file is a session log; decided by its first line that is not empty.
    bool isSessionLog() const { return sessionLog; }
    bool isDecided() const { return decided; }
    // Lines of the file begun so far.
    qint64 linesRead() const { return lineNumber; }

private:
    void decide(QByteArrayView head);
    void plainFeed(QByteArrayView bytes, ReplayItems &out);
    void logLine(QByteArrayView line, bool ends, ReplayItems &out);
    void collect(const QString &stamp, qint64 time, ReplayItems &out, qint64 line = -1);
    qint64 timeOf(QByteArrayView stamp);

    ReceivePipeline pipeline;
    bool decided = false;
    bool sessionLog = false;
    // Bytes of a line whose line feed has not come yet.
    QByteArray held;
    qint64 lineNumber = 1;
    // A line longer than maxHeldLine is being handed on in parts, with the stamp of its head.
    bool inLongLine = false;
    int sessions = 0;
    QString longStamp;
    qint64 longTime = -1;

    QDate sessionDate;
    int stepBack;
    int dayOffset = 0;
    int lastTimeOfDay = -1;
    // Local offset from UTC, looked up once per hour of the log.
    qint64 offsetHour = -1;
    qint64 offsetMs = 0;
};
