#include "sessionlogparser.h"

#include "sessionlogcodec.h"
#include "timestamp.h"

#include <QDateTime>
#include <QTime>

namespace {

using Record = SessionLogCodec::Record;
constexpr qint64 dayMs = 24 * 3600 * 1000;
constexpr qint64 julianDayOfEpoch = 2440588;

qsizetype countLineFeeds(QByteArrayView bytes)
{
    return bytes.count('\n');
}

} // namespace

SessionLogParser::SessionLogParser(QDate fileDate, int largestStepBack)
    : sessionDate(fileDate.isValid() ? fileDate : QDate::currentDate())
    , stepBack(largestStepBack)
{}

void SessionLogParser::feed(QByteArrayView bytes, ReplayItems &out)
{
    if (!decided) {
        // Empty lines before the first one say nothing and are not kept.
        if (held.isEmpty()) {
            while (bytes.startsWith('\n')) {
                bytes = bytes.sliced(1);
                ++lineNumber;
            }
        }
        held.append(bytes);
        const qsizetype lf = held.indexOf('\n');
        if (lf < 0 && held.size() < maxHeldLine)
            return;
        decide(lf < 0 ? QByteArrayView(held) : QByteArrayView(held).first(lf));
        const QByteArray first = std::move(held);
        held = QByteArray();
        feed(first, out);
        return;
    }
    if (!sessionLog) {
        plainFeed(bytes, out);
        return;
    }
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0) {
            if (inLongLine) {
                pipeline.feed(bytes);
                collect(longStamp, longTime, out);
                return;
            }
            held.append(bytes);
            if (held.size() > maxHeldLine) {
                logLine(held, false, out);
                held.clear();
            }
            return;
        }
        const QByteArrayView piece = bytes.first(lf);
        bytes = bytes.sliced(lf + 1);
        if (inLongLine) {
            inLongLine = false;
            pipeline.feed(piece);
            // A carriage return the worker kept at the line's end needs one more, as the
            // pipeline drops one before a line feed.
            pipeline.feed(piece.endsWith('\r') ? QByteArrayView("\r\n") : QByteArrayView("\n"));
            collect(longStamp, longTime, out);
        } else if (!held.isEmpty()) {
            held.append(piece);
            logLine(held, true, out);
            held.clear();
        } else {
            logLine(piece, true, out);
        }
        ++lineNumber;
    }
}

void SessionLogParser::finish(ReplayItems &out)
{
    if (!decided) {
        decide(held);
        const QByteArray rest = std::move(held);
        held = QByteArray();
        if (!rest.isEmpty())
            feed(rest, out);
    }
    if (sessionLog && !held.isEmpty()) {
        logLine(held, true, out);
        held.clear();
    }
    inLongLine = false;
    pipeline.finish();
    collect(longStamp, longTime, out);
}

// A session log begins, after empty lines, with a start marker; one cut at its head with a
// stamped line.
void SessionLogParser::decide(QByteArrayView head)
{
    decided = true;
    const Record::Kind kind = SessionLogCodec::read(head).kind;
    sessionLog = kind == Record::Start || kind == Record::Line || kind == Record::Sent;
}

void SessionLogParser::plainFeed(QByteArrayView bytes, ReplayItems &out)
{
    pipeline.feed(bytes);
    const qint64 ended = countLineFeeds(bytes);
    // The items end in the last line the bytes completed (or in the one they go on with).
    const qint64 line = lineNumber + ended - (bytes.endsWith('\n') ? 1 : 0);
    lineNumber += ended;
    collect(QString(), -1, out, qMax<qint64>(1, line));
}

// One line of a session log (or the head of a long one, when ends is false).
void SessionLogParser::logLine(QByteArrayView line, bool ends, ReplayItems &out)
{
    if (line.isEmpty())
        return;
    const Record record = SessionLogCodec::read(line, ends);
    const QString stamp = QString::fromLatin1(record.stamp);
    switch (record.kind) {
    case Record::Line: {
        const qint64 time = timeOf(record.stamp);
        pipeline.feed(record.text);
        if (!ends) {
            inLongLine = true;
            longStamp = stamp;
            longTime = time;
        } else {
            pipeline.feed(record.text.endsWith('\r') ? QByteArrayView("\r\n")
                                                     : QByteArrayView("\n"));
        }
        collect(stamp, time, out);
        return;
    }
    case Record::End:
        return;
    case Record::ClearScreen:
        pipeline.feed("\x1b[2J");
        collect(stamp, timeOf(record.stamp), out);
        return;
    case Record::Sent:
    case Record::Notice: {
        ReplayItem item;
        if (record.kind == Record::Sent) {
            // Shown as sent, never through the pipeline: it is no line the target printed.
            item.event.line = QString::fromUtf8(record.text);
            item.sent = true;
        } else {
            item.notice = QString::fromUtf8(record.text);
        }
        item.stamp = stamp;
        item.time = timeOf(record.stamp);
        item.fileLine = lineNumber;
        item.session = sessions;
        out.append(std::move(item));
        return;
    }
    case Record::Start:
        ++sessions;
        sessionDate = record.started.date();
        dayOffset = 0;
        lastTimeOfDay = record.started.time().msecsSinceStartOfDay();
        return;
    case Record::Other:
        break;
    }
    // Something the link worker did not write: a line without a time stamp.
    pipeline.feed(line);
    if (!ends) {
        inLongLine = true;
        longStamp.clear();
        longTime = -1;
    } else {
        pipeline.feed(line.endsWith('\r') ? QByteArrayView("\r\n") : QByteArrayView("\n"));
    }
    collect(QString(), -1, out);
}

void SessionLogParser::collect(const QString &stamp, qint64 time, ReplayItems &out, qint64 line)
{
    QList<ReceivePipeline::Event> events = pipeline.takeEvents();
    for (ReceivePipeline::Event &event : events) {
        ReplayItem item;
        item.event = std::move(event);
        item.stamp = stamp;
        item.time = time;
        item.fileLine = line < 0 ? lineNumber : line;
        item.session = sessions;
        out.append(std::move(item));
    }
}

// Milliseconds since the epoch of a stamp read after the earlier ones of its session.
qint64 SessionLogParser::timeOf(QByteArrayView stamp)
{
    const int tod = TimeStamp::timeOfDay(stamp);
    // Stamps carry no date: one far before the last is on the next day (a clock set back a
    // little, as at the end of daylight saving time, is not).
    if (lastTimeOfDay >= 0 && tod < lastTimeOfDay - stepBack)
        ++dayOffset;
    lastTimeOfDay = tod;
    const QDate day = sessionDate.addDays(dayOffset);
    const int hour = tod / 3600000;
    const qint64 hourKey = day.toJulianDay() * 24 + hour;
    if (hourKey != offsetHour) {
        offsetHour = hourKey;
        offsetMs = qint64(QDateTime(day, QTime(hour, 0)).offsetFromUtc()) * 1000;
    }
    return (day.toJulianDay() - julianDayOfEpoch) * dayMs + tod - offsetMs;
}
