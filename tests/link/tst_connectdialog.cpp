#include "connectdialog.h"
#include "modaldriver.h"
#include "ptypair.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Chooses a file in a file dialog by typing its whole path into the name field, as a user may.
// Selecting it through the dialog's folder view races with the view's model, which is still
// loading the folder the dialog opened in and may put its own choice in place of ours (a save
// dialog then takes the folder for the file, and its accept() only opens it and waits); the
// choice is therefore ended with done().
void selectIn(QFileDialog *dialog, const QString &path)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QFileInfo(path).absoluteFilePath());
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
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i, Qt::UserRole);
    return out;
}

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

QAbstractButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QAbstractButton *b : parent->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// The connect dialog: its parameter lists, defaults and the pseudo-terminal entries.
class tst_ConnectDialog : public QObject
{
    Q_OBJECT

private slots:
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
        QTest::newRow("baud rate") << "baud" << baudTexts << baudData << 7;
        QTest::newRow("data bits")
                << "dataBits" << QStringList{"5", "6", "7", "8"} << QVariantList{5, 6, 7, 8} << 3;
        QTest::newRow("parity") << "parity" << QStringList{"None", "Even", "Odd", "Space", "Mark"}
                                << QVariantList{int(QSerialPort::NoParity),
                                                int(QSerialPort::EvenParity),
                                                int(QSerialPort::OddParity),
                                                int(QSerialPort::SpaceParity),
                                                int(QSerialPort::MarkParity)}
                                << 0;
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
        const QHash<QString, QComboBox *> boxes{
                {"baud", d.findChild<QComboBox *>("baudCombo")},
                {"dataBits", d.findChild<QComboBox *>("dataBitsCombo")},
                {"parity", d.findChild<QComboBox *>("parityCombo")},
                {"stopBits", d.findChild<QComboBox *>("stopBitsCombo")},
                {"flowControl", d.findChild<QComboBox *>("flowControlCombo")}};
        QComboBox *combo = boxes.value(box);
        QVERIFY(combo);
        QCOMPARE(itemTexts(combo), texts);
        QCOMPARE(combo->currentIndex(), current);
        const QVariantList actual = itemData(combo);
        QCOMPARE(actual.size(), data.size());
        for (int i = 0; i < data.size(); ++i)
            QCOMPARE(actual.at(i).toInt(), data.at(i).toInt());
    }

    void startsWithTheDefaults()
    {
        ConnectDialog d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("Connect to Tracewell input"));
        QCOMPARE(d.findChild<QTabWidget *>("tabs")->count(), 2);
        QCOMPARE(d.findChild<QTabWidget *>("tabs")->tabText(0), QStringLiteral("Seriell"));
        QCOMPARE(d.findChild<QTabWidget *>("tabs")->tabText(1), QStringLiteral("Netzwerk (TCP)"));
        QCOMPARE(d.findChild<QTabWidget *>("tabs")->currentIndex(), 0);
        QCOMPARE(d.findChild<QComboBox *>("baudCombo")->currentData().toInt(), 115200);
        QCOMPARE(d.findChild<QComboBox *>("dataBitsCombo")->currentData().toInt(), 8);
        QVERIFY(d.findChild<QLineEdit *>("hostEdit")->text() == QLatin1String("localhost")
                || d.findChild<QLineEdit *>("hostEdit")->text() == QLatin1String("127.0.0.1"));
        QVERIFY(d.findChild<QLineEdit *>("hostEdit")
                        ->placeholderText()
                        .startsWith(QLatin1String("z. B. ")));
        QCOMPARE(d.findChild<QSpinBox *>("portSpin")->value(), 1234);
        QCOMPARE(d.findChild<QLineEdit *>("logFileEdit")->text(), QString());
        QCOMPARE(d.findChild<QLineEdit *>("logFileEdit")->placeholderText(),
                 QStringLiteral("(optional) path/to/output.log"));
        QVERIFY(d.findChild<QComboBox *>("portCombo")->count() >= 1);
        QCOMPARE(d.findChild<QComboBox *>("portCombo")->currentIndex(), 0);
        QVERIFY(d.minimumWidth() >= 380);
    }

    void portIsBetween1And65535()
    {
        ConnectDialog d(nullptr);
        QCOMPARE(d.findChild<QSpinBox *>("portSpin")->minimum(), 1);
        QCOMPARE(d.findChild<QSpinBox *>("portSpin")->maximum(), 65535);
        d.findChild<QSpinBox *>("portSpin")->setValue(0);
        QCOMPARE(d.findChild<QSpinBox *>("portSpin")->value(), 1);
        d.findChild<QSpinBox *>("portSpin")->setValue(70000);
        QCOMPARE(d.findChild<QSpinBox *>("portSpin")->value(), 65535);
    }

    void pseudoTerminalsAreListedInNumericOrder()
    {
        // Enough pseudo-terminals that their numbers differ in digit count, where numeric and
        // text order disagree (9 before 10).
        std::vector<std::unique_ptr<PtyPair>> ptys;
        auto digits = [](const PtyPair &p) { return p.slavePath().mid(9).size(); };
        while (ptys.size() < 12
               || (digits(*ptys.front()) == digits(*ptys.back()) && ptys.size() < 120)) {
            ptys.push_back(std::make_unique<PtyPair>());
            QVERIFY(ptys.back()->isValid());
        }
        ConnectDialog d(nullptr);
        QAbstractButton *refresh = buttonWithText(&d, QStringLiteral("↻"));
        QVERIFY(refresh);
        d.findChild<QComboBox *>("portCombo")
                ->setCurrentIndex(d.findChild<QComboBox *>("portCombo")->count() - 1);

        PtyPair added;
        QVERIFY(!ptsPaths(d.findChild<QComboBox *>("portCombo")).contains(added.slavePath()));
        refresh->click();
        QCOMPARE(d.findChild<QComboBox *>("portCombo")->currentIndex(), 0);

        const QStringList listed = ptsPaths(d.findChild<QComboBox *>("portCombo"));
        for (const auto &p : ptys)
            QVERIFY2(listed.contains(p->slavePath()), qPrintable(p->slavePath()));
        QVERIFY(listed.contains(added.slavePath()));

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
        for (int i = 0; i < d.findChild<QComboBox *>("portCombo")->count(); ++i) {
            QVERIFY(!d.findChild<QComboBox *>("portCombo")
                             ->itemText(i)
                             .endsWith(QStringLiteral(" — ")));
            QVERIFY(!d.findChild<QComboBox *>("portCombo")
                             ->itemData(i)
                             .toString()
                             .contains(QLatin1String("ptmx")));
            QVERIFY(!d.findChild<QComboBox *>("portCombo")
                             ->itemText(i)
                             .contains(QLatin1String("ptmx")));
            const QString path = d.findChild<QComboBox *>("portCombo")->itemData(i).toString();
            if (path.startsWith(QLatin1String("/dev/pts/")))
                QCOMPARE(d.findChild<QComboBox *>("portCombo")->itemText(i),
                         QStringLiteral("%1 — pseudo-terminal (e.g. qemu -serial pty)").arg(path));
            else
                QCOMPARE(d.findChild<QComboBox *>("portCombo")->itemText(i),
                         portText.value(path, QStringLiteral("<none>")));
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
        d.findChild<QLineEdit *>("logFileEdit")->setText(QStringLiteral("earlier.log"));
        QAbstractButton *browse = buttonWithText(&d, QStringLiteral("…"));
        QVERIFY(browse);

        QStringList filters;
        ModalDriver driver(
                [&](QWidget *w) {
                    auto *fd = qobject_cast<QFileDialog *>(w);
                    filters = fd->nameFilters();
                    if (choose) {
                        selectIn(fd, chosen);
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
        QCOMPARE(d.findChild<QLineEdit *>("logFileEdit")->text(),
                 choose ? chosen : QStringLiteral("earlier.log"));
    }

    // The file dialog opens where the last log file was chosen, also in a dialog built anew
    // (as after a restart), and a cancelled choice does not move it.
    void logFileDialogStartsInTheLastFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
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
        auto *box = d.findChild<QDialogButtonBox *>();
        QVERIFY(box);
        QSignalSpy finished(&d, &QDialog::finished);
        d.show();
        box->button(button)->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d.result(), result);
    }
};

QTEST_MAIN(tst_ConnectDialog)
#include "tst_connectdialog.moc"
