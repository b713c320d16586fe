/*
 * Wraps the static QFileDialog calls, which block until the user is done, between a lookup of the
 * start folder in DialogFolder and a call that hands the result back to it.
 */
#include "filedialogs.h"

#include <QDateTime>
#include <QFileDialog>

namespace FileDialogs {

QString datedName(const QString &prefix, const QString &extension)
{
    // One arg() call with three strings fills all places at once, so a "%2" inside prefix stays as
    // it is.
    return QStringLiteral("%1_%2.%3")
            .arg(prefix,
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")),
                 extension);
}

QString saveFile(QWidget *parent,
                 DialogFolder::Kind kind,
                 const QString &title,
                 const QString &fileName,
                 const QString &filter)
{
    QString path = QFileDialog::getSaveFileName(
            parent, title, DialogFolder::proposal(kind, fileName), filter);
    // Reached after a cancel too, with an empty path.
    DialogFolder::remember(kind, path);
    return path;
}

QString
openFile(QWidget *parent, DialogFolder::Kind kind, const QString &title, const QString &filter)
{
    QString path = QFileDialog::getOpenFileName(parent, title, DialogFolder::folder(kind), filter);
    DialogFolder::remember(kind, path);
    return path;
}

QStringList
openFiles(QWidget *parent, DialogFolder::Kind kind, const QString &title, const QString &filter)
{
    const QStringList paths
            = QFileDialog::getOpenFileNames(parent, title, DialogFolder::folder(kind), filter);
    // The first file stands for the whole choice; value(0) gives an empty string for an empty
    // list, where at(0) would be out of range.
    DialogFolder::remember(kind, paths.value(0));
    return paths;
}

} // namespace FileDialogs
