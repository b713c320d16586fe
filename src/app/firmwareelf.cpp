/*
 * Settles which ELF the decoder reads. A link's own path, the path remembered under its address
 * and a file picked in the dialog all end in useFile, which sets the file and then reports the
 * decoder's error. Remembering comes before use, so a path that turns out unreadable is remembered
 * too.
 */
#include "firmwareelf.h"

#include "elfdecoder.h"
#include "filedialogs.h"

#include <QAction>
#include <QFileInfo>
#include <QWidget>

FirmwareElf::FirmwareElf(QWidget *parentWindow)
    : QObject(parentWindow)
    , window(parentWindow)
    , elfDecoder(new ElfDecoder(this))
    , action(new QAction(tr("Firmware ELF…"), this))
{
    action->setObjectName(QStringLiteral("firmwareElfAction"));
    action->setToolTip(
            tr("Decode the code addresses of received lines against the firmware's ELF"));
    connect(action, &QAction::triggered, this, &FirmwareElf::choose);
    // A rebuilt file is read again, or may have become unreadable.
    connect(elfDecoder, &ElfDecoder::fileChanged, this, &FirmwareElf::reportProblem);
}

void FirmwareElf::useForLink(const LinkSettings &settings)
{
    linkInUse = settings.address();
    if (!settings.elfPath.isEmpty()) {
        // Made absolute so that the remembered path does not depend on the working directory of a
        // later run.
        const QString path = QFileInfo(settings.elfPath).absoluteFilePath();
        if (remembered.value(linkInUse).toString() != path) {
            remembered.insert(linkInUse, path);
            emit rememberedChanged();
        }
        useFile(path);
        return;
    }
    const QString known = remembered.value(linkInUse).toString();
    if (!known.isEmpty())
        useFile(known);
}

void FirmwareElf::useFile(const QString &path)
{
    elfDecoder->setFile(path);
    reportProblem();
}

void FirmwareElf::choose()
{
    const QString path = FileDialogs::openFile(window,
                                               DialogFolder::Firmware,
                                               tr("Firmware ELF"),
                                               tr("ELF files (*.elf *.axf *.out);;All files (*)"));
    // A cancelled dialog gives an empty path, which useFile would take as a wish for no file.
    if (path.isEmpty())
        return;
    if (!linkInUse.isEmpty()) {
        remembered.insert(linkInUse, path);
        emit rememberedChanged();
    }
    useFile(path);
}

void FirmwareElf::reportProblem()
{
    const QString problem = elfDecoder->errorString();
    // Listeners hear of changes only: lastProblem starts empty, so a first file that reads well
    // emits nothing.
    if (problem == lastProblem)
        return;
    lastProblem = problem;
    emit problemChanged(problem);
}
