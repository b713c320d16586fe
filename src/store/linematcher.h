#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <functional>

// Finds a needle, case-insensitively, in one line as the raw view shows it: "[hh:mm:ss.zzz]  "
// before the text when the line has a stamp, given the line's time of day and its UTF-8 text.
// Positions are UTF-16 code units of that shown text. An ASCII needle is looked for in the
// UTF-8 bytes themselves (16 at a time, ASCII letters folded); any other needle in the decoded
// line with Unicode case folding.
class LineMatcher
{
public:
    explicit LineMatcher(const QString &needle);

    bool isEmpty() const { return folded.isEmpty(); }
    // UTF-16 code units a match spans.
    qsizetype length() const { return folded.size(); }

    // Calls visit(start) for every match in order of start (overlapping ones too) until visit
    // returns false; false when it was stopped.
    template<typename Visit>
    bool forEach(int timeOfDay, QByteArrayView text, Visit &&visit) const
    {
        if (isEmpty())
            return true;
        if (!ascii)
            return forEachFolded(timeOfDay, text, visit);
        const qsizetype stamp = timeOfDay >= 0 ? stampLength : 0;
        if (stamp && inStamp) {
            // A match that begins in the stamp reaches at most the needle's length less one
            // into the text.
            const qsizetype tail = std::min(bytes.size() - 1, text.size());
            QVarLengthArray<char, 256> shown(stampLength + tail);
            writeStamp(timeOfDay, shown.data());
            std::copy_n(text.data(), tail, shown.data() + stampLength);
            for (qsizetype at = find(shown.data(), shown.size(), 0); at >= 0 && at < stampLength;
                 at = find(shown.data(), shown.size(), at + 1)) {
                if (!visit(at))
                    return false;
            }
        }
        qsizetype counted = 0;
        qsizetype units = 0;
        for (qsizetype at = find(text.data(), text.size(), 0); at >= 0;
             at = find(text.data(), text.size(), at + 1)) {
            units += utf16Length(text.sliced(counted, at - counted));
            counted = at;
            if (!visit(stamp + units))
                return false;
        }
        return true;
    }

    // "[hh:mm:ss.zzz]  ".
    static constexpr qsizetype stampLength = 16;

private:
    qsizetype find(const char *haystack, qsizetype size, qsizetype from) const;
    bool forEachFolded(int timeOfDay,
                       QByteArrayView text,
                       const std::function<bool(qsizetype)> &visit) const;
    static void writeStamp(int timeOfDay, char *out);
    static qsizetype utf16Length(QByteArrayView utf8);

    QString folded;
    // An ASCII needle in lower case.
    QByteArray bytes;
    bool ascii = false;
    // Whether a match could begin in the stamp (the needle begins with a character of a stamp).
    bool inStamp = false;
};
