#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

class QIODevice;
class QWidget;

// An export the user asked for: a save dialog that starts in the exports' folder, then the text
// written as UTF-8, whole or not at all. A failure is shown in a warning box.
class TextExport
{
    Q_DECLARE_TR_FUNCTIONS(TextExport)

public:
    // The path written; empty when the user cancelled or the file could not be written.
    static QString save(QWidget *parent,
                        const QString &title,
                        const QString &fileName,
                        const QString &filter,
                        const QString &text);
    // The same with the text written by write in pieces (false: a write failed), as a large
    // one is best written.
    static QString save(QWidget *parent,
                        const QString &title,
                        const QString &fileName,
                        const QString &filter,
                        const std::function<bool(QIODevice *)> &write);
};
