#pragma once

#include "linksettings.h"

#include <QDialog>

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

public slots:
    void accept() override;

private slots:
    void browseLogFile();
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
};
