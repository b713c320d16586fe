/*
 * Runs the Link menu's actions against real link ends on this machine and checks what they show
 * and what reaches the port. Most tests build a Rig, open a link through its session, wait until
 * the session has a verdict on the modem lines, then trigger actions and poll for the outcome,
 * since the port's answers arrive later. The ioctl calls are read back from the line shim's log,
 * which is why the shim has to be loaded before the tests start. The last test does without the
 * Rig and drives the same actions inside a MainWindow.
 */
#include "appsettings.h"
#include "lineshimlog.h"
#include "linkprobe.h"
#include "linksession.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "ptypair.h"
#include "resetpulsedialog.h"
#include "targetcontrol.h"
#include "testwait.h"

#include <QAction>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

namespace {

// Goes through the data table as a plain int and is cast back in the test, so the enum needs no
// metatype of its own.
enum class Link { None, Adapter, PseudoTerminal, Tcp };

// The Link menu as the window has it, over a link session of its own: a serial adapter (the
// shim's modem lines on a pseudo-terminal), a pseudo-terminal as the kernel has it, a TCP link,
// or nothing.
struct Rig
{
    // The order of these members matters: control is built from the session and the window, so
    // both must be declared before it. Members are destroyed in reverse, so control also goes
    // while the two still exist.
    QMainWindow window;
    LinkSession session;
    TargetControl control{&session, window.statusBar(), &window};
    PtyPair pty;
    TcpPeer peer;

    Rig()
    {
        window.menuBar()->addMenu(control.menu());
        // There is no view here to work through the batches, so the rig answers each one at once
        // with viewsCaughtUp().
        QObject::connect(
                &session, &LinkSession::batchReady, &session, [this] { session.viewsCaughtUp(); });
    }
    // The variable belongs to the whole process. Left set, it would reach the rigs built later,
    // such as the TCP row or the adapter of the next test; in the destructor it is cleared even
    // when a check ends the test early.
    ~Rig() { qunsetenv("TRACEWELL_LINESHIM_PASS"); }

    // Looks an action up by object name; the result is null when the menu has none of that name.
    QAction *action(const char *name) const
    {
        return control.menu()->findChild<QAction *>(QLatin1String(name));
    }
    // The four actions that need modem lines or BREAK. Release port is left out because it follows
    // another rule: a pseudo-terminal disables these four and still can be released.
    QList<QAction *> lineActions() const
    {
        return {action("dtrAction"),
                action("rtsAction"),
                action("resetTargetAction"),
                action("sendBreakAction")};
    }

    // Returns false when an end could not be made or the wait runs out, so callers wrap it in
    // QVERIFY. Link::None succeeds without starting the session.
    bool open(Link link)
    {
        if (link == Link::None)
            return true;
        if (!pty.isValid() || !peer.isListening())
            return false;
        LinkSettings settings;
        if (link == Link::Tcp) {
            settings.kind = LinkSettings::Tcp;
            settings.host = QStringLiteral("127.0.0.1");
            settings.port = peer.port();
        } else {
            // The adapter and the pseudo-terminal open the same slave path; the variable set below
            // is what makes them differ.
            settings.portName = pty.slavePath();
        }
        // Has to be in place before the session opens the port.
        if (link == Link::PseudoTerminal)
            qputenv("TRACEWELL_LINESHIM_PASS", "1");
        session.start();
        session.openLink(settings);
        // An open link is not enough: the actions depend on the modem lines, so this also waits
        // until the lines are either available or come with a reason why not.
        return pollUntil([this] {
            return session.linkOpen()
                   && (session.modemLines().available || !session.modemLines().reason.isEmpty());
        });
    }
};

} // namespace

// The Link menu's actions: enabled by what the link has, saying why not where it has nothing,
// DTR and RTS checked as the port reports them, Release port becoming Resume, and the settings of
// the pulse and the break from the dialog to the action and into the settings store.
class tst_TargetControl : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the test functions, which could not read any line calls
    // without the shim.
    void initTestCase() { QVERIFY2(LineShimLog::preloaded(), "the line shim is not preloaded"); }

    void actionsFollowTheLink_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("enabled");
        // %1 the pseudo-terminal, %2 the TCP port.
        QTest::addColumn<QString>("why");
        // A column of its own, because "enabled" speaks for the line actions: the pseudo-terminal
        // and TCP rows have those disabled and the release enabled.
        QTest::addColumn<bool>("releasable");
        QTest::newRow("nothing open")
                << int(Link::None) << false << "No serial port is open" << false;
        QTest::newRow("serial adapter") << int(Link::Adapter) << true << QString() << true;
        QTest::newRow("pseudo-terminal")
                << int(Link::PseudoTerminal) << false
                << "%1 is a pseudo-terminal: it has no DTR, RTS or BREAK" << true;
        QTest::newRow("TCP") << int(Link::Tcp) << false
                             << "127.0.0.1:%2 is a TCP link: it has no DTR, RTS or BREAK" << true;
    }
    void actionsFollowTheLink()
    {
        QFETCH(int, link);
        QFETCH(bool, enabled);
        QFETCH(QString, why);
        QFETCH(bool, releasable);
        Rig rig;
        QVERIFY(rig.open(Link(link)));
        why = why.replace(QLatin1String("%1"), rig.pty.slavePath())
                      .replace(QLatin1String("%2"), QString::number(rig.peer.port()));
        for (QAction *action : rig.lineActions()) {
            QVERIFY(action);
            QCOMPARE(action->isEnabled(), enabled);
            if (!enabled)
                QCOMPARE(action->toolTip(), why);
            else
                QVERIFY(!action->toolTip().isEmpty());
        }
        // The shim's adapter has both lines asserted after open; a link without them shows none.
        QCOMPARE(rig.action("dtrAction")->isChecked(), enabled);
        QCOMPARE(rig.action("rtsAction")->isChecked(), enabled);
        QCOMPARE(rig.action("releasePortAction")->isEnabled(), releasable);
        QCOMPARE(rig.action("releasePortAction")->text(), QStringLiteral("Release port"));
    }

    // A click asks for the change; the check follows when the port has made it.
    void checkFollowsThePort()
    {
        LineShimLog log;
        Rig rig;
        QVERIFY(rig.open(Link::Adapter));
        // Drops what opening the port has logged, so that the comparison below sees the click's
        // calls alone.
        log.clear();
        QAction *dtr = rig.action("dtrAction");
        dtr->trigger();
        // Read straight after the trigger, with no events processed in between: the action still
        // shows the line asserted.
        QVERIFY(dtr->isChecked());
        QVERIFY(pollUntil([&] { return !dtr->isChecked(); }));
        // One call that clears the DTR bit alone; a write of the whole modem state would show up
        // here as another text.
        QCOMPARE(log.texts(rig.pty.slavePath()), QStringList{"TIOCMBIC DTR"});
        QVERIFY(rig.action("rtsAction")->isChecked());
    }

    // What the dialog sets is what the actions do and what their tooltips say.
    void dialogSetsThePulse()
    {
        LineShimLog log;
        Rig rig;
        QVERIFY(rig.open(Link::Adapter));
        // Must exist before the trigger, because the dialog is modal and is answered while
        // trigger() is still running.
        ModalDriver driver([](QWidget *modal) {
            auto *dialog = qobject_cast<ResetPulseDialog *>(modal);
            QVERIFY(dialog);
            auto *line = dialog->findChild<QComboBox *>(QStringLiteral("lineCombo"));
            line->setCurrentIndex(line->findText(QStringLiteral("DTR")));
            dialog->findChild<QSpinBox *>(QStringLiteral("lengthSpin"))->setValue(150);
            dialog->findChild<QSpinBox *>(QStringLiteral("breakSpin"))->setValue(120);
            dialog->accept();
        });
        QSignalSpy changed(&rig.control, &TargetControl::configChanged);
        rig.action("configureResetAction")->trigger();
        QVERIFY(driver.answered());
        // Three values were changed in the dialog, but accepting it reports them as one change.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rig.control.config().reset.line, ResetPulse::Dtr);
        QCOMPARE(rig.action("resetTargetAction")->toolTip(),
                 QStringLiteral("Assert DTR for 150 ms, then release it"));
        QCOMPARE(rig.action("sendBreakAction")->toolTip(),
                 QStringLiteral("Hold the line in BREAK for 120 ms"));

        log.clear();
        rig.action("resetTargetAction")->trigger();
        // A pulse is two calls, assert and release. Waiting for both before asking for the BREAK
        // keeps the order of the four calls fixed.
        QVERIFY(pollUntil([&] { return log.calls(rig.pty.slavePath()).size() == 2; }));
        rig.action("sendBreakAction")->trigger();
        QVERIFY(pollUntil([&] { return log.calls(rig.pty.slavePath()).size() == 4; }));
        const QList<LineShimLog::Call> calls = log.calls(rig.pty.slavePath());
        QCOMPARE(log.texts(rig.pty.slavePath()),
                 (QStringList{"TIOCMBIS DTR", "TIOCMBIC DTR", "TIOCSBRK", "TIOCCBRK"}));
        // Nanoseconds are cut down to whole milliseconds, so a pulse of 149.6 ms counts as 149 and
        // passes. There is no upper bound, as a busy machine may stretch the pulse.
        QVERIFY((calls.at(1).ns - calls.at(0).ns) / 1000000 >= 149);
        QVERIFY((calls.at(3).ns - calls.at(2).ns) / 1000000 >= 119);
    }

    // One QAction serves both directions; its text tells which one the next trigger takes.
    void releaseBecomesResume()
    {
        Rig rig;
        QVERIFY(rig.open(Link::Adapter));
        QAction *release = rig.action("releasePortAction");
        release->trigger();
        QVERIFY(pollUntil([&] { return release->text() == QLatin1String("Resume"); }));
        QVERIFY(release->isEnabled());
        for (QAction *action : rig.lineActions()) {
            QVERIFY(!action->isEnabled());
            QCOMPARE(action->toolTip(),
                     QStringLiteral("The port is released: Resume takes it back"));
        }
        QVERIFY(rig.window.statusBar()->currentMessage().startsWith(
                QLatin1String("Port released: another program may use it until Resume")));

        // The second trigger takes the port back. DTR becoming enabled shows that the port is open
        // again and its lines are known.
        release->trigger();
        QVERIFY(pollUntil([&] { return rig.action("dtrAction")->isEnabled(); }));
        QCOMPARE(release->text(), QStringLiteral("Release port"));
        QVERIFY(rig.window.statusBar()->currentMessage().isEmpty());
    }

    // In the window: the Link menu after File, every shortcut of the window's actions taken
    // once, and Disconnect still offered for a released port (its session goes on).
    void inTheWindow()
    {
        MainWindow w;
        QCOMPARE(w.menuBar()->actions().value(1)->text(), QStringLiteral("Link"));
        // Maps a shortcut's text to the text of the action that has it, so that a clash can name
        // both actions.
        QHash<QString, QString> owners;
        for (const QAction *a : w.findChildren<QAction *>()) {
            // Goes through the alternative shortcuts too, not just the first one of an action.
            for (const QKeySequence &keys : a->shortcuts()) {
                const QString text = keys.toString();
                QVERIFY2(!owners.contains(text),
                         qPrintable(QStringLiteral("%1 is taken by %2 and %3")
                                            .arg(text, owners.value(text), a->text())));
                owners.insert(text, a->text());
            }
        }
        // Without this the check for duplicates would also pass if these actions had no shortcuts.
        for (const char *name : {"dtrAction",
                                 "rtsAction",
                                 "resetTargetAction",
                                 "sendBreakAction",
                                 "releasePortAction"})
            QVERIFY(!w.findChild<QAction *>(QLatin1String(name))->shortcut().isEmpty());

        PtyPair pty;
        QVERIFY(pty.isValid());
        LinkSettings settings;
        settings.portName = pty.slavePath();
        w.openLink(settings);
        QAction *disconnect = w.findChild<QAction *>(QStringLiteral("disconnectAction"));
        QAction *release = w.findChild<QAction *>(QStringLiteral("releasePortAction"));
        QVERIFY(pollUntil([&] { return disconnect->isEnabled() && release->isEnabled(); }));
        release->trigger();
        QVERIFY(pollUntil([&] { return release->text() == QLatin1String("Resume"); }));
        // Gives late events time to arrive, so that a Disconnect disabled a moment after the
        // release would be noticed.
        QTest::qWait(50);
        QVERIFY(disconnect->isEnabled());
        disconnect->trigger();
        QVERIFY(pollUntil([&] { return !disconnect->isEnabled(); }));
        // Disconnecting while released ends the released state as well: the action gets its first
        // name back and, with no port, is disabled.
        QCOMPARE(release->text(), QStringLiteral("Release port"));
        QVERIFY(!release->isEnabled());
    }
};

QTEST_MAIN(tst_TargetControl)
#include "tst_targetcontrol.moc"
