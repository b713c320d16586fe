#pragma once

#include "dialogfolder.h"

#include <QString>

class QWidget;

// The save dialog of a file the video panel writes (a screenshot, a recording): it proposes
// "tracewell_<date>" in the folder last chosen for its kind, keeps the chosen file's folder in
// the settings store and tells whether that folder changed.
class VideoSaveDialog
{
public:
    // title and filter are the panel's texts, translated when the dialog opens.
    VideoSaveDialog(DialogFolder::Kind kind,
                    const char *title,
                    const QString &extension,
                    const char *filter);

    // The file chosen, empty when cancelled; folderChanged is set when its folder is not the one
    // stored before.
    QString ask(QWidget *parent, bool *folderChanged) const;
    // Makes dir the folder the dialog starts in; an empty one forgets the stored folder.
    void setFolder(const QString &dir) const;

private:
    DialogFolder::Kind kind;
    const char *title;
    QString extension;
    const char *filter;
};
