#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

// The layout of every record of a session log, written by the link worker and read back by the
// replay. Each record is one line of the file. A received line is its time stamp, two spaces and
// the line; every record the worker writes for itself (a clear-screen, a marker of the link, a
// sent line) has one space after its stamp, so that no line the target prints can pass for one.
// The session's start and end markers carry the local date and time (ISO, to the second).
class SessionLogCodec
{
public:
    // A line feed first: every session is set off by an empty line, also at the top of a file.
    static QByteArray startRecord(const QDateTime &when);
    static QByteArray endRecord(const QDateTime &when);
    // timeOfDay: milliseconds since midnight, as the stamp shows it.
    static QByteArray lineRecord(int timeOfDay, const QString &line);
    // Where the target cleared its screen with ESC [ 2 J: written as words, since the bytes
    // themselves would clear the terminal of anyone reading the log with cat.
    static QByteArray clearScreenRecord(int timeOfDay);
    // A marker of the link ("link lost: ...", "disconnected").
    static QByteArray noticeRecord(int timeOfDay, const QString &notice);
    // Where logging went on after a write error had interrupted it; read back as a notice.
    static QByteArray resumedRecord(int timeOfDay, quint64 linesMissing);
    // Bytes the user sent, as their marker ("→ hello"; SentMarker keeps it on one line).
    static QByteArray sentRecord(int timeOfDay, const QString &marker);

    // One line of a file, without its line feed, as read back.
    struct Record
    {
        enum Kind { Other, Start, End, Line, ClearScreen, Notice, Sent };

        Kind kind = Other;
        // The stamp as written ("hh:mm:ss.zzz") for Line, ClearScreen, Notice and Sent.
        QByteArrayView stamp;
        // The received line (Line), the notice (Notice) or the sent marker (Sent).
        QByteArrayView text;
        // When the session began (Start).
        QDateTime started;
    };

    // The head of a line too long to hold whole is recognised as a received line only.
    static Record read(QByteArrayView line, bool whole = true);
};
