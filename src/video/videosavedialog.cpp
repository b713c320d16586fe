#include "videosavedialog.h"
#include "filedialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

VideoSaveDialog::VideoSaveDialog(DialogFolder::Kind kind,
                                 const char *title,
                                 const QString &extension,
                                 const char *filter)
    : kind(kind)
    , title(title)
    , extension(extension)
    , filter(filter)
{}

QString VideoSaveDialog::ask(QWidget *parent, bool *folderChanged) const
{
    const QString before = DialogFolder::remembered(kind);
    const QString path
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
