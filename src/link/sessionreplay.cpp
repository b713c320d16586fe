#include "sessionreplay.h"

#include "sessionlogformat.h"
#include "timestamp.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstring>

namespace {

using SessionLogFormat::endMarker;
using SessionLogFormat::markerEnd;
using SessionLogFormat::startMarker;
constexpr qsizetype stampLength = TimeStamp::length;
// The stamp and the two spaces after it.
constexpr qsizetype prefixLength = stampLength + 2;
constexpr qint64 dayMs = 24 * 3600 * 1000;
constexpr qint64 julianDayOfEpoch = 2440588;
// Plain text goes through the pipeline in pieces of this size.
constexpr qsizetype plainChunk = 64 * 1024;
// A running replay looks at least this often whether something is due.
constexpr int maxWaitMs = 50;

bool isStampedLine(QByteArrayView line)
{
    return line.size() >= prefixLength && TimeStamp::timeOfDay(line) >= 0
           && line.sliced(stampLength, 2) == "  ";
}

bool isClearScreenRecord(QByteArrayView line)
{
    return line.size()
                   == stampLength + 1 + qsizetype(sizeof SessionLogFormat::clearScreenRecord) - 1
           && TimeStamp::timeOfDay(line) >= 0 && line.at(stampLength) == ' '
           && line.sliced(stampLength + 1) == SessionLogFormat::clearScreenRecord;
}

// What the record of logging resumed after a write error says ("logging resumed, lines missing:
// 12"); empty when line is none.
QByteArrayView resumedRecordText(QByteArrayView line)
{
    constexpr qsizetype prefix = sizeof SessionLogFormat::resumedRecord - 1;
    constexpr qsizetype suffix = sizeof markerEnd - 1;
    if (line.size() <= stampLength + 1 + prefix + suffix || TimeStamp::timeOfDay(line) < 0
        || line.at(stampLength) != ' ')
        return {};
    const QByteArrayView record = line.sliced(stampLength + 1);
    if (!record.startsWith(SessionLogFormat::resumedRecord) || !record.endsWith(markerEnd))
        return {};
    const QByteArrayView count = record.sliced(prefix, record.size() - prefix - suffix);
    for (const char c : count) {
        if (c < '0' || c > '9')
            return {};
    }
    return record.sliced(4, record.size() - 4 - suffix); // without "--- " and " ---"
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

} // namespace

SessionReplay::SessionReplay(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &SessionReplay::step);
}

bool SessionReplay::open(const QString &filePath)
{
    stop();
    path = filePath;
    error.clear();
    content.clear();
    QFile file(filePath);
    if (QFileInfo(filePath).isDir()) {
        error = tr("Cannot read %1: it is a folder").arg(filePath);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("Cannot read %1: %2").arg(filePath, file.errorString());
        return false;
    }
    content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = tr("Cannot read %1: %2").arg(filePath, file.errorString());
        content.clear();
        return false;
    }

    // A session log begins, after empty lines, with a start marker; one cut at its head with a
    // stamped line.
    sessionLog = false;
    QByteArrayView rest(content);
    while (rest.startsWith('\n'))
        rest = rest.sliced(1);
    const qsizetype lf = rest.indexOf('\n');
    const QByteArrayView first = lf < 0 ? rest : rest.first(lf);
    sessionLog = startMarkerTime(first).isValid() || isStampedLine(first);
    // Stamps before any start marker belong to the day the file was last written.
    const QDate fileDate = QFileInfo(file).lastModified().date();

    position = 0;
    finishFed = false;
    pipeline.reset();
    sessionDate = fileDate.isValid() ? fileDate : QDate::currentDate();
    dayOffset = 0;
    lastTimeOfDay = -1;
    offsetHour = -1;
    lastTime = -1;
    dueClock = 0;
    queue.clear();
    queueDue.clear();
    queueHead = 0;
    return true;
}

void SessionReplay::start(int speed)
{
    pace = qMax(0, speed);
    running = true;
    paused = false;
    clockBase = 0;
    wallClock.start();
    timer->start(0);
}

void SessionReplay::setSpeed(int speed)
{
    speed = qMax(0, speed);
    if (speed == pace)
        return;
    // Paced play goes on from the next item, wherever an unpaced one left it.
    clockBase = pace == 0 ? (queueHead < queueDue.size() ? queueDue.at(queueHead) : dueClock)
                          : replayClock();
    wallClock.restart();
    pace = speed;
    if (running && !paused)
        timer->start(0);
}

void SessionReplay::setPaused(bool pause)
{
    if (pause == paused)
        return;
    if (pause) {
        clockBase = replayClock();
        paused = true;
        timer->stop();
        return;
    }
    paused = false;
    wallClock.restart();
    if (running)
        timer->start(0);
}

void SessionReplay::stop()
{
    running = false;
    paused = false;
    timer->stop();
}

bool SessionReplay::isRunning() const
{
    return running;
}

bool SessionReplay::atEnd() const
{
    return queueHead >= queue.size() && position >= content.size() && finishFed;
}

QList<SessionReplay::Item> SessionReplay::takeNext(qsizetype maxItems)
{
    QList<Item> out;
    while (out.size() < maxItems && queueHead < queue.size()) {
        out.append(std::move(queue[queueHead]));
        ++queueHead;
    }
    if (queueHead >= queue.size()) {
        queue.clear();
        queueDue.clear();
        queueHead = 0;
    }
    if (out.size() < maxItems)
        out.append(takeItems(maxItems - out.size(), nullptr));
    return out;
}

qint64 SessionReplay::replayClock() const
{
    if (paused)
        return clockBase;
    return clockBase + wallClock.elapsed() * pace;
}

void SessionReplay::step()
{
    if (!running || paused)
        return;
    QList<Item> out;
    qint64 wait = 0;
    if (pace == 0 || !sessionLog) {
        out = takeNext(itemsPerStep);
    } else {
        const qint64 now = replayClock();
        while (out.size() < itemsPerStep) {
            if (queueHead >= queue.size()) {
                queue.clear();
                queueDue.clear();
                queueHead = 0;
                queue = takeItems(256, &queueDue);
                if (queue.isEmpty())
                    break;
            }
            const qint64 due = queueDue.at(queueHead);
            if (due > now) {
                wait = (due - now + pace - 1) / pace;
                break;
            }
            out.append(std::move(queue[queueHead]));
            ++queueHead;
        }
    }
    if (!out.isEmpty())
        emit itemsReady(out);
    if (!running)
        return; // a receiver stopped the replay
    if (atEnd()) {
        running = false;
        emit finished();
        return;
    }
    timer->start(int(qMin<qint64>(wait, maxWaitMs)));
}

// Reads the next line or start marker of a session log; false at the end of the file.
bool SessionReplay::readEntry(Entry &entry)
{
    while (position < content.size()) {
        const char *begin = content.constData() + position;
        const qsizetype left = content.size() - position;
        const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', left));
        const qsizetype length = lf ? lf - begin : left;
        position += lf ? length + 1 : length;
        const QByteArrayView line(begin, length);
        if (line.isEmpty())
            continue;
        entry = Entry();
        if (isStampedLine(line)) {
            entry.text = line.sliced(prefixLength);
            entry.stamp = begin;
            entry.timeOfDay = TimeStamp::timeOfDay(line);
            return true;
        }
        if (line.startsWith(endMarker) && line.endsWith(markerEnd))
            continue;
        if (isClearScreenRecord(line)) {
            entry.clearScreen = true;
            entry.stamp = begin;
            entry.timeOfDay = TimeStamp::timeOfDay(line);
            return true;
        }
        if (const QByteArrayView resumed = resumedRecordText(line); !resumed.isEmpty()) {
            entry.resumed = true;
            entry.text = resumed;
            entry.stamp = begin;
            entry.timeOfDay = TimeStamp::timeOfDay(line);
            return true;
        }
        const QDateTime started = startMarkerTime(line);
        if (started.isValid()) {
            entry.sessionStart = true;
            entry.date = started.date();
            entry.timeOfDay = started.time().msecsSinceStartOfDay();
            return true;
        }
        // Something the link worker did not write: a line without a time stamp.
        entry.text = line;
        return true;
    }
    return false;
}

// Milliseconds since the epoch of a stamp read after the earlier ones of its session.
qint64 SessionReplay::timeOf(const char *stamp)
{
    const int tod = TimeStamp::timeOfDay(QByteArrayView(stamp, stampLength));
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

QList<SessionReplay::Item> SessionReplay::takeItems(qsizetype maxItems, QList<qint64> *dues)
{
    QList<Item> out;
    // The pipeline's events, then the log's own note if there is one.
    const auto collect = [&](const QString &stamp, qint64 time, QByteArrayView notice = {}) {
        QList<ReceivePipeline::Event> events = pipeline.takeEvents();
        const qsizetype fromPipeline = events.size();
        if (!notice.isEmpty()) {
            ReceivePipeline::Event note;
            note.line = QString::fromUtf8(notice);
            events.append(std::move(note));
        }
        qint64 due = dueClock;
        if (dues && time >= 0) {
            if (lastTime >= 0)
                dueClock += qMax<qint64>(0, time - lastTime);
            lastTime = time;
            due = dueClock;
        }
        for (qsizetype i = 0; i < events.size(); ++i) {
            Item item{std::move(events[i]), stamp, time};
            item.notice = i >= fromPipeline;
            out.append(std::move(item));
            if (dues)
                dues->append(due);
        }
    };

    if (!sessionLog) {
        while (out.size() < maxItems && position < content.size()) {
            const qsizetype n = qMin(plainChunk, content.size() - position);
            pipeline.feed(QByteArrayView(content.constData() + position, n));
            position += n;
            collect(QString(), -1);
        }
        if (position >= content.size() && !finishFed && out.size() < maxItems) {
            pipeline.finish();
            finishFed = true;
            collect(QString(), -1);
        }
        return out;
    }

    Entry entry;
    while (out.size() < maxItems && readEntry(entry)) {
        if (entry.sessionStart) {
            sessionDate = entry.date;
            dayOffset = 0;
            lastTimeOfDay = entry.timeOfDay;
            lastTime = -1;
            continue;
        }
        // The line as the link worker handed it on; a carriage return it kept at its end needs
        // one more, as the pipeline drops one before a line feed.
        const QByteArrayView text = entry.text;
        if (entry.resumed) {
            collect(QString::fromLatin1(entry.stamp, stampLength), timeOf(entry.stamp), text);
            continue;
        }
        if (entry.clearScreen) {
            pipeline.feed("\x1b[2J");
        } else if (text.endsWith('\r')) {
            pipeline.feed(text);
            pipeline.feed("\r\n");
        } else if (text.data()[text.size()] == '\n') {
            // The file's own line feed (a QByteArray ends in a NUL, so the test stays inside).
            pipeline.feed(QByteArrayView(text.data(), text.size() + 1));
        } else {
            pipeline.feed(text);
            pipeline.feed("\n");
        }
        if (entry.stamp)
            collect(QString::fromLatin1(entry.stamp, stampLength), timeOf(entry.stamp));
        else
            collect(QString(), -1);
    }
    if (position >= content.size() && !finishFed) {
        pipeline.finish();
        finishFed = true;
        collect(QString(), -1);
    }
    return out;
}
