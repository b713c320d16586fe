#pragma once

#include <QByteArray>
#include <QString>

// How bytes the user sent to the target are shown in the raw view and recorded in the session
// log: "→ " and the bytes as one line of text, without the one line ending they end with.
// Control characters, bytes that are no UTF-8 and the backslash are written in the send bar's
// escape syntax, so the text stays on one line and decodes to exactly the bytes sent before
// that line ending.
class SentMarker
{
public:
    // "→ " in UTF-8, as it opens a marker.
    static constexpr char prefix[] = "\xe2\x86\x92 ";

    static QString text(const QByteArray &bytes);
};
