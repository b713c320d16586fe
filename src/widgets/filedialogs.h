#pragma once

#include "dialogfolder.h"

#include <QString>
#include <QStringList>

class QWidget;

// The file dialogs of the program: each starts in the folder last chosen for its kind of file
// (DialogFolder) and remembers the folder of the file chosen.
namespace FileDialogs {

// "PREFIX_yyyyMMdd_hhmmss.EXTENSION" for now: the name a save dialog proposes.
QString datedName(const QString &prefix, const QString &extension);

// Asks for a file to save, proposing fileName in the kind's folder; the folder of the chosen file
// is remembered for the kind. Empty when the user cancelled.
QString saveFile(QWidget *parent,
                 DialogFolder::Kind kind,
                 const QString &title,
                 const QString &fileName,
                 const QString &filter);

// Asks for a file to open, starting in the kind's folder, which then becomes the chosen file's.
// Empty when the user cancelled.
QString
openFile(QWidget *parent, DialogFolder::Kind kind, const QString &title, const QString &filter);

// The same for one or more files; empty when the user cancelled.
QStringList
openFiles(QWidget *parent, DialogFolder::Kind kind, const QString &title, const QString &filter);

} // namespace FileDialogs
