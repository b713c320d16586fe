/*
 * Asks for a path and writes the export there through a QSaveFile, so a file already at that path
 * keeps its content unless every step succeeds.
 */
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
    return save(parent, title, fileName, filter, [&text](QIODevice *out) {
        const QByteArray bytes = text.toUtf8();
        // Compares bytes, not characters: "é" is one QChar but two bytes in UTF-8.
        return out->write(bytes) == bytes.size();
    });
}

QString TextExport::save(QWidget *parent,
                         const QString &title,
                         const QString &fileName,
                         const QString &filter,
                         const std::function<bool(QIODevice *)> &write)
{
    QString path = FileDialogs::saveFile(parent, DialogFolder::Export, title, fileName, filter);
    if (path.isEmpty())
        return QString();
    QSaveFile file(path);
    // The order matters: a false from write skips commit(), and a QSaveFile destroyed without a
    // commit discards what was written.
    if (!file.open(QIODevice::WriteOnly) || !write(&file) || !file.commit()) {
        QMessageBox::warning(parent,
                             tr("Export"),
                             tr("Cannot write %1: %2").arg(path, file.errorString()),
                             QMessageBox::Ok);
        return QString();
    }
    return path;
}
