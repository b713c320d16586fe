#include "sessionlogparser.h"

#include "sentmarker.h"
#include "sessionlogformat.h"
#include "timestamp.h"

#include <QDateTime>
#include <QTime>

namespace {

using SessionLogFormat::endMarker;
using SessionLogFormat::markerEnd;
using SessionLogFormat::noticeStart;
using SessionLogFormat::startMarker;
constexpr qsizetype stampLength = TimeStamp::length;
// The stamp and the two spaces after it.
constexpr qsizetype prefixLength = stampLength + 2;
constexpr qint64 dayMs = 24 * 3600 * 1000;
constexpr qint64 julianDayOfEpoch = 2440588;

bool isStampedLine(QByteArrayView line)
{
    return line.size() >= prefixLength && TimeStamp::timeOfDay(line) >= 0
           && line.sliced(stampLength, 2) == "  ";
}

// The text after the stamp and one space of a record the worker wrote for itself, or an empty
// view when line is none.
QByteArrayView recordText(QByteArrayView line)
{
    if (line.size() <= stampLength + 1 || TimeStamp::timeOfDay(line) < 0
        || line.at(stampLength) != ' ' || line.at(stampLength + 1) == ' ')
        return {};
    return line.sliced(stampLength + 1);
}

// The date and time of a start marker; invalid when line is none.
QDateTime startMarkerTime(QByteArrayView line)
{
    if (!line.startsWith(startMarker) || !line.endsWith(markerEnd))
        return {};
    const QByteArrayView iso
            = line.sliced(sizeof startMarker - 1,
                          line.size() - (sizeof startMarker - 1) - (sizeof markerEnd - 1));
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

qsizetype countLineFeeds(QByteArrayView bytes)
{
    return bytes.count('\n');
}

} // namespace

SessionLogParser::SessionLogParser(QDate fileDate)
    : sessionDate(fileDate.isValid() ? fileDate : QDate::currentDate())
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
    sessionLog = startMarkerTime(head).isValid() || isStampedLine(head)
                 || recordText(head).startsWith(SentMarker::prefix);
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
    if (isStampedLine(line)) {
        const QByteArrayView text = line.sliced(prefixLength);
        const QString stamp = QString::fromLatin1(line.first(stampLength));
        const qint64 time = timeOf(line.first(stampLength));
        pipeline.feed(text);
        if (!ends) {
            inLongLine = true;
            longStamp = stamp;
            longTime = time;
        } else {
            pipeline.feed(text.endsWith('\r') ? QByteArrayView("\r\n") : QByteArrayView("\n"));
        }
        collect(stamp, time, out);
        return;
    }
    if (ends) {
        if (line.startsWith(endMarker) && line.endsWith(markerEnd))
            return;
        const QByteArrayView record = recordText(line);
        if (record == SessionLogFormat::clearScreenRecord) {
            pipeline.feed("\x1b[2J");
            collect(QString::fromLatin1(line.first(stampLength)),
                    timeOf(line.first(stampLength)),
                    out);
            return;
        }
        if (record.startsWith(SentMarker::prefix)) {
            // Shown as sent, never through the pipeline: it is no line the target printed.
            ReplayItem item;
            item.event.line = QString::fromUtf8(record);
            item.sent = true;
            item.stamp = QString::fromLatin1(line.first(stampLength));
            item.time = timeOf(line.first(stampLength));
            item.fileLine = lineNumber;
            item.session = sessions;
            out.append(std::move(item));
            return;
        }
        if (record.size() > qsizetype(sizeof noticeStart - 1 + sizeof markerEnd - 1)
            && record.startsWith(noticeStart) && record.endsWith(markerEnd)) {
            ReplayItem item;
            item.notice = QString::fromUtf8(
                    record.sliced(sizeof noticeStart - 1).chopped(sizeof markerEnd - 1));
            item.stamp = QString::fromLatin1(line.first(stampLength));
            item.time = timeOf(line.first(stampLength));
            item.fileLine = lineNumber;
            item.session = sessions;
            out.append(std::move(item));
            return;
        }
        const QDateTime started = startMarkerTime(line);
        if (started.isValid()) {
            ++sessions;
            sessionDate = started.date();
            dayOffset = 0;
            lastTimeOfDay = started.time().msecsSinceStartOfDay();
            return;
        }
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
    if (lastTimeOfDay >= 0 && tod < lastTimeOfDay - dayMs / 2)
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
