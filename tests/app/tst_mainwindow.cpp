/*
 * Drives whole main windows from outside. The connect dialog is filled in through its named
 * widgets, a local TCP server or a pseudo-terminal plays the target, and results are read back
 * from the status bar, the views, the log file and the settings store. The store outlives each
 * window, so it is reset before every test and given a short retry interval, by which the fixed
 * waits are measured. Dialogs block the call that opens them, so their handler has to be in place
 * first. Window and link answer through the event loop, hence the many polled checks.
 */
#include "appsetup.h"
#include "connectdialog.h"
#include "linkprobe.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "ptypair.h"
#include "rawview.h"
#include "sendbar.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"
#include "videowidget.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

namespace {

// A missing label yields a text with its name, so the comparison in the test fails and says which
// label was not found.
QString labelText(MainWindow &w, const char *name)
{
    auto *label = w.statusBar()->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// Looks up the object name, not the menu text. Callers use the result at once, so the name has to
// match an action of the window.
QAction *action(MainWindow &w, const char *name)
{
    return w.findChild<QAction *>(QLatin1String(name));
}

QString rawText(MainWindow &w)
{
    return w.findChild<RawView *>()->pane()->shownText();
}

// Fills the connect dialog for a TCP link (or a serial port) and accepts it.
std::function<void(QWidget *)> fillTcp(quint16 port,
                                       const QString &logPath = {},
                                       const QString &host = QStringLiteral("127.0.0.1"))
{
    // Everything is captured by value, because the returned function runs later, when the
    // parameters of fillTcp() are gone.
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        QVERIFY(dialog);
        // The tab in front decides the kind of link: index 1 is the network page, index 0 the
        // serial page that fillSerial() picks.
        dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>("hostEdit")->setText(host);
        dialog->findChild<QSpinBox *>("portSpin")->setValue(port);
        // Set even when the path is empty, so a path the dialog may already show cannot slip into
        // a connect that is meant to have no log.
        dialog->findChild<QLineEdit *>("logFileEdit")->setText(logPath);
        dialog->accept();
    };
}

// A path the dialog does not list (a symbolic link to a terminal) is added as an item.
std::function<void(QWidget *)> fillSerial(const QString &path, bool addPath = false)
{
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        QVERIFY(dialog);
        dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(0);
        auto *ports = dialog->findChild<QComboBox *>("portCombo");
        // The path goes in as text and as data, since the lookup below goes by the data.
        if (addPath)
            ports->addItem(path, path);
        // A path that is not in the list gives -1, and the check then fails with the path as its
        // message.
        const int index = ports->findData(path);
        QVERIFY2(index >= 0, qPrintable(path));
        ports->setCurrentIndex(index);
        dialog->accept();
    };
}

// Answers the next message box, noting its title and text.
struct BoxAnswer
{
    // The handler keeps a pointer to this object, so an instance must stay where it was created
    // for as long as a box may still be answered.
    BoxAnswer()
        : driver(
                [this](QWidget *modal) {
                    auto *box = qobject_cast<QMessageBox *>(modal);
                    QVERIFY(box);
                    text = box->text();
                    box->done(QMessageBox::Ok);
                },
                testWaitMs,
                "QMessageBox")
    {}
    // Declared before the driver, so it exists before the handler can run and is destroyed only
    // after the driver is gone.
    QString text;
    ModalDriver driver;
};

// An unreadable file and an empty one both give an empty array, so tests compare the content and
// not just its absence.
QByteArray fileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The window's connection as the target's server sees it, or null if none came.
QTcpSocket *acceptTarget(QTcpServer &server)
{
    // The wait does not run this thread's event loop, so the window's labels may lag behind the
    // accepted connection and have to be polled. The socket is a child of the server: tests need
    // not delete it, and it must not be used after the server is destroyed.
    return server.waitForNewConnection(testWaitMs) ? server.nextPendingConnection() : nullptr;
}

// Opens the connect dialog and lets the given function fill it in. The driver has to exist before
// the trigger, because the action returns only when the dialog has closed, and nobody else would
// close it.
void connectThroughDialog(MainWindow &w, std::function<void(QWidget *)> fill)
{
    ModalDriver driver(std::move(fill));
    action(w, "connectAction")->trigger();
    // A failure here leaves only this helper. The test that called it goes on with the failure
    // recorded, so it still has to check for itself that a connection came.
    QVERIFY(driver.answered());
}

} // namespace

// Each test builds its own window, so link, views and labels start fresh. Whatever passes from one
// window to the next goes through the settings store, and some tests fill or read that store on
// purpose.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    // Qt Test runs this before every test function and again before every data row, so no stored
    // setting carries over. The interval of 150 is what the later waits build on: 6 * 150 ms
    // leaves room for several retries, if any were still running.
    void init()
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.setValue(QStringLiteral("reconnect/interval"), 150);
        store.sync();
    }

    void firstStartShowsDisconnectedFrame()
    {
        // Removes the interval stored by init() as well, so this window starts from an empty store
        // and shows its built-in defaults.
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Tracewell"));
        QCOMPARE(w.size(), QSize(1200, 750));
        QCOMPARE(w.palette().color(QPalette::Window), QColor(0x2b, 0x2b, 0x2b));
        // The bare word is the state before any link. Once a link has ended, the label carries a
        // circle in front, so other tests can tell "never connected" from "connected and ended".
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("Disconnected"));
        QCOMPARE(labelText(w, "reconnectLabel"), QString());
        QCOMPARE(labelText(w, "infoLabel"), QString());
        QVERIFY(action(w, "connectAction")->isEnabled());
        QVERIFY(!action(w, "disconnectAction")->isEnabled());
        QVERIFY(action(w, "autoReconnectAction")->isChecked());
        QCOMPARE(action(w, "screenshotDirAction")->toolTip(),
                 QStringLiteral("No folder set yet - click to choose where [SCREENSHOT]-tag "
                                "captures are saved"));
    }

    void ctrlKOpensConnectDialog()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A shortcut is matched against the active window, so the key would go nowhere without
        // this.
        w.activateWindow();
        ModalDriver driver([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
        QTest::keyClick(&w, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(driver.answered(), testWaitMs);
        QCOMPARE(driver.className(), QStringLiteral("ConnectDialog"));
        // Still the text without a circle: leaving the dialog by reject() has not started a link.
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("Disconnected"));
    }

    void ctrlQQuitsAndKeepsTheMenus()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QStringList menus;
        for (QAction *menu : w.menuBar()->actions()) {
            menus.append(menu->text());
            // Entries carry tooltips (the screenshot folder is shown only there).
            QVERIFY(menu->menu()->toolTipsVisible());
        }
        QCOMPARE(menus, (QStringList{"File", "Link", "Einstellungen", "Hilfe"}));
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), testWaitMs);
        // init() leaves nothing but the reconnect interval in the store, so the geometry key must
        // have been written by this window.
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        QVERIFY(store.contains(QStringLiteral("window/geometry"))); // the close ran its shutdown
    }

    // Disabled controls are drawn dimmer than enabled ones of the same kind.
    void disabledControlsLookDisabled()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPalette palette = QApplication::palette();
        const auto lightness = [&](QPalette::ColorGroup group, QPalette::ColorRole role) {
            return palette.color(group, role).lightness();
        };
        // Lightness runs from 0 to 255, and the disabled text must lie more than 60 steps below
        // the active one. With active text at 220, for example, 159 passes and 160 fails.
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            QVERIFY(lightness(QPalette::Disabled, role) + 60 < lightness(QPalette::Active, role));
        // For the button's ground any difference is enough, as long as the disabled one is the
        // darker.
        QVERIFY(lightness(QPalette::Disabled, QPalette::Button)
                < lightness(QPalette::Active, QPalette::Button));

        auto *bar = w.findChild<SendBar *>();
        QVERIFY(!bar->sendButton->isEnabled());
        // The palette alone does not prove what the style paints, so the same button is also drawn
        // in both states and the pictures are compared.
        const QImage disabled = bar->sendButton->grab().toImage();
        // Called on the bar directly, so the button is enabled without any link.
        bar->setConnected(true);
        const QImage enabled = bar->sendButton->grab().toImage();
        QCOMPARE(disabled.size(), enabled.size());
        // Takes the highest grey value of all pixels, so the result follows the lightest thing
        // drawn, however small its area. An image without pixels gives 0.
        const auto brightest = [](const QImage &image) {
            int top = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    top = std::max(top, qGray(image.pixel(x, y)));
            }
            return top;
        };
        QVERIFY2(brightest(disabled) + 40 < brightest(enabled),
                 qPrintable(QStringLiteral("%1 vs %2")
                                    .arg(brightest(disabled))
                                    .arg(brightest(enabled))));
    }

    // One connection goes through the whole round: link up, lines in, the three ways to clear, and
    // disconnect. The steps build on each other, since every check for an emptied view needs the
    // content that was put there just before.
    void tcpLinkDeliversLinesAndClearTag()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        connectThroughDialog(w, fillTcp(server.serverPort()));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);

        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        QCOMPARE(labelText(w, "infoLabel"),
                 QStringLiteral("127.0.0.1:%1  (TCP)").arg(server.serverPort()));
        QVERIFY(!action(w, "connectAction")->isEnabled());
        QVERIFY(action(w, "disconnectAction")->isEnabled());

        // The colour sequences must vanish from the shown text, and CR LF must end a line once:
        // the first line is expected as "boot ok" directly followed by a line feed.
        peer->write("boot \x1b[1;32mok\x1b[0m\r\n[WDG] uptime=1\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QLatin1String("[WDG] uptime=1\n")),
                                 testWaitMs);
        QVERIFY(rawText(w).contains(QLatin1String("]  boot ok\n")));

        // The clear tag removes what stands before it but is itself shown, so exactly one line,
        // and with it one line feed, is left.
        peer->write("before\n[TRACEWELLCLEAR]\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QLatin1String("[TRACEWELLCLEAR]")),
                                 testWaitMs);
        QVERIFY(!rawText(w).contains(QLatin1String("before")));
        QCOMPARE(rawText(w).count(u'\n'), 1);

        peer->write("x\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).endsWith(QLatin1String("]  x\n")), testWaitMs);
        // Sent without a line end: the escape sequence works by itself and, unlike the clear tag,
        // leaves no line of its own.
        peer->write("\x1b[2J");
        QTRY_COMPARE_WITH_TIMEOUT(rawText(w), QString(), testWaitMs);

        // One write feeds three views: the "#a,b" heading and the row "1,2" go to the table, the
        // TEMP line makes a tag panel, and the raw view shows them all. The last line is awaited
        // so that the others have been handled before the counts are read.
        peer->write("#a,b\n1,2\n[TEMP] cpu=41\nafter clear\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).endsWith(QLatin1String("after clear\n")), testWaitMs);
        auto *tags = w.findChild<TagWidget *>();
        auto *table = w.findChild<TableView *>();
        QCOMPARE(tags->panelsInOrder().size(), 1);
        // The heading line names the columns and is not stored as a row.
        QCOMPARE(table->storedRows(),
                 (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("2")}}));
        // The raw view must be empty as soon as the action returns, while the tag panels may take
        // some turns of the event loop to go, so only they are polled.
        w.findChild<QAction *>(QStringLiteral("clearAction"))->trigger();
        QCOMPARE(rawText(w), QString());
        QTRY_COMPARE_WITH_TIMEOUT(tags->panelsInOrder().size(), 0, testWaitMs);
        QCOMPARE(table->storedRows().size(), 0);
        // Clearing concerns the views alone; the link stays up.
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("● Connected"));

        action(w, "disconnectAction")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("○ Disconnected"), testWaitMs);
        QCOMPARE(labelText(w, "infoLabel"), QString());
        QVERIFY(action(w, "connectAction")->isEnabled());
    }

    // A clear is no scroll of the user's: after it the raw view goes on following what comes,
    // with its last line on screen.
    void aClearKeepsTheRawViewFollowing_data()
    {
        QTest::addColumn<QByteArray>("clear");
        // Empty bytes tell the test to trigger the action in the window instead of sending
        // something from the target.
        QTest::newRow("Clear action") << QByteArray();
        QTest::newRow("ESC [2J") << QByteArray("\x1b[2J");
        QTest::newRow("clear tag") << QByteArray("[TRACEWELLCLEAR]\n");
    }

    void aClearKeepsTheRawViewFollowing()
    {
        QFETCH(QByteArray, clear);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        connectThroughDialog(w, fillTcp(server.serverPort()));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        auto *raw = w.findChild<RawView *>();
        const LogPane *pane = raw->pane();
        // Builds 300 numbered lines, so "before " gives "before 0" to "before 299" and the end of
        // a batch can be awaited by its text.
        const auto lines = [](const char *what) {
            QByteArray bytes;
            for (int i = 0; i < 300; ++i)
                bytes += what + QByteArray::number(i) + '\n';
            return bytes;
        };
        // Many screens of lines, followed to the last.
        peer->write(lines("before "));
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).endsWith(QLatin1String("]  before 299\n")), testWaitMs);
        // The text is taken in before it is painted, so the painted row is polled. It has to reach
        // the last row, counted from 0.
        QTRY_COMPARE_WITH_TIMEOUT(pane->lastPaintedRow(), pane->rowCount() - 1, testWaitMs);
        // A first row above 0 shows that the lines no longer fit on the screen; otherwise the last
        // row would be visible without any scrolling and the check above would prove nothing.
        QVERIFY(pane->firstVisibleRow() > 0);
        QVERIFY(raw->autoScrollEnabled());

        if (clear.isEmpty())
            action(w, "clearAction")->trigger();
        else
            peer->write(clear);
        // Sent without waiting for the clear to show, so these lines may follow closely behind it,
        // as they would from a busy target.
        peer->write(lines("after "));
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).endsWith(QLatin1String("]  after 299\n")), testWaitMs);
        QVERIFY(!rawText(w).contains(QLatin1String("before")));
        QVERIFY(raw->autoScrollEnabled());
        // The same two checks as before the clear: the view reaches its new last row, and it has
        // scrolled to get there.
        QTRY_COMPARE_WITH_TIMEOUT(pane->lastPaintedRow(), pane->rowCount() - 1, testWaitMs);
        QVERIFY(pane->firstVisibleRow() > 0);
    }

    // Lines and clears that reach the window together: every view holds exactly what follows
    // the last clear, and nothing when the clear comes last.
    void aClearAmongLinesLeavesOnlyWhatFollowsIt_data()
    {
        // A row holds the bytes to send and then what each of the three views must hold at the
        // end: raw lines without their stamps, tag names in panel order, and table rows.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("raw");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QList<QStringList>>("rows");
        // Both blocks feed every view with a heading, a row, a tag line and a plain line. Their
        // contents differ throughout, so anything left over from the first block is recognised in
        // whichever view it stays.
        const QByteArray before = "#h,k\n1,2\n[OLD] a=1\nbefore\n";
        const QByteArray after = "#x,y\n3,4\n[NEW] b=2\nafter\n";
        const QStringList afterRaw{"#x,y", "3,4", "[NEW] b=2", "after"};
        const QList<QStringList> afterRows{{"3", "4"}};
        QTest::newRow("ESC [2J between lines")
                << before + "\x1b[2J" + after << afterRaw << QStringList{"NEW"} << afterRows;
        // The clear tag survives its own clear as the first raw line, but makes no tag panel: the
        // panels hold NEW alone.
        QTest::newRow("clear tag between lines")
                << before + "[TRACEWELLCLEAR]\n" + after
                << QStringList{"[TRACEWELLCLEAR]"} + afterRaw << QStringList{"NEW"} << afterRows;
        // Each repetition puts a line in front of its clear, so there is something to remove every
        // time, and a full block still comes before the final clear.
        QTest::newRow("a thousand clears, then lines")
                << QByteArray("gone\n\x1b[2J").repeated(1000) + before + "\x1b[2J" + after
                << afterRaw << QStringList{"NEW"} << afterRows;
        QTest::newRow("clear last") << before + after + "\x1b[2J" << QStringList{} << QStringList{}
                                    << QList<QStringList>{};
        QTest::newRow("clear tag last")
                << before + after + "[TRACEWELLCLEAR]\n"
                << QStringList{"[TRACEWELLCLEAR]"} << QStringList{} << QList<QStringList>{};
    }

    void aClearAmongLinesLeavesOnlyWhatFollowsIt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, raw);
        QFETCH(QStringList, tags);
        QFETCH(QList<QStringList>, rows);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.show();
        connectThroughDialog(w, fillTcp(server.serverPort()));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        // Gives the raw view and the tag widget something to lose. Without it, rows that expect
        // empty views would match at once, before the window has taken in any of the bytes.
        peer->write("[SEEN] s=1\nsentinel\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).endsWith(QLatin1String("]  sentinel\n")), testWaitMs);

        // The lines, their tags and the clears reach the window in one batch or a few; the
        // views end up the same either way. What follows the last clear shows that the window
        // has taken everything (nothing does when a clear comes last, and then the first state
        // that matches is the last one).
        peer->write(bytes);
        // Drops the stamp by cutting behind the first "]  ", which is three characters long: a row
        // ending in "]  [NEW] b=2" becomes "[NEW] b=2". The first match is the right one, because
        // the stamp comes before the text.
        const auto shownLines = [&w] {
            QStringList lines;
            for (const QString &row : rawText(w).split(u'\n', Qt::SkipEmptyParts))
                lines << row.mid(row.indexOf(QLatin1String("]  ")) + 3);
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownLines(), raw, testWaitMs);
        // The view's own line count has to agree with the text, so a clear must reset both.
        QCOMPARE(w.findChild<RawView *>()->lineCount(), raw.size());
        auto *tagWidget = w.findChild<TagWidget *>();
        const auto panelTags = [tagWidget] {
            QStringList names;
            for (TagPanel *panel : tagWidget->panelsInOrder())
                names << panel->tagName();
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(panelTags(), tags, testWaitMs);
        // Read once, without polling: by now the raw lines and the panels have reached their final
        // state, and the table must have reached it with them.
        QCOMPARE(w.findChild<TableView *>()->storedRows(), rows);
    }

    void screenshotLineReportsItsOutcomeEverywhere()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        connectThroughDialog(w, fillTcp(server.serverPort()));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        // No video source is running in this test, so the request can only end in the notice that
        // no frame is available.
        peer->write("[SCREENSHOT] boot.png\n");
        const QString notice = QStringLiteral("[TRACEWELL] [SCREENSHOT] tag received, but no video "
                                              "frame is available yet.");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(notice), testWaitMs);
        // The notice follows the line that asked for the screenshot.
        QVERIFY(rawText(w).indexOf(QLatin1String("]  [SCREENSHOT] boot.png"))
                < rawText(w).indexOf(notice));
        QVERIFY(w.statusBar()->currentMessage().startsWith(
                QLatin1String("[SCREENSHOT] tag received")));
        TagPanel *panel = w.findChild<TagWidget *>()->panel(QStringLiteral("SCREENSHOT"));
        QVERIFY(panel);
        // The request of the target is one entry and the outcome reported by the window is the
        // other.
        QCOMPARE(panel->historyCount(), 2);
    }

    // An outcome that arrives after the request (a picture saved in the background) is shown
    // behind every line the raw view was given before it, never ahead of them.
    void laterScreenshotOutcomeQueuesBehindWaitingLines()
    {
        MainWindow w;
        // No link is needed here: the lines are handed to the raw view directly, which keeps the
        // moment of their arrival in the hands of the test.
        auto *raw = w.findChild<RawView *>();
        raw->appendLine(QStringLiteral("[SCREENSHOT] late.png"));
        raw->appendLine(QStringLiteral("after the request"));
        // Handed in, not yet drawn: the pane takes them in with its next frame.
        QVERIFY(raw->pane()->updatePending());
        // The signal is emitted in place of the video widget, and no picture is saved. An outcome
        // drawn straight away would get ahead of the two lines that are still waiting.
        emit w.findChild<VideoWidget *>()->autoScreenshotResult(true,
                                                                QStringLiteral("saved late.png"));
        QTRY_VERIFY_WITH_TIMEOUT(!raw->pane()->updatePending(), testWaitMs);
        const QString text = rawText(w);
        QVERIFY(text.indexOf(QLatin1String("]  after the request\n"))
                < text.indexOf(QLatin1String("]  [TRACEWELL] saved late.png\n")));
        QVERIFY(text.indexOf(QLatin1String("]  [SCREENSHOT] late.png\n"))
                < text.indexOf(QLatin1String("]  after the request\n")));
    }

    // Each line is stamped once, where the link worker reads it: the session log, the raw view,
    // its Δ ms and the tag history show that one stamp, however the lines were batched.
    void logAndViewsShowOneStampPerLine()
    {
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("session.log"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        connectThroughDialog(w, fillTcp(server.serverPort(), logPath));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        const QStringList sent{QStringLiteral("boot"),
                               QStringLiteral("[WDG] up=1"),
                               QStringLiteral("#a,b"),
                               QStringLiteral("1,2"),
                               QStringLiteral("last")};
        // The lines go out one by one with a pause of 25 ms, so they get different stamps. Sent in
        // one piece they could share a stamp, and a view that showed the wrong line's stamp would
        // go unnoticed.
        for (const QString &line : sent) {
            peer->write(line.toUtf8() + "\r\n");
            peer->flush();
            QTest::qWait(25);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).endsWith(QLatin1String("]  last\n")), testWaitMs);

        QMap<QString, QString> logged;
        // A logged line has 12 characters of stamp, two spaces at 12 and 13, and the text from 14
        // on. Notes of the session have a single space before their dashes and are skipped, as is
        // a record without text.
        for (const QByteArray &record : fileContent(logPath).split('\n')) {
            if (record.size() > 14 && record.at(12) == ' ' && record.at(13) == ' ')
                logged.insert(QString::fromUtf8(record.mid(14)),
                              QString::fromLatin1(record.left(12)));
        }
        // A raw row is "[", the 12 characters of the stamp, "]", two spaces and the text. The
        // stamp therefore starts at 1 and the text at 1 + 12 + 1 + 2 = 16.
        QMap<QString, QString> shown;
        for (const QString &row : rawText(w).split(u'\n', Qt::SkipEmptyParts))
            shown.insert(row.mid(16), row.mid(1, 12));
        // The stamps as milliseconds since midnight, in the order sent, so neighbours can be
        // subtracted further down.
        QList<int> times;
        for (const QString &line : sent) {
            // Checked first, because value() gives an empty string for a missing key and two
            // missing lines would compare as equal.
            QVERIFY2(logged.contains(line), qPrintable(line));
            QCOMPARE(shown.value(line), logged.value(line));
            times.append(QTime::fromString(logged.value(line), QStringLiteral("hh:mm:ss.zzz"))
                                 .msecsSinceStartOfDay());
        }
        // The tag history's stamp is the line's.
        const QStringList history = w.findChild<TagWidget *>()
                                            ->panel(QStringLiteral("WDG"))
                                            ->historyCsv()
                                            .split(u'\n', Qt::SkipEmptyParts);
        // One WDG line was sent, so its entry is at index 1, behind the heading line of the CSV
        // text.
        QVERIFY(history.size() >= 2);
        QVERIFY2(history.at(1).startsWith(logged.value(sent.at(1))), qPrintable(history.at(1)));
        // Δ ms shows the gaps between the logged stamps.
        w.findChild<QCheckBox *>(QStringLiteral("deltaCheck"))->setChecked(true);
        // Read again after the switch: rows that are already shown have to change to Δ ms too, not
        // just those still to come.
        const QStringList deltas = rawText(w).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(deltas.size(), sent.size());
        // Starts at 1, since the first line has no predecessor. Stamps ending in .100 and .126
        // within the same second, for example, have to show "+26 ms]".
        for (int i = 1; i < sent.size(); ++i) {
            const QString expected = QStringLiteral("+%1 ms]").arg(times.at(i) - times.at(i - 1));
            QVERIFY2(deltas.at(i).contains(expected), qPrintable(deltas.at(i) + " / " + expected));
        }
    }

    void sendBarBytesReachTheTarget()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        MainWindow w;
        auto *bar = w.findChild<SendBar *>();
        QVERIFY(!bar->inputEdit->isEnabled());
        connectThroughDialog(w, fillSerial(pty.slavePath()));
        // The input is locked until the link is up, so this wait also stands for the connection.
        QTRY_VERIFY_WITH_TIMEOUT(bar->inputEdit->isEnabled(), testWaitMs);
        bar->inputEdit->setText(QStringLiteral(" go ä "));
        bar->sendButton->click();
        // The blanks at both ends must be kept and the umlaut sent as UTF-8, which takes two
        // bytes: 7 bytes of text and the line feed make the 8 read here.
        QCOMPARE(pty.read(8, testWaitMs), QByteArray(" go \xc3\xa4 \n"));
        bar->pauseButton->click();
        // The button's code is stored as text with an escape, "PAUSE\\n", and has to go out with a
        // real line feed: 5 letters and 1 byte, 6 in all.
        QCOMPARE(pty.read(6, testWaitMs), QByteArray("PAUSE\n"));
        action(w, "disconnectAction")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!bar->inputEdit->isEnabled(), testWaitMs);
    }

    void serialLinkShowsPortAndBaud()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        MainWindow w;
        connectThroughDialog(w, fillSerial(pty.slavePath()));
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        // fillSerial() does not touch the speed, so this is the rate the dialog offers when
        // nothing is stored.
        QCOMPARE(labelText(w, "infoLabel"),
                 QStringLiteral("%1  @  115200 baud").arg(pty.slavePath()));
        QVERIFY(pty.write("über 25 °C\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QStringLiteral("über 25 °C\n")), testWaitMs);
    }

    void dropShowsReconnectCountUntilTargetReturns()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Kept in a variable, because the server has to come back on the very port that the window
        // goes on trying.
        const quint16 port = server.serverPort();
        MainWindow w;
        connectThroughDialog(w, fillTcp(port));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);

        // The server stops listening before the connection is dropped. The other way round, a
        // quick retry could still be accepted and the attempts would not be seen.
        server.close();
        peer->close();
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("○ Disconnected"), testWaitMs);
        // The text of an attempt stands only until the next one begins, so the two are awaited in
        // this order, and each wait must start before its attempt has passed.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "reconnectLabel"),
                                  QStringLiteral("⟳ Reconnecting… (attempt 1)"),
                                  testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "reconnectLabel"),
                                  QStringLiteral("⟳ Reconnecting… (attempt 2)"),
                                  testWaitMs);
        // Between attempts there is no link to end, so Disconnect is off, while Connect stays
        // available to choose another target.
        QVERIFY(action(w, "connectAction")->isEnabled());
        QVERIFY(!action(w, "disconnectAction")->isEnabled());

        // While retrying the status bar names the target and why the last attempt failed.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "retryLabel"),
                                  QStringLiteral("127.0.0.1:%1: Connection refused").arg(port),
                                  testWaitMs);
        // The loss is still the last line after two attempts: failed retries show in the status
        // bar and add nothing to the raw view.
        QVERIFY(rawText(w).endsWith(QLatin1String(
                "]  [TRACEWELL] link lost: the remote host closed the connection\n")));

        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        QCOMPARE(labelText(w, "reconnectLabel"), QString());
        QCOMPARE(labelText(w, "retryLabel"), QString());
        // How many attempts it takes depends on timing, so the pattern accepts any number, along
        // with the singular "attempt".
        QTRY_VERIFY_WITH_TIMEOUT(
                QRegularExpression("\\]  \\[TRACEWELL\\] link back after \\d+ attempts?\n$")
                        .match(rawText(w))
                        .hasMatch(),
                testWaitMs);
    }

    void switchingAutoReconnectOffWhileRetryingStopsTheRetries_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("tcp") << true;
        QTest::newRow("pseudo-terminal") << false;
    }

    void switchingAutoReconnectOffWhileRetryingStopsTheRetries()
    {
        QFETCH(bool, network);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        QTemporaryDir dir;
        // A new pseudo-terminal need not get the old one's path. The symbolic link gives the
        // target a fixed name that can vanish and later point to another terminal.
        const QString link = dir.filePath(QStringLiteral("ttyTarget"));
        auto pty = std::make_unique<PtyPair>();
        MainWindow w;
        QTcpSocket *peer = nullptr;
        if (network) {
            connectThroughDialog(w, fillTcp(port));
            peer = acceptTarget(server);
            QVERIFY(peer);
        } else {
            QVERIFY(QFile::link(pty->slavePath(), link));
            connectThroughDialog(w, fillSerial(link, true));
        }
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        if (network) {
            server.close();
            peer->close();
        } else {
            // The name goes before the terminal is closed, so a retry that starts at once finds
            // nothing to open.
            QVERIFY(QFile::remove(link));
            pty->closeMaster();
        }
        // The second attempt shows that the retries are running and not just announced.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "reconnectLabel"),
                                  QStringLiteral("⟳ Reconnecting… (attempt 2)"),
                                  testWaitMs);
        QVERIFY(!action(w, "disconnectAction")->isEnabled());
        QVERIFY(action(w, "connectAction")->isEnabled());

        // Both labels must be empty as soon as the switch returns, without waiting for an attempt
        // to finish.
        action(w, "autoReconnectAction")->setChecked(false);
        QCOMPARE(labelText(w, "reconnectLabel"), QString());
        QCOMPARE(labelText(w, "retryLabel"), QString());
        // The target comes back, but nobody tries to reach it any more.
        PtyPair back;
        // The target returns under the same port or the same link name, so a retry that was still
        // alive would succeed and be noticed.
        if (network)
            QVERIFY(server.listen(QHostAddress::LocalHost, port));
        else
            QVERIFY(QFile::link(back.slavePath(), link));
        // Six retry intervals, so an attempt that had already been scheduled would fall well
        // within the wait.
        QTest::qWait(6 * 150);
        QVERIFY(!server.hasPendingConnections());
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("○ Disconnected"));
        QCOMPARE(labelText(w, "reconnectLabel"), QString());
        // Giving up the retries is the user's own choice, so no error box may follow it.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void connectReplacesTheRetriedLink()
    {
        QTcpServer first;
        QVERIFY(first.listen(QHostAddress::LocalHost));
        const quint16 firstPort = first.serverPort();
        QTcpServer second;
        QVERIFY(second.listen(QHostAddress::LocalHost));
        MainWindow w;
        connectThroughDialog(w, fillTcp(firstPort));
        QTcpSocket *peer = acceptTarget(first);
        QVERIFY(peer);
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        first.close();
        peer->close();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "reconnectLabel"),
                                  QStringLiteral("⟳ Reconnecting… (attempt 1)"),
                                  testWaitMs);

        // Connects while the first link is still being retried; the new link has to take its place
        // instead of running beside it.
        connectThroughDialog(w, fillTcp(second.serverPort()));
        QVERIFY(acceptTarget(second));
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        QCOMPARE(labelText(w, "infoLabel"),
                 QStringLiteral("127.0.0.1:%1  (TCP)").arg(second.serverPort()));
        // The first target comes back on its old port. A leftover retry would connect during the
        // wait and show up as a pending connection.
        QVERIFY(first.listen(QHostAddress::LocalHost, firstPort));
        QTest::qWait(6 * 150);
        QVERIFY(!first.hasPendingConnections());
        QCOMPARE(labelText(w, "reconnectLabel"), QString());
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("● Connected"));
    }

    void openFailureWithoutAutoReconnectShowsSerialError()
    {
        const quint16 refused = refusingPort();
        // A 0 means that no refusing port was found, and the rest of the test would then have
        // nothing to connect to.
        QVERIFY(refused != 0);

        MainWindow w;
        action(w, "autoReconnectAction")->setChecked(false);
        connectThroughDialog(w, fillTcp(refused));
        // Created only after the dialog has closed and still in time, because the window reports
        // the failure through the event loop, which next runs in the wait below.
        BoxAnswer box;
        QTRY_VERIFY_WITH_TIMEOUT(box.driver.answered(), testWaitMs);
        // The title is the same for every kind of link, so a TCP failure is announced under it
        // too.
        QCOMPARE(box.driver.windowTitle(), QStringLiteral("Serial error"));
        QCOMPARE(box.text, QStringLiteral("127.0.0.1:%1: Connection refused").arg(refused));
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("○ Disconnected"), testWaitMs);
        // Longer than two retry intervals, so a retry started in spite of the setting would have
        // shown its label by now.
        QTest::qWait(400);
        QCOMPARE(labelText(w, "reconnectLabel"), QString());
    }

    void openFailureWithAutoReconnectIsSilent()
    {
        const quint16 refused = refusingPort();
        QVERIFY(refused != 0);

        MainWindow w;
        connectThroughDialog(w, fillTcp(refused));
        // Placed here to catch a box that must not come; the test passes only if it is never used.
        ModalDriver box([](QWidget *modal) { modal->close(); }, 5000, "QMessageBox");
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "reconnectLabel"),
                                  QStringLiteral("⟳ Reconnecting… (attempt 1)"),
                                  testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "reconnectLabel"),
                                  QStringLiteral("⟳ Reconnecting… (attempt 2)"),
                                  testWaitMs);
        // More than four further intervals, so the attempts after the second have to be silent as
        // well.
        QTest::qWait(700);
        QVERIFY(!box.answered());
    }

    void logFailuresAreShownWhateverTheReconnectSetting_data()
    {
        QTest::addColumn<bool>("autoReconnect");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The two paths fail at different moments: this one cannot be opened at all, while
        // /dev/full opens normally on Linux and refuses every write for lack of space.
        const QString missing = QStringLiteral("/nonexistent-dir/x.log");
        const QString cannotOpen = "Cannot open log file: No such file or directory — " + missing;
        const QString full = "Session log stopped: No space left on device — /dev/full";
        QTest::newRow("cannot open, auto-reconnect on") << true << missing << cannotOpen;
        QTest::newRow("cannot open, auto-reconnect off") << false << missing << cannotOpen;
        QTest::newRow("cannot write, auto-reconnect on") << true << "/dev/full" << full;
        QTest::newRow("cannot write, auto-reconnect off") << false << "/dev/full" << full;
    }

    void logFailuresAreShownWhateverTheReconnectSetting()
    {
        QFETCH(bool, autoReconnect);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        action(w, "autoReconnectAction")->setChecked(autoReconnect);
        QString text;
        connectThroughDialog(w, fillTcp(server.serverPort(), path));
        // The handler closes the box only after 300 ms. The link comes up in the meantime, which
        // shows that an open box does not hold it back.
        ModalDriver box(
                [&text](QWidget *modal) {
                    auto *mb = qobject_cast<QMessageBox *>(modal);
                    QVERIFY(mb);
                    text = mb->text();
                    // Leave the box open until the link is up, as a reading user would.
                    QTimer::singleShot(300, mb, [mb] { mb->done(QMessageBox::Ok); });
                },
                testWaitMs,
                "QMessageBox");
        QTRY_VERIFY_WITH_TIMEOUT(box.answered(), testWaitMs);
        QCOMPARE(box.windowTitle(), QStringLiteral("Session log"));
        QCOMPARE(text, expected);
        QCOMPARE(labelText(w, "logLabel"), expected);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
        // Gives the window time to react to the closed box. The link must remain up and the reason
        // must remain in the status bar, since a log failure concerns the log alone.
        QTest::qWait(100);
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("● Connected"));
        QVERIFY(action(w, "disconnectAction")->isEnabled());
        QCOMPARE(labelText(w, "logLabel"), expected);
    }

    void everyConnectStartsItsOwnLogSession()
    {
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("first.log"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        // With retries off, a dropped connection ends the link for good, and the log session is
        // closed at that moment.
        action(w, "autoReconnectAction")->setChecked(false);
        connectThroughDialog(w, fillTcp(server.serverPort(), logPath));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        peer->write("logged\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QLatin1String("logged")), testWaitMs);

        // The drop is not retried: the link has ended, and its log with it.
        BoxAnswer box;
        peer->close();
        QTRY_VERIFY_WITH_TIMEOUT(box.driver.answered(), testWaitMs);
        QCOMPARE(box.driver.windowTitle(), QStringLiteral("Serial error"));
        QCOMPARE(box.text,
                 QStringLiteral("127.0.0.1:%1: The remote host closed the connection")
                         .arg(server.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("○ Disconnected"), testWaitMs);
        // Kept as the reference for the end of the test, where the file must be the same byte for
        // byte.
        const QByteArray ended = fileContent(logPath);
        const QList<QByteArray> lines = ended.split('\n');
        // The file starts and ends with a line feed, so the split gives an empty part, the start
        // note, the logged line, the loss, the end note and another empty part: 6.
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines.at(2).endsWith("  logged"));
        QVERIFY(lines.at(3).endsWith(" --- link lost: the remote host closed the connection ---"));
        QVERIFY(lines.at(4).startsWith("--- Session ended: "));

        // A connect without a log path records nothing, least of all into the old file.
        connectThroughDialog(w, fillTcp(server.serverPort()));
        peer = acceptTarget(server);
        QVERIFY(peer);
        peer->write("not logged\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QLatin1String("not logged")), testWaitMs);
        action(w, "disconnectAction")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(
                labelText(w, "statusLabel"), QStringLiteral("○ Disconnected"), testWaitMs);
        QCOMPARE(fileContent(logPath), ended);
    }

    void closingWhileConnectedEndsTheLog()
    {
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("session.log"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        {
            MainWindow w;
            w.show();
            // The path is entered with two blanks at each end. The file is later opened under the
            // plain path, so the blanks must have been trimmed.
            connectThroughDialog(
                    w, fillTcp(server.serverPort(), QStringLiteral("  %1  ").arg(logPath)));
            QTcpSocket *peer = acceptTarget(server);
            QVERIFY(peer);
            QTRY_COMPARE_WITH_TIMEOUT(
                    labelText(w, "statusLabel"), QStringLiteral("● Connected"), testWaitMs);
            peer->write("logged line\n");
            QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QLatin1String("logged line")), testWaitMs);
            // The window is closed while the link is up and destroyed at the end of this block, so
            // the log is read below only after both have happened.
            w.close();
        }
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // An empty part before the first line feed, the start note, the line, the disconnect note,
        // the end note and an empty part after the last line feed make 6.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QString());
        QVERIFY(lines[1].startsWith(QLatin1String("--- Session started: ")));
        QVERIFY(lines[2].endsWith(QLatin1String("  logged line")));
        // Closing the window ends the link as Disconnect does, and says so.
        QVERIFY(lines[3].endsWith(QLatin1String(" --- disconnected ---")));
        QVERIFY(lines[4].startsWith(QLatin1String("--- Session ended: ")));
        QCOMPARE(lines[5], QString());
    }

    void invalidChoicesWarnAndTouchNothing_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("title");
        QTest::newRow("blank host") << true << "No host";
        QTest::newRow("no port") << false << "No port";
    }

    void invalidChoicesWarnAndTouchNothing()
    {
        QFETCH(bool, network);
        QFETCH(QString, title);
        MainWindow w;
        // This second driver has to exist before the dialog opens, because accept() raises the
        // warning from inside the dialog's own handler. The class name keeps it from answering the
        // connect dialog itself.
        ModalDriver warning([](QWidget *modal) { qobject_cast<QMessageBox *>(modal)->done(0); },
                            testWaitMs,
                            "QMessageBox");
        connectThroughDialog(w, [network](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            // Both rows get a blank host and no port; the tab in front decides which of the two is
            // checked and so which warning appears.
            dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(network ? 1 : 0);
            dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("   "));
            auto *ports = dialog->findChild<QComboBox *>("portCombo");
            ports->clear();
            // The item has a text but empty data, and it is the data that counts as the port.
            ports->addItem(QStringLiteral("(no ports found)"), QString());
            dialog->accept();
            // A dialog that warns stays open.
            if (dialog->isVisible())
                dialog->reject();
        });
        QTRY_VERIFY_WITH_TIMEOUT(warning.answered(), testWaitMs);
        QCOMPARE(warning.windowTitle(), title);
        QTest::qWait(200);
        // The text without a circle shows that no link was even begun.
        QCOMPARE(labelText(w, "statusLabel"), QStringLiteral("Disconnected"));
    }

    void tagFilterDialogNormalisesAndPersists()
    {
        {
            MainWindow w;
            ModalDriver driver([](QWidget *modal) {
                auto *editor = modal->findChild<QPlainTextEdit *>();
                // Blanks are trimmed, letters raised, and empty lines and doubles dropped: four
                // lines with "wdg", "WDG", nothing and "video" come out as VIDEO and WDG, in
                // sorted order.
                editor->setPlainText(QStringLiteral("  wdg \nWDG\n\nvideo\n"));
                qobject_cast<QDialog *>(modal)->accept();
            });
            // The slot is called by its name and returns when the dialog has closed, so the
            // handler's result can be checked right after it.
            QMetaObject::invokeMethod(&w, "configureTagFilter");
            QVERIFY(driver.answered());
            QCOMPARE(driver.windowTitle(), QStringLiteral("Tag filter – Raw view"));
            // Read while the window is still open: the filter is saved when the dialog is accepted
            // and does not wait for the close.
            QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
            QCOMPARE(store.value(QStringLiteral("tagfilter/suppressed")).toStringList(),
                     (QStringList{QStringLiteral("VIDEO"), QStringLiteral("WDG")}));
        }
        // A second window has only the store to learn the filter from, so this is the check that
        // it is loaded again.
        MainWindow again;
        QString shown;
        ModalDriver driver([&shown](QWidget *modal) {
            shown = modal->findChild<QPlainTextEdit *>()->toPlainText();
            qobject_cast<QDialog *>(modal)->reject();
        });
        QMetaObject::invokeMethod(&again, "configureTagFilter");
        QCOMPARE(shown, QStringLiteral("VIDEO\nWDG"));
    }

    void suppressedTagsHideLinesFromRawView()
    {
        // Stored before the window is built, because the window takes its filter from the store
        // when it is created.
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"))
                .setValue(QStringLiteral("tagfilter/suppressed"),
                          QStringList{QStringLiteral("WDG")});
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        connectThroughDialog(w, fillTcp(server.serverPort()));
        QTcpSocket *peer = acceptTarget(server);
        QVERIFY(peer);
        // The suppressed line goes first. Once the second one is shown, the first has been dealt
        // with, and its absence is no matter of timing.
        peer->write("[WDG] hidden\n[TEMP] shown\n");
        QTRY_VERIFY_WITH_TIMEOUT(rawText(w).contains(QLatin1String("[TEMP] shown")), testWaitMs);
        QVERIFY(!rawText(w).contains(QLatin1String("hidden")));
    }

    void storedSendBarValuesAreAppliedWithTheirRules_data()
    {
        // An invalid QVariant stands for a key that is not stored at all, which is not the same as
        // an empty value.
        QTest::addColumn<QVariant>("label");
        QTest::addColumn<QVariant>("code");
        QTest::addColumn<QVariant>("ending");
        QTest::addColumn<QString>("shownLabel");
        QTest::addColumn<QString>("shownCode");
        QTest::addColumn<int>("shownEnding");

        QTest::newRow("absent keys give the defaults")
                << QVariant() << QVariant() << QVariant() << "Pause"
                << "PAUSE\\n"
                << 1;
        QTest::newRow("stored values")
                << QVariant("Reset") << QVariant("R\\r") << QVariant(3) << "Reset"
                << "R\\r" << 3;
        QTest::newRow("no line ending") << QVariant() << QVariant() << QVariant(0) << "Pause"
                                        << "PAUSE\\n"
                                        << 0;
        // Index 7 is not in the list of line endings, so the default, index 1, is used; -1 below
        // is treated alike.
        QTest::newRow("ending beyond the list")
                << QVariant() << QVariant() << QVariant(7) << "Pause"
                << "PAUSE\\n"
                << 1;
        QTest::newRow("negative ending") << QVariant() << QVariant() << QVariant(-1) << "Pause"
                                         << "PAUSE\\n"
                                         << 1;
        // The two texts follow different rules: an empty label falls back to "Pause", while an
        // empty code is kept, as a button that sends no text of its own.
        QTest::newRow("empty label and code")
                << QVariant("") << QVariant("") << QVariant() << "Pause"
                << "" << 1;
    }

    void storedSendBarValuesAreAppliedWithTheirRules()
    {
        QFETCH(QVariant, label);
        QFETCH(QVariant, code);
        QFETCH(QVariant, ending);
        QFETCH(QString, shownLabel);
        QFETCH(QString, shownCode);
        QFETCH(int, shownEnding);
        {
            // In a block of its own, so the values are written before the window reads them.
            QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
            if (label.isValid())
                store.setValue(QStringLiteral("sendbar/buttonLabel"), label);
            if (code.isValid())
                store.setValue(QStringLiteral("sendbar/buttonCode"), code);
            if (ending.isValid())
                store.setValue(QStringLiteral("sendbar/lineEnding"), ending);
        }
        MainWindow w;
        auto *bar = w.findChild<SendBar *>();
        QCOMPARE(bar->buttonLabel, shownLabel);
        QCOMPARE(bar->pauseButton->text(), shownLabel);
        QCOMPARE(bar->buttonCode, shownCode);
        QCOMPARE(bar->lineEndingCombo->currentIndex(), shownEnding);

        // Loading writes nothing; a change of the send bar rewrites the whole store.
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        // The window has been built and has read its settings, yet the key is absent, so loading
        // has not saved anything.
        QVERIFY(!store.contains(QStringLiteral("window/geometry")));
        // Setting the index it already has would signal no change and save nothing, so another is
        // chosen: 2, or 3 where 2 is already shown.
        bar->lineEndingCombo->setCurrentIndex(shownEnding == 2 ? 3 : 2);
        store.sync();
        QVERIFY(store.contains(QStringLiteral("window/geometry")));
        QCOMPARE(store.value(QStringLiteral("sendbar/lineEnding")).toInt(),
                 shownEnding == 2 ? 3 : 2);
        // The code goes back in its escaped form, so saving and loading it again does not alter
        // it.
        QCOMPARE(store.value(QStringLiteral("sendbar/buttonCode")).toString(), shownCode);
    }

    void storedTagFilterDropsEmptyEntriesAndSavesSorted()
    {
        // Loading drops the empty entry but leaves the case alone, unlike the dialog, so "wdg" and
        // "WDG" both stay. Capitals sort before small letters, which puts "wdg" last.
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"))
                .setValue(QStringLiteral("tagfilter/suppressed"),
                          QStringList{QStringLiteral("wdg"),
                                      QString(),
                                      QStringLiteral("WDG"),
                                      QStringLiteral("ADC")});
        {
            MainWindow w;
            // Nothing was changed in this window; the close alone writes the list back in its
            // sorted form.
            w.close();
        }
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        QCOMPARE(
                store.value(QStringLiteral("tagfilter/suppressed")).toStringList(),
                (QStringList{QStringLiteral("ADC"), QStringLiteral("WDG"), QStringLiteral("wdg")}));
    }

    void closingSavesSettingsOnce()
    {
        {
            MainWindow w;
            w.show();
            action(w, "autoReconnectAction")->setChecked(false);
            w.close();
        }
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        QCOMPARE(store.value(QStringLiteral("reconnect/enabled")).toBool(), false);
        // The interval has no part in this test, but the save rewrites the whole store and must
        // carry over the value it was loaded with.
        QCOMPARE(store.value(QStringLiteral("reconnect/interval")).toInt(), 150);
        QVERIFY(store.contains(QStringLiteral("window/geometry")));
        QVERIFY(store.contains(QStringLiteral("splitter/right")));
    }
};

// Supplies main() with a QApplication. The moc output is included after it because the class is
// defined in this source and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
