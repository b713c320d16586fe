/*
 * Builds the connection form in code and turns its fields into a LinkSettings and back. settings()
 * reads the widgets afresh on each call, so the widgets hold the choice, and what the dialog
 * remembers beside them is whether the user gave a name or ELF file. A change of port, host, TCP
 * port or tab runs showRememberedElf() and, once setAddingLink() has made the name field,
 * followChosenLink(), which picks the name and blocks links in use. setAddingLink() and
 * setRememberedLabels() may come in either order, as each ends by refreshing that state. accept()
 * checks the choice a last time.
 */
#include "connectdialog.h"

#include "linkset.h"

#include "buttonfont.h"
#include "dialogfolder.h"
#include "portlist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Serves both as the host field's starting text and as the first example in its placeholder.
const QString loopbackHost = QStringLiteral("localhost");

// The name a link has unless it is given one, as the window's set of links gives it.
QString defaultName(const LinkSettings &link)
{
    return LinkSet::defaultName(link);
}

QFormLayout *newFormLayout(QWidget *page)
{
    // Passing the page to the constructor installs the layout there, so rows added later make
    // their widgets children of the page.
    auto *form = new QFormLayout(page);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    return form;
}

} // namespace

// Widgets made here without a parent get one when their layout or tab page is put into the dialog,
// which then deletes them.
ConnectDialog::ConnectDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Connect to Tracewell input"));
    setMinimumWidth(380);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));

    auto *serialPage = new QWidget;
    auto *serialForm = newFormLayout(serialPage);

    // Each entry carries the bare port name as item data; the visible text may have a description
    // added, so settings() reads the data and not the text.
    portCombo = new QComboBox;
    portCombo->setObjectName(QStringLiteral("portCombo"));
    portCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *refreshButton = new QPushButton(tr("↻"));
    refreshButton->setFont(buttonSymbolFont(refreshButton->font()));
    refreshButton->setMaximumWidth(30);
    connect(refreshButton, &QPushButton::clicked, this, &ConnectDialog::refreshPorts);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(portCombo, 1);
    portRow->addWidget(refreshButton, 0);
    serialForm->addRow(tr("Port:"), portRow);

    baudCombo = new QComboBox;
    baudCombo->setObjectName(QStringLiteral("baudCombo"));
    // The rate is stored as an int beside its text, which lets settings() read it without parsing
    // and setSettings() find it with findData().
    for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
        baudCombo->addItem(QString::number(baud), baud);
    // Without this the first entry, 1200, would be the one selected.
    baudCombo->setCurrentText(QStringLiteral("115200"));
    serialForm->addRow(tr("Baud rate:"), baudCombo);

    dataBitsCombo = new QComboBox;
    dataBitsCombo->setObjectName(QStringLiteral("dataBitsCombo"));
    for (int bits : {5, 6, 7, 8})
        dataBitsCombo->addItem(QString::number(bits), bits);
    dataBitsCombo->setCurrentText(QStringLiteral("8"));
    serialForm->addRow(tr("Data bits:"), dataBitsCombo);

    parityCombo = new QComboBox;
    parityCombo->setObjectName(QStringLiteral("parityCombo"));
    // The enum values are stored as ints, so that settings() can cast them back. The first entry
    // of this list and of the two below is the default.
    parityCombo->addItem(tr("None"), int(QSerialPort::NoParity));
    parityCombo->addItem(tr("Even"), int(QSerialPort::EvenParity));
    parityCombo->addItem(tr("Odd"), int(QSerialPort::OddParity));
    parityCombo->addItem(tr("Space"), int(QSerialPort::SpaceParity));
    parityCombo->addItem(tr("Mark"), int(QSerialPort::MarkParity));
    serialForm->addRow(tr("Parity:"), parityCombo);

    stopBitsCombo = new QComboBox;
    stopBitsCombo->setObjectName(QStringLiteral("stopBitsCombo"));
    stopBitsCombo->addItem(QStringLiteral("1"), int(QSerialPort::OneStop));
    stopBitsCombo->addItem(QStringLiteral("1.5"), int(QSerialPort::OneAndHalfStop));
    stopBitsCombo->addItem(QStringLiteral("2"), int(QSerialPort::TwoStop));
    serialForm->addRow(tr("Stop bits:"), stopBitsCombo);

    flowControlCombo = new QComboBox;
    flowControlCombo->setObjectName(QStringLiteral("flowControlCombo"));
    flowControlCombo->addItem(tr("None"), int(QSerialPort::NoFlowControl));
    flowControlCombo->addItem(tr("RTS/CTS"), int(QSerialPort::HardwareControl));
    flowControlCombo->addItem(tr("XON/XOFF"), int(QSerialPort::SoftwareControl));
    serialForm->addRow(tr("Flow control:"), flowControlCombo);

    shareCheck = new QCheckBox(tr("Share the port with other programs"));
    shareCheck->setObjectName(QStringLiteral("shareCheck"));
    shareCheck->setToolTip(tr("Unticked, the port is locked while it is open (flock and "
                              "exclusive mode), and a port that another program has open is "
                              "not opened."));
    serialForm->addRow(shareCheck);

    // The order of the tabs matters: settings() and setSettings() take index 0 as serial and index
    // 1 as TCP.
    tabs->addTab(serialPage, tr("Seriell"));

    auto *networkPage = new QWidget;
    auto *networkForm = newFormLayout(networkPage);
    hostEdit = new QLineEdit;
    hostEdit->setObjectName(QStringLiteral("hostEdit"));
    hostEdit->setPlaceholderText(tr("z. B. ") + loopbackHost + tr(" oder ")
                                 + QStringLiteral("192.168.1.50"));
    hostEdit->setText(loopbackHost);
    networkForm->addRow(tr("Host / IP:"), hostEdit);
    portSpin = new QSpinBox;
    portSpin->setObjectName(QStringLiteral("portSpin"));
    // Keeps the value within what the quint16 cast in settings() can hold, and leaves out port 0.
    portSpin->setRange(1, 65535);
    portSpin->setValue(1234);
    networkForm->addRow(tr("Port:"), portSpin);
    auto *hint = new QLabel(
            tr("Für Emulatoren/Firmware, die die UART-Ausgabe über TCP senden statt über ein "
               "echtes serielles Gerät (z. B. FS-UAE, dessen serielle Schnittstelle per "
               "<tt>socat</tt> auf einen TCP-Port gelegt wird): hier Host und Port statt eines "
               "seriellen Ports angeben. Baudrate/Parität etc. spielen dabei keine Rolle."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: gray; font-size: 10px;"));
    networkForm->addRow(hint);
    tabs->addTab(networkPage, tr("Netzwerk (TCP)"));

    // This form stands below the tabs because its files apply to serial and TCP links alike. The
    // member keeps it for setAddingLink(), which inserts the name row at its top.
    auto *logForm = fileForm = new QFormLayout;
    logForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    logFileEdit = new QLineEdit;
    logFileEdit->setObjectName(QStringLiteral("logFileEdit"));
    logFileEdit->setPlaceholderText(tr("(optional) path/to/output.log"));
    auto *browseButton = new QPushButton(tr("…"));
    browseButton->setMaximumWidth(30);
    connect(browseButton, &QPushButton::clicked, this, &ConnectDialog::browseLogFile);
    auto *logRow = new QHBoxLayout;
    logRow->addWidget(logFileEdit, 1);
    logRow->addWidget(browseButton, 0);
    logForm->addRow(tr("Log file:"), logRow);

    elfFileEdit = new QLineEdit;
    elfFileEdit->setObjectName(QStringLiteral("elfFileEdit"));
    elfFileEdit->setPlaceholderText(tr("(optional) path/to/firmware.elf"));
    elfFileEdit->setToolTip(
            tr("Code addresses in received lines are decoded against this ELF file"));
    auto *elfButton = new QPushButton(tr("…"));
    elfButton->setMaximumWidth(30);
    connect(elfButton, &QPushButton::clicked, this, &ConnectDialog::browseElfFile);
    auto *elfRow = new QHBoxLayout;
    elfRow->addWidget(elfFileEdit, 1);
    elfRow->addWidget(elfButton, 0);
    logForm->addRow(tr("Firmware ELF:"), elfRow);
    // The file remembered for the link chosen, until the user types one of their own.
    connect(elfFileEdit, &QLineEdit::textEdited, this, [this] { elfEdited = true; });
    // These signals also fire on changes made by code, so setSettings() and refreshPorts() update
    // the ELF field too. They are connected after all the fields exist, because the slot calls
    // settings(), which reads nearly every one of them.
    connect(portCombo, &QComboBox::currentIndexChanged, this, &ConnectDialog::showRememberedElf);
    connect(hostEdit, &QLineEdit::textChanged, this, &ConnectDialog::showRememberedElf);
    connect(portSpin, &QSpinBox::valueChanged, this, &ConnectDialog::showRememberedElf);
    connect(tabs, &QTabWidget::currentChanged, this, &ConnectDialog::showRememberedElf);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Kept so that followChosenLink() can disable it while the chosen link is in use.
    okButton = buttons->button(QDialogButtonBox::Ok);
    // QDialog::accept is virtual, so the signal reaches the override below with its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(logForm);
    // The buttons must stay the last item of this layout: setAddingLink() places its message just
    // before the last one.
    layout->addWidget(buttons);

    // Runs last because filling the list changes the current index and so already calls
    // showRememberedElf().
    refreshPorts();
}

void ConnectDialog::browseLogFile()
{
    const QString path
            = QFileDialog::getSaveFileName(this,
                                           tr("Choose log file"),
                                           DialogFolder::folder(DialogFolder::SessionLog),
                                           tr("Log files (*.log *.txt);;All files (*)"));
    // A cancelled file dialog returns an empty path; the field and the remembered folder then stay
    // as they were.
    if (path.isEmpty())
        return;
    DialogFolder::remember(DialogFolder::SessionLog, path);
    logFileEdit->setText(path);
}

void ConnectDialog::browseElfFile()
{
    const QString path
            = QFileDialog::getOpenFileName(this,
                                           tr("Choose firmware ELF"),
                                           DialogFolder::folder(DialogFolder::Firmware),
                                           tr("ELF files (*.elf *.axf *.out);;All files (*)"));
    if (path.isEmpty())
        return;
    DialogFolder::remember(DialogFolder::Firmware, path);
    elfFileEdit->setText(path);
    // setText() does not emit textEdited, so a file picked here has to be marked as the user's own
    // by hand, or the next change of link would replace it.
    elfEdited = true;
}

void ConnectDialog::setRememberedElfFiles(const QVariantMap &files)
{
    // The keys must be spelled as LinkSettings::address() gives them, since the lookup does not
    // pass them through addressKey().
    rememberedElves = files;
    showRememberedElf();
}

void ConnectDialog::showRememberedElf()
{
    if (elfEdited || !elfFileEdit)
        return;
    // A link with no remembered file yields an empty string, which clears the file shown for the
    // link chosen before.
    elfFileEdit->setText(rememberedElves.value(settings().address()).toString());
}

void ConnectDialog::setAddingLink(const QStringList &addressesInUse)
{
    // Each call replaces the earlier addresses. They are stored as keys, so that another spelling
    // of the same device still matches.
    keysInUse.clear();
    for (const QString &address : addressesInUse)
        keysInUse.append(addressKey(address));
    // The widgets and connections are made on the first call; a later one just brings the
    // addresses up to date.
    if (!nameEdit) {
        setWindowTitle(tr("Add link"));
        nameEdit = new QLineEdit;
        nameEdit->setObjectName(QStringLiteral("nameEdit"));
        fileForm->insertRow(0, tr("Name:"), nameEdit);
        // The default name follows the link chosen until the user types one; a field emptied
        // again follows once more.
        connect(nameEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
            // textEdited comes from typing alone, so the names followChosenLink() sets do not
            // count as the user's. Text of nothing but spaces counts as empty.
            nameEdited = !text.trimmed().isEmpty();
        });
        inUseLabel = new QLabel;
        inUseLabel->setObjectName(QStringLiteral("inUseLabel"));
        inUseLabel->setWordWrap(true);
        inUseLabel->setStyleSheet(QStringLiteral("color: #e06c75;"));
        inUseLabel->hide();
        // The cast relies on the constructor having installed a QVBoxLayout.
        auto *box = static_cast<QVBoxLayout *>(layout());
        // With tabs, form and buttons the count is 3, so the label goes in at index 2, between the
        // form and the buttons.
        box->insertWidget(box->count() - 1, inUseLabel);
        connect(portCombo, &QComboBox::currentIndexChanged, this, &ConnectDialog::followChosenLink);
        connect(hostEdit, &QLineEdit::textChanged, this, &ConnectDialog::followChosenLink);
        connect(portSpin, &QSpinBox::valueChanged, this, &ConnectDialog::followChosenLink);
        connect(tabs, &QTabWidget::currentChanged, this, &ConnectDialog::followChosenLink);
    }
    followChosenLink();
}

void ConnectDialog::setRememberedLabels(const QMap<QString, SourceLabel> &labels)
{
    rememberedLabels.clear();
    for (auto label = labels.cbegin(); label != labels.cend(); ++label) {
        // Labels without a name are left out, so their links fall back to the default name. If two
        // addresses give the same key, the later one in map order wins.
        if (!label->name.isEmpty())
            rememberedLabels.insert(addressKey(label.key()), label.value());
    }
    followChosenLink();
}

QString ConnectDialog::name() const
{
    if (!nameEdit)
        return {};
    const QString typed = nameEdit->text().trimmed();
    // Tests the trimmed text, so a name of spaces alone also gives way to the default one.
    return typed.isEmpty() ? defaultName(settings()) : typed;
}

QString ConnectDialog::addressKey(const QString &address)
{
    if (address.isEmpty())
        return {};
    // A serial port's path or bare name holds no ':' before its first '/'; host:port always
    // has one.
    const qsizetype slash = address.indexOf(u'/');
    const qsizetype colon = address.indexOf(u':');
    // "Localhost:1234" has a colon and no slash, so it is a TCP target and becomes
    // "localhost:1234". In "/dev/serial/by-path/pci-0:1" the slash comes first, so it is a device
    // path and keeps its case.
    if (colon >= 0 && (slash < 0 || colon < slash))
        return address.toLower();
    // A bare name is looked up under /dev, so "ttyUSB0" becomes "/dev/ttyUSB0".
    const QString path = slash < 0 ? QStringLiteral("/dev/") + address : address;
    const QFileInfo device(path);
    const QString canonical = device.canonicalFilePath();
    // canonicalFilePath() resolves symbolic links but is empty when the file does not exist, as
    // with an unplugged adapter; the cleaned absolute path then serves as the key.
    return canonical.isEmpty() ? QDir::cleanPath(device.absoluteFilePath()) : canonical;
}

void ConnectDialog::followChosenLink()
{
    if (!nameEdit)
        return;
    const LinkSettings chosen = settings();
    // Without a host or port name the key stays empty and matches nothing. OK then stays enabled,
    // and accept() tells the user what is missing.
    const bool named = chosen.isTcp() ? !chosen.host.isEmpty() : !chosen.portName.isEmpty();
    const QString key = named ? addressKey(chosen.address()) : QString();
    if (!nameEdited) {
        const auto remembered = rememberedLabels.constFind(key);
        nameEdit->setText(remembered != rememberedLabels.cend() && !key.isEmpty()
                                  ? remembered->name
                                  : defaultName(chosen));
    }
    const bool inUse = !key.isEmpty() && keysInUse.contains(key);
    inUseLabel->setText(inUse ? tr("%1 is already open as another link: two links on it would "
                                   "take each other's bytes.")
                                        .arg(chosen.address())
                              : QString());
    inUseLabel->setVisible(inUse);
    // accept() reads this state back, so the button is also the record of whether the link is in
    // use.
    okButton->setEnabled(!inUse);
}

void ConnectDialog::refreshPorts()
{
    // Clearing leaves no current entry, and the first one added becomes current, so the connected
    // slots run in between with an empty port name.
    portCombo->clear();
    const QList<PortList::Port> ports = PortList::ports();
    for (const PortList::Port &port : ports) {
        // Without a description the name stands alone, with no dash after it.
        portCombo->addItem(port.description.isEmpty()
                                   ? port.name
                                   : tr("%1 — %2").arg(port.name, port.description),
                           port.name);
    }

    // The placeholder carries an empty string as its data, so settings() reports no port name and
    // accept() refuses it.
    if (portCombo->count() == 0)
        portCombo->addItem(tr("(no ports found)"), QString());
}

// Fills the serial and the TCP members whichever tab is open; kind tells which of them apply.
LinkSettings ConnectDialog::settings() const
{
    LinkSettings chosen;
    chosen.kind = tabs->currentIndex() == 1 ? LinkSettings::Tcp : LinkSettings::Serial;
    chosen.portName = portCombo->currentData(Qt::UserRole).toString();
    chosen.baudRate = baudCombo->currentData(Qt::UserRole).toInt();
    chosen.dataBits = QSerialPort::DataBits(dataBitsCombo->currentData(Qt::UserRole).toInt());
    chosen.parity = QSerialPort::Parity(parityCombo->currentData(Qt::UserRole).toInt());
    chosen.stopBits = QSerialPort::StopBits(stopBitsCombo->currentData(Qt::UserRole).toInt());
    chosen.flowControl
            = QSerialPort::FlowControl(flowControlCombo->currentData(Qt::UserRole).toInt());
    chosen.logPath = logFileEdit->text().trimmed();
    if (elfFileEdit)
        chosen.elfPath = elfFileEdit->text().trimmed();
    chosen.sharePort = shareCheck->isChecked();
    chosen.port = quint16(portSpin->value());
    chosen.host = hostEdit->text().trimmed();
    return chosen;
}

void ConnectDialog::setSettings(const LinkSettings &chosen)
{
    tabs->setCurrentIndex(chosen.isTcp() ? 1 : 0);
    // A value missing from the list is added if a text is given for it, otherwise the box keeps
    // its selection. A rate of 250000 gets an entry of its own, while an unknown parity changes
    // nothing.
    const auto select = [](QComboBox *box, const QVariant &value, const QString &text) {
        int index = box->findData(value);
        if (index < 0 && !text.isEmpty()) {
            box->addItem(text, value);
            index = box->count() - 1;
        }
        if (index >= 0)
            box->setCurrentIndex(index);
    };
    select(portCombo, chosen.portName, chosen.portName);
    select(baudCombo, int(chosen.baudRate), QString::number(chosen.baudRate));
    select(dataBitsCombo, int(chosen.dataBits), QString());
    select(parityCombo, int(chosen.parity), QString());
    select(stopBitsCombo, int(chosen.stopBits), QString());
    select(flowControlCombo, int(chosen.flowControl), QString());
    hostEdit->setText(chosen.host);
    // The spin box clamps to its range, so a port of 0 shows as 1.
    portSpin->setValue(chosen.port);
    logFileEdit->setText(chosen.logPath);
    // The changes above may already have filled in a remembered file. A path given here replaces
    // it and is then kept; without one the remembered file stays.
    if (!chosen.elfPath.isEmpty()) {
        elfFileEdit->setText(chosen.elfPath);
        elfEdited = true;
    }
    shareCheck->setChecked(chosen.sharePort);
}

void ConnectDialog::setSharePort(bool share)
{
    // setSettings() sets the same box, so whichever of the two is called last decides.
    shareCheck->setChecked(share);
}

// As Qt's serial terminal example does: the dialog stays open until it names a link to open.
void ConnectDialog::accept()
{
    const LinkSettings chosen = settings();
    if (!chosen.isTcp() && chosen.portName.isEmpty()) {
        QMessageBox::warning(this, tr("No port"), tr("Please select a valid serial port."));
        return;
    }
    if (chosen.isTcp() && chosen.host.isEmpty()) {
        QMessageBox::warning(this, tr("No host"), tr("Please enter a host/IP to connect to."));
        return;
    }
    // Covers calls that do not come from the OK button, which is disabled while the link is in
    // use.
    if (nameEdit && !okButton->isEnabled())
        return;
    QDialog::accept();
}
