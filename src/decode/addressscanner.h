#pragma once

#include <QList>
#include <QStringView>

// Finds the code addresses a line may hold: "0x" and 4 to 16 hex digits, a word of its own.
class AddressScanner
{
public:
    struct Match
    {
        quint64 value = 0;
        // Where the address stands in the line, "0x" included.
        qsizetype start = 0;
        qsizetype length = 0;
        friend bool operator==(const Match &, const Match &) = default;
    };

    static QList<Match> scan(QStringView line);
};
