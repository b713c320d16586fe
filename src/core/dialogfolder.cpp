/*
 * Keeps a start folder for each kind of file dialog and works out one to open with. Reading goes
 * from the kind's settings key to the stored path, then through a check on disk to the kind's
 * usual place and, failing that, the home folder. Writing puts the path under the same key and
 * syncs at once. Nothing is held between calls except in the settings.
 */
#include "dialogfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

// The program's settings store (organisation and application as the program sets them).
QSettings store()
{
    // QSettings cannot be copied. Returning the temporary directly builds it in the caller's
    // place; a named local here would not compile.
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString usualPlace(DialogFolder::Kind kind)
{
    QString place;
    switch (kind) {
    case DialogFolder::ManualScreenshot:
    case DialogFolder::AutoScreenshot:
        place = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        break;
    case DialogFolder::Recording:
        place = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        break;
    case DialogFolder::Replay:
        // Logs are most likely where the connect dialog last wrote one.
        place = DialogFolder::folder(DialogFolder::SessionLog);
        break;
    // For these kinds place stays empty, isFolder() rejects it and the home folder is returned.
    // This also ends the Replay case, which arrives here through folder(SessionLog) when no usable
    // log folder is stored.
    case DialogFolder::SessionLog:
    case DialogFolder::Firmware:
    case DialogFolder::Export:
    case DialogFolder::PlotImage:
        break;
    }
    return isFolder(place) ? place : QDir::homePath();
}

} // namespace

QString DialogFolder::settingsKey(Kind kind)
{
    switch (kind) {
    case SessionLog:
        return QStringLiteral("sessionlog/lastDir");
    case Replay:
        return QStringLiteral("replay/lastDir");
    case Export:
        return QStringLiteral("export/lastDir");
    case PlotImage:
        return QStringLiteral("plot/lastDir");
    case ManualScreenshot:
        return QStringLiteral("screenshot/lastManualDir");
    case Recording:
        return QStringLiteral("video/lastDir");
    case AutoScreenshot:
        return QStringLiteral("screenshot/autoDir");
    case Firmware:
        return QStringLiteral("firmware/lastDir");
    }
    return QString();
}

QString DialogFolder::folder(Kind kind)
{
    return folder(kind, store().value(settingsKey(kind)).toString());
}

QString DialogFolder::folder(Kind kind, const QString &remembered)
{
    return isFolder(remembered) ? remembered : usualPlace(kind);
}

QString DialogFolder::proposal(Kind kind, const QString &fileName)
{
    return QDir(folder(kind)).filePath(fileName);
}

QString DialogFolder::remember(Kind kind, const QString &chosenFile)
{
    if (chosenFile.isEmpty())
        return QString();
    // The path is only taken apart as text, so the file need not exist yet: "/a/b/run.log" gives
    // "/a/b".
    QString dir = QFileInfo(chosenFile).absolutePath();
    QSettings settings = store();
    settings.setValue(settingsKey(kind), dir);
    settings.sync();
    return dir;
}

QString DialogFolder::remembered(Kind kind)
{
    return store().value(settingsKey(kind)).toString();
}

void DialogFolder::setRemembered(Kind kind, const QString &folder)
{
    QSettings settings = store();
    if (folder.isEmpty())
        settings.remove(settingsKey(kind));
    else
        settings.setValue(settingsKey(kind), folder);
    settings.sync();
}
