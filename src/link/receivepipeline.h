#pragma once

#include "receivedline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Turns the byte stream of a link into what the program acts on, in stream order: lines (with
// their tag and control request, if any) and clear-screens. However the stream is cut into
// feed() calls, the result is the same; what cannot be decided yet waits for the next bytes or
// for finish(). No I/O, no thread, no timer.
class ReceivePipeline
{
public:
    // Text longer than this many characters without a line feed is handed on in pieces of this
    // length, each a line of its own.
    static constexpr qsizetype maxLineLength = 64 * 1024;
    // A longer escape sequence is text, wherever the stream was cut.
    static constexpr qsizetype maxEscapeLength = 256;

    using Request = LineRequest;

    struct Event
    {
        enum Kind { Line, ClearScreen };

        Kind kind = Line;
        QString line;
        // Empty unless the line is a tag line.
        QString tag;
        QString value;
        Request request = Request::None;
    };

    void feed(QByteArrayView bytes);
    // The stream has ended (the link closed or dropped): what waits for a line feed is handed
    // on as if one had come.
    void finish();
    // Forgets what has not been handed on; the next bytes begin a new stream.
    void reset();

    // The events found since the last call, in stream order.
    QList<Event> takeEvents();

private:
    void scan(const char *data, qsizetype size);
    void completeLine(const char *data, qsizetype size);
    void appendPartial(const char *data, qsizetype size);
    QString decode(const char *data, qsizetype size, bool lineEnds);
    qsizetype handOnPieces();
    void handOn(QString line);
    void handOnClear();

    QList<Event> events;
    // Decoded, escape-free text after the last line feed.
    QString lineBuffer;
    // The bytes of a UTF-8 character not yet complete at the end of the last feed.
    QByteArray utf8Tail;
    // Decoded text of an escape sequence not yet complete at the end of the last feed.
    QString escapeTail;
    // How many bytes of a clear-screen sequence the last feed ended with (held back, not text yet).
    qsizetype clearMatched = 0;
    // A clear-screen was handed on and no line since: a further one changes nothing.
    bool clearedSinceLine = false;
};
