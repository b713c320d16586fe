#pragma once

#include "linesource.h"

#include <QString>

class QIODevice;

// How the lines of a source read as the raw view shows them: a stamp run ("[hh:mm:ss.zzz]  " or
// the time since the previous stamped line), then the text with visible symbols for the
// characters a text pane would take as a break. Also the whole text of a range of lines, built
// in one pass or written in pieces, as copy and export take it.
class ShownLines
{
public:
    // The stamp run of a line stamped at time (milliseconds since midnight): the clock, or in
    // the delta form the time since previous right-aligned in the same width ("—" when previous
    // is -1); empty for a line without stamp (time -1).
    static QString stampRun(int time, int previous, bool delta);
    // The text with a CR as ␍ and a paragraph or line separator or frame marker as ␤: one unit
    // for one, so that offsets stay where they are.
    static QString symbols(const QString &text);
    static void symbolsInPlace(QChar *begin, QChar *end);
    // The time of the nearest stamped line before line (-1 for none), as the delta form needs.
    static int previousTime(const LineSource &source, qint64 line);

    // The lines [from, to) as shown, each followed by a line feed, in one string reserved once.
    static QString text(const LineSource &source, qint64 from, qint64 to, bool delta);
    // The same as UTF-8, written in pieces; false when a write failed.
    static bool write(const LineSource &source, qint64 from, qint64 to, bool delta, QIODevice *out);
};
