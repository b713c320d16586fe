/*
 * Drives the connect dialog through its own child widgets and compares what they show with what
 * settings() and name() return. The helpers find widgets by object name or text, read combo boxes
 * into lists and build the LinkSettings that the tests feed in with setSettings(). Each test
 * builds its own dialog, so nothing carries over from one to the next except the stored
 * application settings. A ModalDriver has to exist before the click or accept() that opens a modal
 * box, because that call returns only once the box is closed.
 */
#include "connectdialog.h"
#include "modaldriver.h"
#include "ptypair.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

// Lets a QVariant hold a LinkSettings, which is how addColumn() and QFETCH carry one from a data
// row to its test. It has to stand at global scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(LinkSettings)

namespace {

// The dialog's fields, found by their object names.
struct Fields
{
    // findChild() returns null when no child has that name and type, and nothing is checked here:
    // a widget renamed in the dialog shows up as a null pointer in the tests that use it. The
    // dialog owns the widgets, so a Fields, even a temporary one, is good for as long as its
    // dialog lives.
    explicit Fields(const ConnectDialog &d)
        : tabs(d.findChild<QTabWidget *>("tabs"))
        , ports(d.findChild<QComboBox *>("portCombo"))
        , baud(d.findChild<QComboBox *>("baudCombo"))
        , dataBits(d.findChild<QComboBox *>("dataBitsCombo"))
        , parity(d.findChild<QComboBox *>("parityCombo"))
        , stopBits(d.findChild<QComboBox *>("stopBitsCombo"))
        , flowControl(d.findChild<QComboBox *>("flowControlCombo"))
        , host(d.findChild<QLineEdit *>("hostEdit"))
        , tcpPort(d.findChild<QSpinBox *>("portSpin"))
        , logFile(d.findChild<QLineEdit *>("logFileEdit"))
    {}

    QTabWidget *tabs;
    QComboBox *ports;
    QComboBox *baud;
    QComboBox *dataBits;
    QComboBox *parity;
    QComboBox *stopBits;
    QComboBox *flowControl;
    QLineEdit *host;
    QSpinBox *tcpPort;
    QLineEdit *logFile;
};

// Chooses a file in a file dialog by typing its whole path into the name field, as a user may.
// Selecting it through the dialog's folder view races with the view's model, which is still
// loading the folder the dialog opened in and may put its own choice in place of ours (a save
// dialog then takes the folder for the file, and its accept() only opens it and waits); the
// choice is therefore ended with done().
void selectIn(QFileDialog *dialog, const QString &path)
{
    // This is the object name of the name field in Qt's own file dialog; a native platform dialog
    // has no such child. A failing check returns from this helper only, so the caller still goes
    // on to end the modal dialog and the test does not hang in it.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QFileInfo(path).absoluteFilePath());
    // value(0) gives an empty string for an empty selection, so a path the dialog did not take
    // fails the comparison instead of reading past the list.
    QCOMPARE(dialog->selectedFiles().value(0), QFileInfo(path).absoluteFilePath());
}

QStringList itemTexts(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QVariantList itemData(const QComboBox *box)
{
    QVariantList out;
    // Qt::UserRole is also the default role of itemData(i) and currentData(), so these are the
    // values the other tests read through those calls.
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i, Qt::UserRole);
    return out;
}

// Keeps the order of the list, which the numeric order test depends on. An entry without data,
// such as the "(no ports found)" one, reads as an empty string and is left out.
QStringList ptsPaths(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        const QString path = box->itemData(i).toString();
        if (path.startsWith(QLatin1String("/dev/pts/")))
            out << path;
    }
    return out;
}

// Searches all descendants for QAbstractButton, so it does not matter whether the dialog uses a
// push button or a tool button. The first match wins; null means there is none, so the text must
// be unique in the dialog.
QAbstractButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QAbstractButton *b : parent->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The kind keeps its default, which the tests take to be a serial link.
LinkSettings serialAt(const QString &portName)
{
    LinkSettings link;
    link.portName = portName;
    return link;
}

// The kind has to be set along with the host: a serial link may carry a host and port too, as the
// "serial" row of setSettingsRoundTrips does, so those two alone do not make it a TCP link.
LinkSettings tcpAt(const QString &host, quint16 port)
{
    LinkSettings link;
    link.kind = LinkSettings::Tcp;
    link.host = host;
    link.port = port;
    return link;
}

// The add-link dialog's own fields.
struct AddFields
{
    // Look the fields up after setAddingLink(): without it the name field and the in-use label do
    // not exist and both pointers are null, as addModeHasANameField checks. The pointers are
    // fetched once and do not follow later changes. The OK button is reached through the button
    // box, which must exist in either mode.
    explicit AddFields(const ConnectDialog &d)
        : name(d.findChild<QLineEdit *>("nameEdit"))
        , inUse(d.findChild<QLabel *>("inUseLabel"))
        , ok(d.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok))
    {}

    QLineEdit *name;
    QLabel *inUse;
    QPushButton *ok;
};

// Replaces the name field's text as a user does: select all, then type (nothing: delete).
void typeName(QLineEdit *field, const QString &text)
{
    field->setFocus();
    // With everything selected, the first key replaces the old text. Typing an empty string would
    // send no key at all and leave the old text standing, hence the backspace. Keys are used
    // rather than setText() because QLineEdit emits textEdited only for edits made by the user.
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

} // namespace

// The connect dialog: its parameter lists, defaults and the pseudo-terminal entries.
class tst_ConnectDialog : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the key of a combo box, its item texts, the values stored behind them and the
    // index that is current in a new dialog.
    void parameterListsCarryTheSerialPortValues_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QVariantList>("data");
        QTest::addColumn<int>("current");

        QStringList baudTexts;
        QVariantList baudData;
        for (int baud :
             {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600}) {
            baudTexts << QString::number(baud);
            baudData << baud;
        }
        // Index 7, counted from 0, is 115200, the rate that startsWithTheDefaults expects as well.
        QTest::newRow("baud rate") << "baud" << baudTexts << baudData << 7;
        QTest::newRow("data bits")
                << "dataBits" << QStringList{"5", "6", "7", "8"} << QVariantList{5, 6, 7, 8} << 3;
        // The values are the QSerialPort enumerators, not the item indexes, and the two differ:
        // "Even" is item 1 but EvenParity is 2. Code that used the index as the parity would be
        // wrong from the second item on.
        QTest::newRow("parity") << "parity" << QStringList{"None", "Even", "Odd", "Space", "Mark"}
                                << QVariantList{int(QSerialPort::NoParity),
                                                int(QSerialPort::EvenParity),
                                                int(QSerialPort::OddParity),
                                                int(QSerialPort::SpaceParity),
                                                int(QSerialPort::MarkParity)}
                                << 0;
        // The enumerators do not rise with the list here: "1.5" is item 1 with value 3, and "2" is
        // item 2 with value 2.
        QTest::newRow("stop bits") << "stopBits" << QStringList{"1", "1.5", "2"}
                                   << QVariantList{int(QSerialPort::OneStop),
                                                   int(QSerialPort::OneAndHalfStop),
                                                   int(QSerialPort::TwoStop)}
                                   << 0;
        QTest::newRow("flow control") << "flowControl" << QStringList{"None", "RTS/CTS", "XON/XOFF"}
                                      << QVariantList{int(QSerialPort::NoFlowControl),
                                                      int(QSerialPort::HardwareControl),
                                                      int(QSerialPort::SoftwareControl)}
                                      << 0;
    }

    void parameterListsCarryTheSerialPortValues()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, texts);
        QFETCH(QVariantList, data);
        QFETCH(int, current);
        ConnectDialog d(nullptr);
        const Fields f(d);
        const QHash<QString, QComboBox *> boxes{{"baud", f.baud},
                                                {"dataBits", f.dataBits},
                                                {"parity", f.parity},
                                                {"stopBits", f.stopBits},
                                                {"flowControl", f.flowControl}};
        // An unknown key gives null, so a row with a misspelt box name fails at the next line
        // instead of crashing.
        QComboBox *combo = boxes.value(box);
        QVERIFY(combo);
        QCOMPARE(itemTexts(combo), texts);
        QCOMPARE(combo->currentIndex(), current);
        const QVariantList actual = itemData(combo);
        // The sizes are compared first so that at(i) stays in range in the loop. The values are
        // then compared as numbers, which leaves open whether the dialog stored an int or an
        // enumerator.
        QCOMPARE(actual.size(), data.size());
        for (int i = 0; i < data.size(); ++i)
            QCOMPARE(actual.at(i).toInt(), data.at(i).toInt());
    }

    void startsWithTheDefaults()
    {
        ConnectDialog d(nullptr);
        const Fields f(d);
        QCOMPARE(d.windowTitle(), QStringLiteral("Connect to Tracewell input"));
        QCOMPARE(f.tabs->count(), 2);
        QCOMPARE(f.tabs->tabText(0), QStringLiteral("Seriell"));
        QCOMPARE(f.tabs->tabText(1), QStringLiteral("Netzwerk (TCP)"));
        QCOMPARE(f.tabs->currentIndex(), 0);
        QCOMPARE(f.baud->currentData().toInt(), 115200);
        QCOMPARE(f.dataBits->currentData().toInt(), 8);
        // Either spelling of the local machine will do as the default host.
        QVERIFY(f.host->text() == QLatin1String("localhost")
                || f.host->text() == QLatin1String("127.0.0.1"));
        QVERIFY(f.host->placeholderText().startsWith(QLatin1String("z. B. ")));
        QCOMPARE(f.tcpPort->value(), 1234);
        QCOMPARE(f.logFile->text(), QString());
        QCOMPARE(f.logFile->placeholderText(), QStringLiteral("(optional) path/to/output.log"));
        // The list has at least one entry even on a machine without serial ports, so index 0 can
        // be expected to be current everywhere.
        QVERIFY(f.ports->count() >= 1);
        QCOMPARE(f.ports->currentIndex(), 0);
        QVERIFY(d.minimumWidth() >= 380);
        // The port is locked unless the user says otherwise.
        auto *share = d.findChild<QCheckBox *>(QStringLiteral("shareCheck"));
        QVERIFY(share);
        QCOMPARE(share->text(), QStringLiteral("Share the port with other programs"));
        QVERIFY(!share->isChecked());
        QVERIFY(!d.settings().sharePort);
    }

    // The ELF field shows the file remembered for the link chosen, until the user gives one.
    void elfFollowsTheChosenLinkUntilTyped()
    {
        ConnectDialog d(nullptr);
        LinkSettings tcp;
        tcp.kind = LinkSettings::Tcp;
        tcp.host = QStringLiteral("127.0.0.1");
        tcp.port = 1234;
        d.setSettings(tcp);
        d.setRememberedElfFiles(QVariantMap{{"127.0.0.1:1234", "/fw/qemu.elf"},
                                            {"127.0.0.1:4321", "/fw/other.elf"}});
        auto *elf = d.findChild<QLineEdit *>(QStringLiteral("elfFileEdit"));
        QVERIFY(elf);
        QCOMPARE(elf->text(), QStringLiteral("/fw/qemu.elf"));
        QCOMPARE(d.settings().elfPath, QStringLiteral("/fw/qemu.elf"));
        // Each change of the port alters the link's address, and the file is looked up again: 4321
        // brings up the other file, while 999 has none remembered and must empty the field, or the
        // file of one target would stay on for another.
        Fields(d).tcpPort->setValue(4321);
        QCOMPARE(elf->text(), QStringLiteral("/fw/other.elf"));
        Fields(d).tcpPort->setValue(999);
        QCOMPARE(elf->text(), QString());
        // The field is empty at this point, so the typed keys are the whole path. Going back to
        // port 1234, which has a remembered file, must then leave the typed one in place.
        QTest::keyClicks(elf, QStringLiteral("/mine.elf"));
        Fields(d).tcpPort->setValue(1234);
        QCOMPARE(d.settings().elfPath, QStringLiteral("/mine.elf"));
    }

    // Adding a link, the dialog is titled "Add link" and asks for a name above the log file;
    // connecting, it has no name field and gives no name, remembered labels or not.
    void addModeHasANameField()
    {
        ConnectDialog connecting(nullptr);
        connecting.setRememberedLabels({{"/dev/ttyUSB0", {"cpu", 0x98c379}}});
        connecting.setSettings(serialAt(QStringLiteral("/dev/ttyUSB0")));
        QCOMPARE(connecting.windowTitle(), QStringLiteral("Connect to Tracewell input"));
        QVERIFY(!AddFields(connecting).name);
        QVERIFY(!AddFields(connecting).inUse);
        QCOMPARE(connecting.name(), QString());

        ConnectDialog adding(nullptr);
        adding.setAddingLink({});
        const AddFields f(adding);
        QCOMPARE(adding.windowTitle(), QStringLiteral("Add link"));
        QVERIFY(f.name && f.inUse);
        // Reaches the form by its place: the second item in the layout of the name field's parent.
        // Putting another item before the form, or wrapping it in a further layout, breaks this
        // lookup even if the dialog looks the same.
        auto *form = qobject_cast<QFormLayout *>(
                f.name->parentWidget()->layout()->itemAt(1)->layout());
        QVERIFY(form);
        QCOMPARE(qobject_cast<QLabel *>(form->labelForField(f.name))->text(),
                 QStringLiteral("Name:"));
        // getWidgetPosition() sets the row to -1 for a widget that is not in the form, so a
        // misplaced name field fails the comparison with 0. The role is needed only because the
        // call writes to it.
        int row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(f.name, &row, &role);
        QCOMPARE(row, 0);
        QCOMPARE(qobject_cast<QLabel *>(form->itemAt(1, QFormLayout::LabelRole)->widget())->text(),
                 QStringLiteral("Log file:"));
        // isHidden() is asked rather than isVisible(), because the dialog is not shown here and
        // isVisible() would be false for every child, hidden on purpose or not.
        QVERIFY(f.inUse->isHidden());
        QVERIFY(f.ok->isEnabled());
    }

    // The name field shows the chosen link's default name (its device's file name, or
    // host:port) and follows the port and host fields until the user types a name; emptied, it
    // follows again.
    void nameFollowsTheChosenLinkUntilTyped()
    {
        // The link is set before the dialog becomes the adding one, so the new name field has to
        // pick up the link already chosen instead of waiting for the next change.
        ConnectDialog d(nullptr);
        d.setSettings(serialAt(QStringLiteral("/dev/ttyUSB0")));
        d.setAddingLink({});
        const Fields f(d);
        const AddFields add(d);
        QCOMPARE(add.name->text(), QStringLiteral("ttyUSB0"));
        QCOMPARE(d.name(), QStringLiteral("ttyUSB0"));
        f.tabs->setCurrentIndex(1);
        f.host->setText(QStringLiteral("127.0.0.1"));
        f.tcpPort->setValue(4321);
        QCOMPARE(add.name->text(), QStringLiteral("127.0.0.1:4321"));

        // The spaces show where trimming happens: the field keeps " radio " as typed, while name()
        // returns "radio". Neither the new TCP port nor the change of page may replace it.
        typeName(add.name, QStringLiteral(" radio "));
        f.tcpPort->setValue(4322);
        f.tabs->setCurrentIndex(0);
        QCOMPARE(add.name->text(), QStringLiteral(" radio "));
        QCOMPARE(d.name(), QStringLiteral("radio"));

        // The serial page is current now, so the default is ttyUSB0 again. Port 4322 was set while
        // the typed name held; it shows up in the name only after the switch back to the TCP page.
        typeName(add.name, QString());
        QCOMPARE(d.name(), QStringLiteral("ttyUSB0"));
        f.tabs->setCurrentIndex(1);
        QCOMPARE(add.name->text(), QStringLiteral("127.0.0.1:4322"));
        QCOMPARE(d.name(), QStringLiteral("127.0.0.1:4322"));
    }

    // The name last given to a link at that address wins over the default, whether the labels
    // come before or after the dialog is made the adding one, and whichever way the address is
    // written (ttyUSB0 and /dev/ttyUSB0, a host in another case).
    void rememberedNameWins_data()
    {
        QTest::addColumn<bool>("labelsFirst");
        QTest::newRow("labels first") << true;
        QTest::newRow("labels after") << false;
    }

    void rememberedNameWins()
    {
        QFETCH(bool, labelsFirst);
        // The first two keys are deliberately written otherwise than the links chosen below:
        // without the /dev/ folder, and with capitals in the host. The third has an empty name,
        // which must lead back to the default ttyUSB1 rather than to an empty field.
        const QMap<QString, SourceLabel> labels{{"ttyUSB0", {"cpu", 0x98c379}},
                                                {"LocalHost:1234", {"qemu", 0xc678dd}},
                                                {"/dev/ttyUSB1", {"", 0xe5c07b}}};
        ConnectDialog d(nullptr);
        if (labelsFirst)
            d.setRememberedLabels(labels);
        d.setSettings(serialAt(QStringLiteral("/dev/ttyUSB0")));
        d.setAddingLink({});
        if (!labelsFirst)
            d.setRememberedLabels(labels);
        const Fields f(d);
        const AddFields add(d);
        QCOMPARE(d.name(), QStringLiteral("cpu"));
        d.setSettings(tcpAt(QStringLiteral("localhost"), 1234));
        QCOMPARE(d.name(), QStringLiteral("qemu"));
        // The label belongs to host and port together: with 1235 in place of 1234 the host still
        // matches, but the name goes back to the default.
        f.tcpPort->setValue(1235);
        QCOMPARE(d.name(), QStringLiteral("localhost:1235"));
        // A label without a name gives none.
        d.setSettings(serialAt(QStringLiteral("/dev/ttyUSB1")));
        QCOMPARE(add.name->text(), QStringLiteral("ttyUSB1"));
    }

    // A link at an address in use is refused in the dialog: OK disabled, the reason shown, and
    // accepting does nothing; another link is taken again. Addresses are compared as devices:
    // a bare port name, its path and a symbolic link to it are one.
    void refusesALinkInUse_data()
    {
        // "<pty>" and "<link>" in the rows stand for paths that are known only once the test has
        // opened a pseudo-terminal and made a link to it; the test puts the real paths in.
        QTest::addColumn<QStringList>("inUse");
        QTest::addColumn<LinkSettings>("chosen");
        QTest::addColumn<bool>("refused");
        QTest::newRow("same path")
                << QStringList{"127.0.0.1:1", "/dev/ttyUSB0"} << serialAt("/dev/ttyUSB0") << true;
        QTest::newRow("bare name in use, path chosen")
                << QStringList{"ttyUSB0"} << serialAt("/dev/ttyUSB0") << true;
        QTest::newRow("path in use, bare name chosen")
                << QStringList{"/dev/ttyUSB0"} << serialAt("ttyUSB0") << true;
        QTest::newRow("a symbolic link to the port in use")
                << QStringList{"<pty>"} << serialAt("<link>") << true;
        QTest::newRow("the port behind a symbolic link in use")
                << QStringList{"<link>"} << serialAt("<pty>") << true;
        QTest::newRow("another port")
                << QStringList{"/dev/ttyUSB0"} << serialAt("/dev/ttyUSB1") << false;
        QTest::newRow("same TCP target")
                << QStringList{"localhost:1234"} << tcpAt("LOCALHOST", 1234) << true;
        // Host and port are joined by a colon without brackets, so in "::1:1234" the port is what
        // follows the last colon and the host is "::1".
        QTest::newRow("IPv6 target") << QStringList{"::1:1234"} << tcpAt("::1", 1234) << true;
        QTest::newRow("another TCP port")
                << QStringList{"localhost:1234"} << tcpAt("localhost", 1235) << false;
        // Only the file name equals the TCP address in use. A serial path must not be taken for a
        // host and port because it contains a colon.
        QTest::newRow("serial path that reads like host:port")
                << QStringList{"127.0.0.1:1234"} << serialAt("/tmp/127.0.0.1:1234") << false;
    }

    void refusesALinkInUse()
    {
        QFETCH(QStringList, inUse);
        QFETCH(LinkSettings, chosen);
        QFETCH(bool, refused);
        // An emulator's pty and the stable name socat gives it.
        PtyPair pty;
        // The pair stays in scope to the end of the test, since the slave path has to name a real
        // device while the dialog resolves the symbolic link to it.
        QVERIFY(pty.isValid());
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyFW"));
        QVERIFY(QFile::link(pty.slavePath(), link));
        // QFETCH made local copies, so the replacing does not touch the data rows. Rows without a
        // placeholder pass through unchanged.
        for (QString &address : inUse)
            address.replace("<pty>", pty.slavePath()).replace("<link>", link);
        chosen.portName.replace("<pty>", pty.slavePath()).replace("<link>", link);

        ConnectDialog d(nullptr);
        // The addresses in use are given first and the link after them, so the check has to run
        // when the link changes and not only when the list is set.
        d.setAddingLink(inUse);
        d.setSettings(chosen);
        const AddFields add(d);
        QCOMPARE(add.ok->isEnabled(), !refused);
        QCOMPARE(add.inUse->isHidden(), !refused);
        // The message names the address as it was chosen, which may be spelled unlike the one in
        // use: with ttyUSB0 in use and /dev/ttyUSB0 chosen, it says /dev/ttyUSB0.
        if (refused)
            QCOMPARE(add.inUse->text(),
                     QStringLiteral("%1 is already open as another link: two links on it would "
                                    "take each other's bytes.")
                             .arg(chosen.address()));
        QSignalSpy finished(&d, &QDialog::finished);
        d.show();
        // The window must be up before the Return key is sent. Return stands for the user
        // confirming: with OK disabled the dialog must not finish, otherwise it finishes once. The
        // port accepted in the "another port" row need not exist on the machine.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_Return);
        QCOMPARE(finished.count(), refused ? 0 : 1);
        if (!refused)
            return;
        // Calling accept() goes past the disabled button, so the refusal has to be made in
        // accept() as well.
        d.accept();
        QCOMPARE(finished.count(), 0);

        // Another link is taken.
        d.setSettings(tcpAt(QStringLiteral("10.0.0.9"), 9));
        QVERIFY(add.ok->isEnabled());
        QVERIFY(add.inUse->isHidden());
        add.ok->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.name(), QStringLiteral("10.0.0.9:9"));
    }

    // With no port to open there is nothing in use to refuse: accepting warns "No port" as
    // connecting does.
    void noPortIsNotALinkInUse()
    {
        ConnectDialog d(nullptr);
        // An empty port name could be compared as it is or with the device folder put before it;
        // both forms are listed as in use, and neither may match when no port is chosen.
        d.setAddingLink({QString(), QStringLiteral("/dev/")});
        const Fields f(d);
        // The entries found on this machine are replaced by a single one with empty data, so the
        // test runs the same whether or not the machine has ports.
        f.ports->clear();
        f.ports->addItem(QStringLiteral("(no ports found)"), QString());
        QVERIFY(AddFields(d).ok->isEnabled());
        QVERIFY(AddFields(d).inUse->isHidden());
        QCOMPARE(d.name(), QString());
    }

    void portIsBetween1And65535()
    {
        ConnectDialog d(nullptr);
        const Fields f(d);
        QCOMPARE(f.tcpPort->minimum(), 1);
        QCOMPARE(f.tcpPort->maximum(), 65535);
        // QSpinBox moves a value outside its range to the nearest end: 0 becomes 1 and 70000
        // becomes 65535. The result therefore fits the quint16 port of LinkSettings.
        f.tcpPort->setValue(0);
        QCOMPARE(f.tcpPort->value(), 1);
        f.tcpPort->setValue(70000);
        QCOMPARE(f.tcpPort->value(), 65535);
    }

    void pseudoTerminalsAreListedInNumericOrder()
    {
        // Enough pseudo-terminals that their numbers differ in digit count, where numeric and
        // text order disagree (9 before 10).
        std::vector<std::unique_ptr<PtyPair>> ptys;
        // "/dev/pts/" is 9 characters long, so mid(9) leaves the number: "/dev/pts/10" gives "10",
        // two digits.
        auto digits = [](const PtyPair &p) { return p.slavePath().mid(9).size(); };
        // Opens at least 12 pairs, then goes on until the first and the last number differ in
        // length. Numbered without gaps from 3, the twelfth is 14 and the loop stops; from 12 it
        // runs to 100, which takes 89 pairs. The limit of 120 ends it in any case. The size is
        // tested first, so front() and back() are not called on an empty vector.
        while (ptys.size() < 12
               || (digits(*ptys.front()) == digits(*ptys.back()) && ptys.size() < 120)) {
            ptys.push_back(std::make_unique<PtyPair>());
            QVERIFY(ptys.back()->isValid());
        }
        ConnectDialog d(nullptr);
        const Fields f(d);
        QAbstractButton *refresh = buttonWithText(&d, QStringLiteral("↻"));
        QVERIFY(refresh);
        // Selects the last entry so that index 0 after the refresh shows that the refresh moved
        // the selection.
        f.ports->setCurrentIndex(f.ports->count() - 1);

        // Opened after the dialog filled its list, so its path can appear only through the
        // refresh.
        PtyPair added;
        QVERIFY(!ptsPaths(f.ports).contains(added.slavePath()));
        refresh->click();
        QCOMPARE(f.ports->currentIndex(), 0);

        const QStringList listed = ptsPaths(f.ports);
        for (const auto &p : ptys)
            QVERIFY2(listed.contains(p->slavePath()), qPrintable(p->slavePath()));
        QVERIFY(listed.contains(added.slavePath()));

        // The numbers are compared with a sorted copy of themselves, so pseudo-terminals opened by
        // other programs do no harm. A path that does not end in a number fails on its own, with
        // the path in the message.
        QList<int> numbers;
        for (const QString &path : listed) {
            bool ok = false;
            numbers << path.mid(9).toInt(&ok);
            QVERIFY2(ok, qPrintable(path));
        }
        QList<int> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(numbers, sorted);

        // A port the system describes shows the description after a dash; one it does not
        // (ttyS0 on many machines) shows its name alone.
        QHash<QString, QString> portText;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            portText.insert(info.portName(),
                            info.description().trimmed().isEmpty()
                                    ? info.portName()
                                    : info.portName() + QStringLiteral(" — ")
                                              + info.description().trimmed());
        }
        for (int i = 0; i < f.ports->count(); ++i) {
            QVERIFY(!f.ports->itemText(i).endsWith(QStringLiteral(" — ")));
            QVERIFY(!f.ports->itemData(i).toString().contains(QLatin1String("ptmx")));
            QVERIFY(!f.ports->itemText(i).contains(QLatin1String("ptmx")));
            const QString path = f.ports->itemData(i).toString();
            if (path.startsWith(QLatin1String("/dev/pts/")))
                QCOMPARE(f.ports->itemText(i),
                         QStringLiteral("%1 — pseudo-terminal (e.g. qemu -serial pty)").arg(path));
            else
                QCOMPARE(f.ports->itemText(i), portText.value(path, QStringLiteral("<none>")));
        }
    }

    void browseFillsTheLogPath_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("file chosen") << true;
        QTest::newRow("file dialog cancelled") << false;
    }

    void browseFillsTheLogPath()
    {
        QFETCH(bool, choose);
        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("session.log"));
        ConnectDialog d(nullptr);
        const Fields f(d);
        // A text already in the field lets the cancelled row show that the field is left alone,
        // not emptied.
        f.logFile->setText(QStringLiteral("earlier.log"));
        QAbstractButton *browse = buttonWithText(&d, QStringLiteral("…"));
        QVERIFY(browse);

        QStringList filters;
        ModalDriver driver(
                [&](QWidget *w) {
                    auto *fd = qobject_cast<QFileDialog *>(w);
                    filters = fd->nameFilters();
                    if (choose) {
                        selectIn(fd, chosen);
                        // QFileDialog makes done() protected while QDialog has it public. The cast
                        // makes the call possible; done() is virtual, so the file dialog's own
                        // version still runs.
                        static_cast<QDialog *>(fd)->done(QDialog::Accepted);
                    } else {
                        fd->reject();
                    }
                },
                testWaitMs,
                "QFileDialog");
        browse->click();
        QVERIFY(driver.answered());
        QCOMPARE(driver.windowTitle(), QStringLiteral("Choose log file"));
        QCOMPARE(filters, (QStringList{"Log files (*.log *.txt)", "All files (*)"}));
        QCOMPARE(f.logFile->text(), choose ? chosen : QStringLiteral("earlier.log"));
    }

    // The file dialog opens where the last log file was chosen, also in a dialog built anew
    // (as after a restart), and a cancelled choice does not move it.
    void logFileDialogStartsInTheLastFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Clears what earlier runs stored. With a folder remembered from before, the first dialog
        // would not open in the home folder as expected below.
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
        // Builds a new dialog on each call, so a folder can get from one call to the next only
        // through the stored settings. Returns the folder the file dialog opened in, read before
        // anything is chosen; an empty choice cancels.
        const auto browse = [](const QString &choice) {
            ConnectDialog d(nullptr);
            QString openedIn;
            ModalDriver driver(
                    [&](QWidget *w) {
                        auto *fd = qobject_cast<QFileDialog *>(w);
                        openedIn = fd->directory().absolutePath();
                        if (choice.isEmpty()) {
                            fd->reject();
                            return;
                        }
                        selectIn(fd, choice);
                        static_cast<QDialog *>(fd)->done(QDialog::Accepted);
                    },
                    testWaitMs,
                    "QFileDialog");
            buttonWithText(&d, QStringLiteral("…"))->click();
            return openedIn;
        };
        // The first call opens in the home folder and chooses a file in the temporary one. The
        // second opens there and is cancelled; the third opening there too shows that cancelling
        // changed nothing.
        QCOMPARE(browse(dir.filePath(QStringLiteral("first.log"))), QDir::homePath());
        QCOMPARE(browse(QString()), dir.path());
        QCOMPARE(browse(QString()), dir.path());
    }

    void okAndCancelEndTheDialog_data()
    {
        QTest::addColumn<QDialogButtonBox::StandardButton>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << QDialogButtonBox::Ok << int(QDialog::Accepted);
        QTest::newRow("cancel") << QDialogButtonBox::Cancel << int(QDialog::Rejected);
    }

    void okAndCancelEndTheDialog()
    {
        QFETCH(QDialogButtonBox::StandardButton, button);
        QFETCH(int, result);
        ConnectDialog d(nullptr);
        // A port to open, also on a machine that has none.
        LinkSettings serial;
        // The device need not exist: OK asks only that a port is chosen and does not open it.
        serial.portName = QStringLiteral("/dev/ttyTracewellTest");
        serial.port = 1234;
        d.setSettings(serial);
        auto *box = d.findChild<QDialogButtonBox *>();
        QVERIFY(box);
        QSignalSpy finished(&d, &QDialog::finished);
        // show() returns at once, unlike exec(), so the test can click the button itself and count
        // the finished signals.
        d.show();
        box->button(button)->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d.result(), result);
    }

    // Only the page that is current counts: a serial link needs a port, a TCP link a host
    // (spaces are none); otherwise the dialog warns and stays open.
    void acceptNeedsAPortOrAHost_data()
    {
        const QStringList noPort{"No port", "Please select a valid serial port."};
        const QStringList noHost{"No host", "Please enter a host/IP to connect to."};
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<bool>("portListed");
        QTest::addColumn<QString>("hostText");
        // The title and text of the warning; none when the dialog accepts.
        QTest::addColumn<QStringList>("warning");
        // This row has a host and the "serial, port, no host" row has none: what the TCP page
        // holds must not decide about a serial link. The last row does the same the other way
        // round.
        QTest::newRow("serial, no port") << false << false << "10.0.0.7" << noPort;
        QTest::newRow("tcp, empty host") << true << true << "" << noHost;
        QTest::newRow("tcp, host of spaces") << true << true << "   " << noHost;
        QTest::newRow("serial, port, no host") << false << true << "" << QStringList();
        QTest::newRow("tcp, host, no port") << true << false << " 10.0.0.7 " << QStringList();
    }

    void acceptNeedsAPortOrAHost()
    {
        QFETCH(bool, tcp);
        QFETCH(bool, portListed);
        QFETCH(QString, hostText);
        QFETCH(QStringList, warning);
        ConnectDialog d(nullptr);
        const Fields f(d);
        // As on a machine without ports, or with one.
        f.ports->clear();
        // The data, not the text, tells whether there is a port: the entry for none has a text as
        // well, but its data is empty.
        if (portListed)
            f.ports->addItem(QStringLiteral("ttyUSB3 — adapter"), QStringLiteral("ttyUSB3"));
        else
            f.ports->addItem(QStringLiteral("(no ports found)"), QString());
        f.tabs->setCurrentIndex(tcp ? 1 : 0);
        f.host->setText(hostText);
        f.tcpPort->setValue(4321);
        f.baud->setCurrentText(QStringLiteral("9600"));
        f.logFile->setText(QStringLiteral("  /tmp/session.log "));

        QStringList shown;
        // Rows that expect no warning open no message box, so the handler does not run and shown
        // stays empty, equal to the row's empty list. That is why the test does not ask whether
        // the driver answered.
        ModalDriver driver(
                [&](QWidget *modal) {
                    auto *box = qobject_cast<QMessageBox *>(modal);
                    shown = QStringList{box->windowTitle(), box->text()};
                    box->done(QMessageBox::Ok);
                },
                testWaitMs,
                "QMessageBox");
        QSignalSpy finished(&d, &QDialog::finished);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.accept();

        QCOMPARE(shown, warning);
        if (!warning.isEmpty()) {
            QVERIFY(d.isVisible());
            QCOMPARE(finished.count(), 0);
            return;
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // settings() reads both pages, whichever is current: the TCP row without a port gives an
        // empty port name, and the serial row still gives TCP port 4321. Host and log path come
        // back trimmed.
        const LinkSettings chosen = d.settings();
        QCOMPARE(chosen.kind, tcp ? LinkSettings::Tcp : LinkSettings::Serial);
        QCOMPARE(chosen.portName, portListed ? QStringLiteral("ttyUSB3") : QString());
        QCOMPARE(chosen.baudRate, 9600);
        QCOMPARE(chosen.host, hostText.trimmed());
        QCOMPARE(chosen.port, quint16(4321));
        QCOMPARE(chosen.logPath, QStringLiteral("/tmp/session.log"));
    }

    // What setSettings shows, settings gives back, also a port and a baud rate the lists lack.
    void setSettingsRoundTrips_data()
    {
        QTest::addColumn<LinkSettings>("value");
        // Also fills the host and port that a serial link does not use, and the TCP row names a
        // serial port, so the page not in use has to be kept too. Neither the path
        // /tmp/ttyFirmware nor the rate 250000 is among the entries the dialog lists by itself.
        LinkSettings serial;
        serial.portName = QStringLiteral("/tmp/ttyFirmware");
        serial.baudRate = 250000;
        serial.dataBits = QSerialPort::Data7;
        serial.parity = QSerialPort::EvenParity;
        serial.stopBits = QSerialPort::OneAndHalfStop;
        serial.flowControl = QSerialPort::HardwareControl;
        serial.host = QStringLiteral("target.local");
        serial.port = 5555;
        serial.logPath = QStringLiteral("/tmp/run.log");
        serial.sharePort = true;
        serial.elfPath = QStringLiteral("/src/fw/build/app.elf");
        QTest::newRow("serial") << serial;
        LinkSettings tcp;
        tcp.kind = LinkSettings::Tcp;
        tcp.portName = QStringLiteral("/dev/ttyS9");
        tcp.baudRate = 9600;
        tcp.flowControl = QSerialPort::SoftwareControl;
        tcp.host = QStringLiteral("::1");
        tcp.port = 65535;
        QTest::newRow("tcp") << tcp;
    }

    void setSettingsRoundTrips()
    {
        QFETCH(LinkSettings, value);
        ConnectDialog d(nullptr);
        d.setSettings(value);
        const LinkSettings shown = d.settings();
        QCOMPARE(shown.kind, value.kind);
        QCOMPARE(shown.portName, value.portName);
        QCOMPARE(shown.baudRate, value.baudRate);
        QCOMPARE(shown.dataBits, value.dataBits);
        QCOMPARE(shown.parity, value.parity);
        QCOMPARE(shown.stopBits, value.stopBits);
        QCOMPARE(shown.flowControl, value.flowControl);
        QCOMPARE(shown.host, value.host);
        QCOMPARE(shown.port, value.port);
        QCOMPARE(shown.logPath, value.logPath);
        QCOMPARE(shown.sharePort, value.sharePort);
        QCOMPARE(shown.elfPath, value.elfPath);
        // Shown again, the added items are not added twice.
        const int ports = Fields(d).ports->count();
        // The first call may have had to add the port to the list; setting the same link again
        // must find that entry and leave the count unchanged.
        d.setSettings(value);
        QCOMPARE(Fields(d).ports->count(), ports);
    }
};

// The dialog is made of widgets, so the test needs the QApplication that QTEST_MAIN creates in a
// program that uses Qt Widgets; the guiless main would not do.
QTEST_MAIN(tst_ConnectDialog)
#include "tst_connectdialog.moc"
