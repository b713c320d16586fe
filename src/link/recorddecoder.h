#pragma once

#include "receivepipeline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <span>

// What one record (one line of the file) of a replayed file gives the raw view, found the way a
// replay finds it: the session-log codec reads the record, the receive pipeline reads a received
// line (escapes, clear-screens, lines cut at their bound, tags). A record is read on its own, as
// every line feed leaves the pipeline with nothing held; the one state that crosses records, a
// clear-screen that follows another with no line between, is the caller's. The common record (a
// stamped line without escapes, of any length up to the pipeline's bound) takes a quick way that
// decodes nothing. No I/O, no thread.
class RecordDecoder
{
public:
    // A record longer than this is read as the replay reads one too long to hold: only its head
    // is looked at for a stamp, and a stamp without a received line is text.
    static constexpr qsizetype maxWholeRecord = 4 * ReceivePipeline::maxLineLength;

    struct Item
    {
        enum Kind { Clear, Line, Notice, Sent };

        Kind kind = Line;
        // Milliseconds since midnight of the record's stamp; -1 for none.
        int timeOfDay = -1;
        // The text as UTF-8 in the record (quick) or decoded (text); a notice without its frame.
        bool decoded = false;
        QByteArrayView bytes;
        QString text;
        // A line's tag: as it stands in the record (any case, ASCII; quick) or found by the
        // pattern (upper case; decoded); empty for none.
        QByteArrayView tag;
        QByteArray foundTag;
        // The tag asks for every view to be cleared (the line itself is shown after the clear).
        bool clears = false;

        QString textString() const { return decoded ? text : QString::fromUtf8(bytes); }
        QByteArrayView tagBytes() const { return decoded ? QByteArrayView(foundTag) : tag; }
        QByteArray utf8() const { return decoded ? text.toUtf8() : bytes.toByteArray(); }
        // Length of the text in UTF-16 code units.
        qsizetype length() const;
        // The tag in upper case.
        QString tagString() const;
    };

    // Whether a file is a session log, from its first line that is not empty.
    static bool isSessionLog(QByteArrayView firstLine);

    explicit RecordDecoder(bool sessionLog = true)
        : logRecords(sessionLog)
    {}

    // A record without its line feed: whole, or the head of one longer than maxWholeRecord
    // whose rest follows through more() before end().
    void begin(QByteArrayView head, bool whole);
    void more(QByteArrayView bytes);
    // The record's line feed (or the end of the file).
    void end();
    // What the record has given since the last clearItems(), in order. Items taken the quick
    // way point into the bytes handed in, which must stay until the items are used.
    std::span<const Item> items() const { return {found.constData(), size_t(used)}; }
    void clearItems() { used = 0; }

private:
    // The next item, made anew or one of an earlier record's reused (a record gives one item
    // most of the time: it is not made for each).
    Item &add();
    void take();
    void receivedLine(QByteArrayView text, bool whole);
    bool quickLine(QByteArrayView text, int timeOfDay, qsizetype pipelineSize);

    bool logRecords;
    ReceivePipeline pipeline;
    QList<Item> found;
    qsizetype used = 0;
    // The record goes through the pipeline; with the stamp of its head.
    bool piped = false;
    int pipedTime = -1;
    char lastByte = 0;
};
