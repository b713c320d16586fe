#pragma once

#include "linksettings.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class ElfDecoder;
class QAction;
class QWidget;

// The firmware's ELF that the received lines' code addresses are decoded against: the file of the
// open link (remembered per link) or of a replay, the action that chooses it, and what the user
// is told when it cannot be read.
class FirmwareElf : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareElf(QWidget *window);

    ElfDecoder *decoder() const { return elfDecoder; }
    // "Firmware ELF…": a file dialog; the chosen file is used now and remembered for the link.
    QAction *chooseAction() const { return action; }
    // Files remembered by link (LinkSettings::address()), as the settings store keeps them.
    QVariantMap rememberedFiles() const { return remembered; }
    void setRememberedFiles(const QVariantMap &files) { remembered = files; }

public slots:
    // A link opens: its own ELF (remembered when given), else the one remembered for it; a link
    // with neither leaves the file in use as it is.
    void useForLink(const LinkSettings &settings);
    // Decodes against this file from now on (empty: none), for the link that is open.
    void useFile(const QString &path);

signals:
    // The file in use cannot be read: the reason names it ("firmware.elf: no such file"); empty
    // once it can.
    void problemChanged(const QString &reason);
    // The remembered files changed: they want saving.
    void rememberedChanged();

private:
    void choose();
    void reportProblem();

    QWidget *window;
    ElfDecoder *elfDecoder;
    QAction *action;
    QVariantMap remembered;
    QString linkInUse;
    QString lastProblem;
};
