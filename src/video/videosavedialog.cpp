/*
 * Asks where to save one kind of file; the folder is held by DialogFolder, not the object, so both
 * methods are const.
 */
#include "videosavedialog.h"
#include "filedialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

// Keeps the title and filter pointers, not copies: the texts must outlive the object, as literals
// do.
VideoSaveDialog::VideoSaveDialog(DialogFolder::Kind folderKind,
                                 const char *dialogTitle,
                                 const QString &fileExtension,
                                 const char *fileFilter)
    : kind(folderKind)
    , title(dialogTitle)
    , extension(fileExtension)
    , filter(fileFilter)
{}

// folderChanged is written on cancel too, as false, so it must not be null.
QString VideoSaveDialog::ask(QWidget *parent, bool *folderChanged) const
{
    // Read before the dialog, which may replace the remembered folder.
    const QString before = DialogFolder::remembered(kind);
    QString path
            = FileDialogs::saveFile(parent,
                                    kind,
                                    QCoreApplication::translate("VideoWidget", title),
                                    FileDialogs::datedName(QStringLiteral("tracewell"), extension),
                                    QCoreApplication::translate("VideoWidget", filter));
    *folderChanged = !path.isEmpty() && QFileInfo(path).absolutePath() != before;
    return path;
}

void VideoSaveDialog::setFolder(const QString &dir) const
{
    DialogFolder::setRemembered(kind, dir);
}
