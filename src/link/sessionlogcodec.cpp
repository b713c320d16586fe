/*
 * Turns the events of a session log into UTF-8 lines and sorts lines read back into kinds. The
 * writing methods all end in marker() or stamped(), which add the closing line feed; read()
 * expects a line with it already taken off. Both directions share the constants below, so changing
 * one of the texts also changes which lines of existing files are recognised. No state is kept
 * between calls.
 */
#include "sessionlogcodec.h"

#include "sentmarker.h"
#include "timestamp.h"

namespace {

constexpr char startMarker[] = "--- Session started: ";
constexpr char endMarker[] = "--- Session ended: ";
constexpr char markerEnd[] = " ---";
constexpr char noticeStart[] = "--- ";
constexpr char clearScreenText[] = "--- screen cleared (ESC [ 2 J) ---";
constexpr char resumedText[] = "logging resumed, lines missing: ";
constexpr qsizetype stampLength = TimeStamp::length;

// Counts without the terminating null, which sizeof would include; the slices in read() depend on
// that.
constexpr qsizetype length(const char *text)
{
    return qsizetype(std::char_traits<char>::length(text));
}

QByteArray marker(const char *head, const QDateTime &when)
{
    return head + when.toString(Qt::ISODate).toUtf8() + markerEnd + '\n';
}

// The stamp, the separator (two spaces for a received line, one for the worker's own records)
// and the text, as one line.
QByteArray stamped(int timeOfDay, QByteArrayView separator, QByteArrayView text)
{
    // Exactly as long as the stamp, with no room for a terminating null, so it is appended below
    // with its length given.
    char stamp[stampLength];
    TimeStamp::writeTimeOfDay(timeOfDay, stamp);
    QByteArray record;
    record.reserve(stampLength + separator.size() + text.size() + 1);
    record.append(stamp, stampLength).append(separator).append(text).append('\n');
    return record;
}

QByteArray stampedNotice(int timeOfDay, QByteArrayView notice)
{
    QByteArray text;
    text.reserve(length(noticeStart) + notice.size() + length(markerEnd));
    text.append(noticeStart).append(notice).append(markerEnd);
    return stamped(timeOfDay, " ", text);
}

} // namespace

QByteArray SessionLogCodec::startRecord(const QDateTime &when)
{
    return '\n' + marker(startMarker, when);
}

QByteArray SessionLogCodec::endRecord(const QDateTime &when)
{
    return marker(endMarker, when);
}

QByteArray SessionLogCodec::lineRecord(int timeOfDay, const QString &line)
{
    // The text goes in as it is: a line feed inside it would split the record over two lines of
    // the file.
    return stamped(timeOfDay, "  ", line.toUtf8());
}

QByteArray SessionLogCodec::clearScreenRecord(int timeOfDay)
{
    return stamped(timeOfDay, " ", clearScreenText);
}

QByteArray SessionLogCodec::noticeRecord(int timeOfDay, const QString &notice)
{
    return stampedNotice(timeOfDay, notice.toUtf8());
}

QByteArray SessionLogCodec::resumedRecord(int timeOfDay, quint64 linesMissing)
{
    return stampedNotice(timeOfDay, resumedText + QByteArray::number(linesMissing));
}

QByteArray SessionLogCodec::sentRecord(int timeOfDay, const QString &marker)
{
    return stamped(timeOfDay, " ", marker.toUtf8());
}

// The stamp and text returned are views into line, so the caller has to keep those bytes for as
// long as it uses the record.
SessionLogCodec::Record SessionLogCodec::read(QByteArrayView line, bool whole)
{
    Record record;
    const bool hasStamp = line.size() > stampLength && TimeStamp::timeOfDay(line) >= 0;
    // The two spaces are enough: an empty received line is still a Line, with empty text.
    if (hasStamp && line.size() >= stampLength + 2 && line.sliced(stampLength, 2) == "  ") {
        record.kind = Record::Line;
        record.stamp = line.first(stampLength);
        record.text = line.sliced(stampLength + 2);
        return record;
    }
    if (!whole)
        return record;
    if (line.startsWith(endMarker) && line.endsWith(markerEnd)) {
        record.kind = Record::End;
        return record;
    }
    if (hasStamp && line.size() > stampLength + 1 && line.at(stampLength) == ' '
        && line.at(stampLength + 1) != ' ') {
        const QByteArrayView text = line.sliced(stampLength + 1);
        record.stamp = line.first(stampLength);
        // This text also begins and ends as a notice does, so it has to be compared before the
        // notice form is tried.
        if (text == clearScreenText) {
            record.kind = Record::ClearScreen;
        } else if (text.startsWith(SentMarker::prefix)) {
            record.kind = Record::Sent;
            record.text = text;
        } else if (text.size() > length(noticeStart) + length(markerEnd)
                   && text.startsWith(noticeStart) && text.endsWith(markerEnd)) {
            record.kind = Record::Notice;
            // The frame takes 8 characters, so the shortest notice makes a text of 9; an empty one
            // fails the size test and stays Other.
            record.text = text.sliced(length(noticeStart)).chopped(length(markerEnd));
        } else {
            // Other carries no stamp, so the one set above is taken back.
            record.stamp = {};
        }
        return record;
    }
    // The two parts take 21 and 4 characters. Without the size test a line of 24 could match both
    // by sharing one space, and the slicing below would go out of range.
    if (line.size() >= length(startMarker) + length(markerEnd) && line.startsWith(startMarker)
        && line.endsWith(markerEnd)) {
        const QByteArrayView iso = line.sliced(length(startMarker)).chopped(length(markerEnd));
        record.started = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
        // A date that does not parse leaves the line as Other.
        if (record.started.isValid())
            record.kind = Record::Start;
    }
    return record;
}
