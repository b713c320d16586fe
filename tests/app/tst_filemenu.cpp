/*
 * Checks the File menu's entries, how they follow a live link, quitting by shortcut, and the
 * folder each file dialog opens in. The tests work on real main windows and answer their modal
 * dialogs through a ModalDriver set up before the action is triggered. What one window leaves for
 * the next goes through the stored settings, which init() empties before each test. The helpers at
 * the top find menu entries and actions, and run one file dialog from trigger to answer.
 */
#include "appsetup.h"
#include "connectdialog.h"
#include "linkprobe.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "testwait.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

namespace {

// QSettings cannot be copied; returning it by value works because the object is constructed
// directly in the caller's variable. Each call opens the same store anew.
QSettings store()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

// Relies on the File menu being first in the menu bar. The result is null when the bar is empty or
// its first entry carries no menu.
QMenu *fileMenu(MainWindow &w)
{
    const QList<QAction *> menus = w.menuBar()->actions();
    return menus.isEmpty() ? nullptr : menus.first()->menu();
}

// Null when the window has no action of that name, and callers use the result unchecked, so a
// renamed action crashes the test instead of failing it.
QAction *action(MainWindow &w, const char *name)
{
    return w.findChild<QAction *>(QLatin1String(name));
}

// Answers the next file dialog with the path and notes the folder it opened in.
std::function<void(QWidget *)> chooseFile(const QString &path, QString *openedIn)
{
    // The copy taken here is of the pointer, not of the string behind it: the caller's openedIn
    // must outlive the dialog.
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        *openedIn = dialog->directory().absolutePath();
        // An empty path cancels the dialog. The folder has been noted by then, so a test can ask
        // where a dialog opens without choosing a file.
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    };
}

// Triggers the action and answers its file dialog; returns the folder the dialog opened in.
QString runDialog(QAction *trigger, const QString &path)
{
    // Declared before the driver, so it is destroyed after the driver whose handler writes to it.
    QString openedIn;
    ModalDriver driver(chooseFile(path, &openedIn), testWaitMs, "QFileDialog");
    trigger->trigger();
    // The placeholder equals no folder path, so a dialog that never came up fails the caller's
    // comparison with a readable value.
    return driver.answered() ? openedIn : QStringLiteral("<no dialog>");
}

} // namespace

// The File menu (link, replay, exports, quit) and the folders its file dialogs start in.
class tst_FileMenu : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void init()
    {
        // Qt Test calls init() before every test function. Without the clearing, a folder or
        // geometry saved by one test would break the next one's checks for a missing key or the
        // home folder; sync() writes the emptied store out at once.
        QSettings s = store();
        s.clear();
        s.sync();
    }

    void entriesAndShortcuts()
    {
        MainWindow w;
        QMenu *menu = fileMenu(w);
        QVERIFY(menu);
        QCOMPARE(menu->title(), QStringLiteral("File"));
        QStringList entries;
        for (QAction *a : menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("--") : a->text());
        QCOMPARE(entries,
                 (QStringList{"Connect…",
                              "Disconnect",
                              "--",
                              "Open session log…",
                              "Firmware ELF…",
                              "--",
                              "Export table as CSV…",
                              "Export raw output…",
                              "--",
                              "Quit"}));
        // The toolbar's own actions, not copies.
        auto *toolBar = w.findChild<QToolBar *>(QStringLiteral("mainToolBar"));
        // Compares pointers, so an entry with the same text but its own QAction would fail.
        QCOMPARE(menu->actions().at(0), action(w, "connectAction"));
        QCOMPARE(menu->actions().at(1), action(w, "disconnectAction"));
        QVERIFY(toolBar->actions().contains(menu->actions().at(0)));
        QVERIFY(toolBar->actions().contains(menu->actions().at(1)));
        QCOMPARE(action(w, "connectAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
        QCOMPARE(action(w, "quitAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    }

    // Connect…, Disconnect from the menu; the menu's entries follow the link's state.
    void linkEntriesFollowTheLink()
    {
        QTcpServer server;
        // No port is given, so the system picks a free one, which serverPort() hands to the dialog
        // below. Parallel runs therefore do not collide.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.show();
        QMenu *menu = fileMenu(w);
        QAction *connectEntry = menu->actions().at(0);
        QAction *disconnectEntry = menu->actions().at(1);
        QVERIFY(connectEntry->isEnabled());
        QVERIFY(!disconnectEntry->isEnabled());

        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            QVERIFY(dialog);
            dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
            dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
            dialog->findChild<QSpinBox *>("portSpin")->setValue(server.serverPort());
            dialog->accept();
        });
        connectEntry->trigger();
        QVERIFY(driver.answered());
        QVERIFY(server.waitForNewConnection(testWaitMs));
        // The connection reaching the server does not mean the window has handled it yet, so the
        // entry's state is polled.
        QVERIFY(pollUntil([&] { return disconnectEntry->isEnabled(); }));
        // Checked without polling: both entries must have switched by the time the first one is
        // seen to change.
        QVERIFY(!connectEntry->isEnabled());

        disconnectEntry->trigger();
        QVERIFY(pollUntil([&] { return connectEntry->isEnabled(); }));
        QVERIFY(!disconnectEntry->isEnabled());
        QCOMPARE(w.statusBar()->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(),
                 QStringLiteral("○ Disconnected"));
    }

    // Ctrl+Q closes the window (and with it the program), saving the settings.
    void ctrlQQuits()
    {
        MainWindow w;
        w.show();
        QApplication::setActiveWindow(&w);
        // A window shortcut fires only in the active window, so the key press has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Shows that the key is absent beforehand, so finding it afterwards proves that closing
        // wrote it.
        QVERIFY(!store().contains(QStringLiteral("window/geometry")));
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(pollUntil([&] { return !w.isVisible(); }));
        QVERIFY(store().contains(QStringLiteral("window/geometry")));
    }

    // Each kind of dialog starts where that kind was last saved or opened, also after a restart;
    // one kind's folder does not move another's.
    void dialogsStartInTheirKindsLastFolder()
    {
        const QString exports = dir.filePath(QStringLiteral("exports"));
        const QString logs = dir.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(exports) && QDir().mkpath(logs));
        QFile log(logs + QStringLiteral("/old.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("plain text\n");
        log.close();
        {
            // The scope destroys the first window before the second is built, which stands in for
            // a restart.
            MainWindow w;
            w.show();
            QCOMPARE(runDialog(action(w, "exportTableAction"), exports + "/table.csv"),
                     QDir::homePath());
            QVERIFY(QFile::exists(exports + "/table.csv"));
            // The table export has just used the exports folder, yet the log dialog still opens in
            // the home folder: the two kinds are kept apart.
            QCOMPARE(runDialog(action(w, "openSessionLogAction"), logs + "/old.log"),
                     QDir::homePath());
            w.close();
        }
        MainWindow w;
        w.show();
        // The raw export was never used before, but it opens where the table was saved, so both
        // exports count as one kind. The empty path cancels the dialog.
        QCOMPARE(runDialog(action(w, "exportRawAction"), QString()), exports);
        QCOMPARE(runDialog(action(w, "openSessionLogAction"), QString()), logs);
    }
};

QTEST_MAIN(tst_FileMenu)
#include "tst_filemenu.moc"
