#include "textexport.h"

#include "filedialogs.h"

#include <QMessageBox>
#include <QSaveFile>

QString TextExport::save(QWidget *parent,
                         const QString &title,
                         const QString &fileName,
                         const QString &filter,
                         const QString &text)
{
    QString path = FileDialogs::saveFile(parent, DialogFolder::Export, title, fileName, filter);
    if (path.isEmpty())
        return QString();
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        QMessageBox::warning(parent,
                             tr("Export"),
                             tr("Cannot write %1: %2").arg(path, file.errorString()),
                             QMessageBox::Ok);
        return QString();
    }
    return path;
}
