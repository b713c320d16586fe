/*
 * Turns moments and times of day into the twelve characters of a stamp, and stamps back into
 * milliseconds. The writers end in one formatter that fills the caller's array and adds no
 * terminating null, so QString is given the length. Both parsers share one template. The offset
 * from UTC is cached per thread, so it needs no lock.
 */
#include "timestamp.h"

#include <QDateTime>

#include <limits>

namespace {

void formatTimeOfDay(qint64 ms, char (&out)[TimeStamp::length])
{
    const auto two = [&out](int at, qint64 v) {
        out[at] = char('0' + v / 10);
        out[at + 1] = char('0' + v % 10);
    };
    two(0, ms / 3600000);
    out[2] = ':';
    two(3, ms / 60000 % 60);
    out[5] = ':';
    two(6, ms / 1000 % 60);
    out[8] = '.';
    out[9] = char('0' + ms % 1000 / 100);
    two(10, ms % 100);
}

template<typename Char>
int parseTimeOfDay(const Char *p, qsizetype size)
{
    if (size < TimeStamp::length)
        return -1;
    const auto digit = [p](int at) {
        const auto c = p[at];
        return c >= '0' && c <= '9' ? int(c - '0') : -1;
    };
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        if (digit(i) < 0)
            return -1;
    if (p[2] != ':' || p[5] != ':' || p[8] != '.')
        return -1;
    const auto two = [&digit](int at) { return digit(at) * 10 + digit(at + 1); };
    const int h = two(0), m = two(3), sec = two(6);
    if (h > 23 || m > 59 || sec > 59)
        return -1;
    // "01:02:03.045" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 0 + 45 = 3723045.
    return ((h * 60 + m) * 60 + sec) * 1000 + digit(9) * 100 + two(10);
}

} // namespace

int TimeStamp::localTimeOfDay(qint64 now)
{
    static thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    static thread_local qint64 offsetMs = 0;
    // Rounds down for moments before 1970 too: -1 gives second -1, where plain division would give
    // 0.
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (second != cachedSecond) {
        cachedSecond = second;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000;
    }
    constexpr qint64 day = 24 * 3600 * 1000;
    // A remainder can be negative, hence the added day: now 0 at an offset of -5 hours gives
    // -18000000, then 68400000, which is 19:00.
    return int(((now + offsetMs) % day + day) % day);
}

void TimeStamp::write(qint64 now, char (&out)[length])
{
    writeTimeOfDay(localTimeOfDay(now), out);
}

void TimeStamp::writeTimeOfDay(int msecsSinceMidnight, char (&out)[length])
{
    formatTimeOfDay(msecsSinceMidnight, out);
}

void TimeStamp::writeNow(char (&out)[length])
{
    write(QDateTime::currentMSecsSinceEpoch(), out);
}

QString TimeStamp::now()
{
    char stamp[length];
    writeNow(stamp);
    return QString::fromLatin1(stamp, length);
}

QString TimeStamp::ofTimeOfDay(int msecsSinceMidnight)
{
    char stamp[length];
    formatTimeOfDay(msecsSinceMidnight, stamp);
    return QString::fromLatin1(stamp, length);
}

int TimeStamp::timeOfDay(QByteArrayView text)
{
    return parseTimeOfDay(text.data(), text.size());
}

int TimeStamp::timeOfDay(QStringView text)
{
    return parseTimeOfDay(text.utf16(), text.size());
}
