#pragma once

#include "linksettings.h"

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

// Asks for the link to open: a serial port (pseudo-terminals included) with its line parameters,
// or a TCP host and port, and an optional session log file. Accepted only with a port or a host
// to open; the fields keep the names of their members as object names.
class ConnectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectDialog(QWidget *parent);

    // The link the dialog's fields name.
    LinkSettings settings() const;
    // Shows these settings in the fields; a port or baud rate the lists lack is added to them.
    void setSettings(const LinkSettings &settings);
    // Ticks "Share the port with other programs", as the user left it last.
    void setSharePort(bool share);
    // The firmware ELF remembered for each link (by device path or host:port): the field shows
    // the chosen link's until the user gives one.
    void setRememberedElfFiles(const QVariantMap &files);

public slots:
    void accept() override;

private slots:
    void browseLogFile();
    void browseElfFile();
    void showRememberedElf();
    void refreshPorts();

private:
    QTabWidget *tabs = nullptr;
    QComboBox *portCombo = nullptr;
    QComboBox *baudCombo = nullptr;
    QComboBox *dataBitsCombo = nullptr;
    QComboBox *parityCombo = nullptr;
    QComboBox *stopBitsCombo = nullptr;
    QComboBox *flowControlCombo = nullptr;
    QLineEdit *hostEdit = nullptr;
    QSpinBox *portSpin = nullptr;
    QLineEdit *logFileEdit = nullptr;
    QCheckBox *shareCheck = nullptr;
    QLineEdit *elfFileEdit = nullptr;
    QVariantMap rememberedElves;
    bool elfEdited = false;
};
