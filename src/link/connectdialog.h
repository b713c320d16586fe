#pragma once

#include "linksettings.h"
#include "sourcelabel.h"

#include <QDialog>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

// Asks for the link to open: a serial port (pseudo-terminals included) with its line parameters,
// or a TCP host and port, and an optional session log file; or, adding a link beside those open,
// also its name. Accepted only with a port or a host to open (and, adding, one no link uses);
// the fields keep the names of their members as object names.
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

    // Makes this the dialog that adds a link beside those open: titled "Add link", with a
    // "Name:" field, and refusing (OK disabled, the reason shown) a link at one of these
    // addresses (LinkSettings::address() of the links in use), as two links on one port would
    // take each other's bytes. Without it the dialog is the one that connects the window's link.
    void setAddingLink(const QStringList &addressesInUse);
    // The names last given to links, by address: adding, the name field shows the chosen link's
    // in place of its default name, until the user types one.
    void setRememberedLabels(const QMap<QString, SourceLabel> &labels);
    // Adding, the name the link is shown with: the field's text, or the link's default name
    // when the field is empty. Connecting, empty (the link has its default name).
    QString name() const;

    // What tells links apart: ttyUSB0, /dev/ttyUSB0 and a symbolic link to it are one device;
    // a TCP target is its host (in any case) and port.
    static QString addressKey(const QString &address);

public slots:
    void accept() override;

private slots:
    void browseLogFile();
    void browseElfFile();
    void showRememberedElf();
    void followChosenLink();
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
    QFormLayout *fileForm = nullptr;
    QPushButton *okButton = nullptr;
    // Only while adding a link.
    QLineEdit *nameEdit = nullptr;
    QLabel *inUseLabel = nullptr;
    QStringList keysInUse;
    QMap<QString, SourceLabel> rememberedLabels;
    bool nameEdited = false;
};
