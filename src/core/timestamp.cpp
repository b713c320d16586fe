#include "timestamp.h"

#include <QDateTime>

#include <limits>

void TimeStamp::write(qint64 now, char (&out)[length])
{
    static thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    static thread_local qint64 offsetMs = 0;
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (second != cachedSecond) {
        cachedSecond = second;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000;
    }
    constexpr qint64 day = 24 * 3600 * 1000;
    const qint64 ms = ((now + offsetMs) % day + day) % day;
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
