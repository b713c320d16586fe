#pragma once

#include <QString>
#include <QStringList>

// Comma-separated values as spreadsheets read them (RFC 4180): a field that holds a comma, a
// double quote, a line break or space at either end is quoted, its quotes doubled. A field that
// a spreadsheet would take for a formula (it begins with =, +, -, @, a tab or a carriage return
// and is no plain number) is written with a leading apostrophe, so it opens as text.
class Csv
{
public:
    static QString field(const QString &text);
    // The fields joined by commas, ended by CR LF.
    static QString row(const QStringList &fields);
};
