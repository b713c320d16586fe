#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

// The local time of day as "hh:mm:ss.zzz", as the session log, the raw view and the tag history
// stamp their lines. Cheap enough for every line: asking the time zone costs more than the rest
// of a line's handling (with TZ unset glibc reads /etc/localtime each time), so each thread looks
// the offset from UTC up once per second of the clock; a change of daylight saving time, which
// happens on a whole second, therefore shows from its first millisecond.
class TimeStamp
{
public:
    static constexpr char format[] = "hh:mm:ss.zzz";
    static constexpr int length = 12;

    static QString now();
    static void writeNow(char (&out)[length]);
    // The stamp of any moment, given in milliseconds since the epoch.
    static void write(qint64 msecsSinceEpoch, char (&out)[length]);
    // The local time of day of a moment in milliseconds since midnight, as its stamp shows it.
    static int localTimeOfDay(qint64 msecsSinceEpoch);
    static void writeTimeOfDay(int msecsSinceMidnight, char (&out)[length]);
    // The stamp of a time of day, given in milliseconds since midnight.
    static QString ofTimeOfDay(int msecsSinceMidnight);
    // Milliseconds since midnight of the stamp that text begins with; -1 when it begins with none.
    static int timeOfDay(QByteArrayView text);
    static int timeOfDay(QStringView text);
};

// A stamp as it stands before a line in the raw view and the tag history, "[hh:mm:ss.zzz]  ":
// its characters, which the raw view's "[+12 ms]  " form has too.
constexpr qsizetype shownStampLength = 1 + TimeStamp::length + 3;
