/*
 * Checks what the status bar shows of several links, what its indicators' context menus pass on,
 * and how the health figures add up over sessions. A link is known by its slot: a session is tied
 * to a slot, a list of labels names the slots by position, and the bar swaps the single link's
 * labels for indicators once more than one slot has a name. Some tests run started sessions
 * against loopback peers and poll for the outcome. The others start no session and emit its
 * signals by hand, which makes the order of events exact.
 */
#include "healthlabel.h"
#include "linkindicator.h"
#include "linkprobe.h"
#include "linksession.h"
#include "modaldriver.h"
#include "sourcelabel.h"
#include "statusbar.h"
#include "testwait.h"

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// The position in the list is the slot, and an empty name leaves its slot unnamed without moving
// the later ones: {"board", "", "", "qemu"} puts "qemu" in slot 3 with the default colour of index
// 3.
SourceLabels named(const QStringList &names)
{
    SourceLabels labels;
    for (int i = 0; i < names.size(); ++i)
        labels.append(SourceLabel{names.at(i), defaultSourceColour(i)});
    return labels;
}

// Tests that start no session pass port 4321, which then serves only as a request in use and as
// text in the tooltip.
LinkSettings tcpTo(quint16 port, const QString &logPath = {})
{
    LinkSettings settings;
    settings.kind = LinkSettings::Tcp;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.logPath = logPath;
    return settings;
}

// Finds by object name, so a widget renamed in the bar comes back as null here.
QWidget *child(StatusBar &bar, const char *name)
{
    return bar.findChild<QWidget *>(QLatin1String(name));
}

// The single link's widgets as they stand in the bar.
bool singleLabelsShown(StatusBar &bar)
{
    // True only when all six labels show, so a negated call says that at least one is hidden, not
    // that all are.
    for (const char *name : {"statusLabel",
                             "reconnectLabel",
                             "retryLabel",
                             "logLabel",
                             "notShownLabel",
                             "infoLabel"}) {
        // Asks whether the label would show if the bar did, so the answer does not depend on the
        // bar itself being on screen.
        if (!child(bar, name)->isVisibleTo(&bar))
            return false;
    }
    return true;
}

// Opens the indicator's context menu, chooses the entry with the given text (if it is there),
// and returns the menu's entries.
QStringList chooseFromMenu(LinkIndicator *indicator, const QString &entry)
{
    QStringList entries;
    bool seen = false;
    // The menu is expected to run its own event loop inside sendEvent() below, so the code after
    // that call cannot reach it while it is open. The timer fires within that loop and does the
    // choosing. It is a local, so its connection, and with it the references to the locals above,
    // ends on return.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // No popup is open yet: the next tick looks again.
        if (!menu)
            return;
        // Stopped before anything is chosen, since the choice may open a dialog that runs events,
        // and another tick would list the entries twice.
        poll.stop();
        seen = true;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            // Disabled entries are listed with a suffix, so one comparison covers the texts, their
            // order and whether each can be used.
            entries << action->text() + (action->isEnabled() ? "" : " (disabled)");
            if (action->text() == entry && action->isEnabled())
                menu->setActiveAction(action);
        }
        // An entry that is absent or disabled leaves no action active. The menu is then closed, as
        // sendEvent() would not return while it stays open.
        if (menu->activeAction())
            QTest::keyClick(menu, Qt::Key_Return);
        else
            menu->close();
    });
    poll.start();
    const QPoint pos(2, 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, indicator->mapToGlobal(pos));
    QApplication::sendEvent(indicator, &event);
    // Gives a comparison a readable failure where no menu appeared in time, instead of an empty
    // list.
    if (!seen)
        entries << QStringLiteral("(no menu)");
    return entries;
}

} // namespace

// The status bar with several links: one indicator per named link, each following its own
// session, in place of the single link's labels; with one link the bar is as it always was.
class tst_LinkIndicators : public QObject
{
    Q_OBJECT

private slots:
    void oneNameKeepsTheSingleLinkLabels_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("indicators");
        QTest::newRow("no labels") << QStringList{} << false;
        QTest::newRow("one link") << QStringList{"ttyUSB0"} << false;
        // Two slots but one name: it is the names that count, not the slots, so the single link's
        // labels stay.
        QTest::newRow("one named of two slots") << QStringList{"", "qemu"} << false;
        QTest::newRow("two links") << QStringList{"board", "qemu"} << true;
    }

    void oneNameKeepsTheSingleLinkLabels()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, indicators);
        StatusBar bar;
        LinkSession first;
        LinkSession second;
        bar.follow(&first);
        bar.followLink(1, &second);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Taken before any label is set and compared again below: switching to indicators must not
        // make the bar taller or lower.
        const int height = bar.sizeHint().height();

        bar.setLinkLabels(named(names));
        QCOMPARE(bar.showsIndicators(), indicators);
        QCOMPARE(singleLabelsShown(bar), !indicators);
        QCOMPARE(child(bar, "linkIndicators")->isVisibleTo(&bar), indicators);
        // Both slots are followed, so both have an indicator even in the rows where it is hidden;
        // it can be asked without a null check.
        for (int slot = 0; slot < 2; ++slot) {
            const bool shown = indicators && slot < names.size() && !names.at(slot).isEmpty();
            QCOMPARE(bar.indicator(slot)->isVisibleTo(&bar), shown);
        }
        QCOMPARE(bar.sizeHint().height(), height);

        // And back to one link.
        bar.setLinkLabels(named({"board"}));
        // In the last row this undoes a real switch to indicators; in the others it checks that
        // naming a slot again changes nothing. The resume button stays hidden because no log has
        // failed.
        QVERIFY(singleLabelsShown(bar));
        QVERIFY(!child(bar, "linkIndicators")->isVisibleTo(&bar));
        QVERIFY(!child(bar, "logResumeButton")->isVisibleTo(&bar));
    }

    // Two real links over loopback: each indicator shows its own link, and a drop of one shows
    // on its indicator only.
    void indicatorsFollowTheirSessions()
    {
        TcpPeer peerA;
        TcpPeer peerB;
        QVERIFY(peerA.isListening() && peerB.isListening());
        LinkSession a;
        LinkSession b;
        // A short interval, so that the attempts counted further down come well within the time
        // the poll allows.
        a.setReconnectInterval(50);
        b.setReconnectInterval(50);
        a.start();
        b.start();
        StatusBar bar;
        bar.followLink(0, &a);
        bar.followLink(1, &b);
        bar.setLinkLabels(named({"board", "qemu"}));
        bar.show();
        LinkIndicator *ia = bar.indicator(0);
        LinkIndicator *ib = bar.indicator(1);
        QVERIFY(ia && ib && ia != ib);
        QCOMPARE(ia->stateText(), QStringLiteral("closed"));
        QCOMPARE(ia->shownName(), QStringLiteral("board"));
        QCOMPARE(ib->shownName(), QStringLiteral("qemu"));

        a.openLink(tcpTo(peerA.port()));
        // The request alone changes the state, before the peer has accepted anything, so it is
        // compared at once and not polled for.
        QCOMPARE(ia->stateText(), QStringLiteral("connecting"));
        QCOMPARE(ib->stateText(), QStringLiteral("closed"));
        QVERIFY(peerA.accept());
        // The peer's accept() says nothing of when the session hears of the connection, hence the
        // wait.
        QVERIFY(pollUntil([&] { return ia->stateText() == QLatin1String("connected"); }));
        b.openLink(tcpTo(peerB.port()));
        QVERIFY(peerB.accept());
        QVERIFY(pollUntil([&] { return ib->stateText() == QLatin1String("connected"); }));
        QVERIFY(ia->toolTip().contains(QStringLiteral("127.0.0.1:%1  (TCP)").arg(peerA.port())));
        QVERIFY(ia->toolTip().contains(QStringLiteral("● Connected")));

        // A drops and cannot come back: its indicator closes and counts the attempts.
        QSignalSpy retries(&a, &LinkSession::retryStatus);
        // The listening socket goes first. Were the connection dropped while the server still
        // listened, a retry could get through and the state would return to connected.
        peerA.server.close();
        peerA.current()->disconnectFromHost();
        QVERIFY(pollUntil([&] { return ia->state() == LinkIndicator::State::Reconnecting; }));
        QVERIFY(ia->stateText().startsWith(QLatin1String("reconnecting ")));
        QCOMPARE(ib->stateText(), QStringLiteral("connected"));
        // Waits for both the attempt number and a retry text, since the tooltip checks below need
        // both. No events run between this poll and those checks, so the values read there belong
        // to the tooltip compared.
        QVERIFY(pollUntil([&] { return retries.count() > 0 && ia->attempt() >= 1; }));
        QVERIFY(ia->toolTip().contains(
                QStringLiteral("⟳ Reconnecting… (attempt %1)").arg(ia->attempt())));
        QVERIFY(ia->toolTip().contains(retries.last().at(0).toString()));
        // The single link's labels stay hidden while several are named.
        QVERIFY(!singleLabelsShown(bar));

        // The user's Disconnect from the indicator (passed on as the window does) ends the
        // retries, of which the session says nothing more.
        connect(&bar, &StatusBar::linkCloseRequested, &a, [&](int slot) {
            QCOMPARE(slot, 0);
            a.closeLink();
        });
        // Disconnect is enabled although no connection is open at this point: a link that is
        // retrying still counts as in use.
        QCOMPARE(chooseFromMenu(ia, QStringLiteral("Disconnect")),
                 (QStringList{"Rename…", "Colour…", "Disconnect"}));
        QVERIFY(pollUntil([&] { return ia->stateText() == QLatin1String("closed"); }));
        QVERIFY(!ia->toolTip().contains(retries.last().at(0).toString()));
        QCOMPARE(ib->stateText(), QStringLiteral("connected"));
        // Sessions that were started are shut down explicitly before the test ends; the tests that
        // start none leave this out.
        a.shutdown();
        b.shutdown();
    }

    // What an indicator shows and its tooltip holds after what its session reports. The session
    // runs no worker: its signals are emitted as the worker's would make it emit them.
    void stateMarksAndTooltip_data()
    {
        // An event is a word, with its argument, if it has one, after the first colon. The events
        // are played in order, and the other columns describe the indicator after the last one.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("logMark");
        QTest::addColumn<bool>("notShownMark");
        QTest::addColumn<QString>("tooltip");

        // The name and the address of the request make up the first two lines of every tooltip
        // once "open" has been played; the port matches the one the test passes to tcpTo().
        const QString head = QStringLiteral("qemu\n127.0.0.1:4321  (TCP)\n");
        const QString log = QStringLiteral("Session log: /tmp/qemu.log");
        // Without a request there is no address line and no log path to show.
        QTest::newRow("never connected") << QStringList{} << "closed" << false << false
                                         << QStringLiteral("qemu\n○ Disconnected\nNo session log");
        QTest::newRow("connecting") << QStringList{"open"} << "connecting" << false << false
                                    << head + "Connecting…\n" + log;
        QTest::newRow("connected") << QStringList{"open", "opened"} << "connected" << false << false
                                   << head + "● Connected\n" + log;
        QTest::newRow("dropped") << QStringList{"open", "opened", "closed"} << "closed" << false
                                 << false << head + "○ Disconnected\n" + log;
        // The retry's text stands on a line of its own between the state and the log, while the
        // attempt number appears in both the state text and the tooltip.
        QTest::newRow("reconnecting")
                << QStringList{"open", "opened", "closed", "reconnecting:3", "retry:refused"}
                << "reconnecting 3" << false << false
                << head + "⟳ Reconnecting… (attempt 3)\nrefused\n" + log;
        // A successful open drops both the attempt number and the "refused" line.
        QTest::newRow("back after retries")
                << QStringList{"open", "closed", "reconnecting:2", "retry:refused", "opened"}
                << "connected" << false << false << head + "● Connected\n" + log;
        QTest::newRow("retries stopped")
                << QStringList{"open", "closed", "reconnecting:2", "retry:refused", "retrycleared"}
                << "closed" << false << false << head + "○ Disconnected\n" + log;
        // The argument holds a colon itself, so it is kept whole only because the test splits at
        // the first one. The failure adds "(failed)" to the path and the reason as the last line.
        QTest::newRow("log failed")
                << QStringList{"open", "opened", "logfailed:Session log stopped: disk full"}
                << "connected" << true << false
                << head
                           + "● Connected\nSession log: /tmp/qemu.log (failed)\n"
                             "Session log stopped: disk full";
        // A new request clears the failure of the log before it, both the mark and the reason,
        // though nothing has connected yet.
        QTest::newRow("log failed, then a new request")
                << QStringList{"open", "opened", "logfailed:disk full", "open"} << "connecting"
                << false << false << head + "Connecting…\n" + log;
        QTest::newRow("lines not shown")
                << QStringList{"open", "opened", "notshown:1234567"} << "connected" << false << true
                << head + "● Connected\n" + log + "\nLines not shown: 1,234,567";
    }

    void stateMarksAndTooltip()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, state);
        QFETCH(bool, logMark);
        QFETCH(bool, notShownMark);
        QFETCH(QString, tooltip);

        LinkSession session;
        StatusBar bar;
        // Slot 0 only has to exist as the link that must stay untouched. Its session has the bar
        // as parent and is deleted with it.
        bar.follow(new LinkSession(&bar));
        bar.followLink(1, &session);
        bar.setLinkLabels(named({"board", "qemu"}));
        bar.show();
        LinkIndicator *indicator = bar.indicator(1);
        for (const QString &event : events) {
            const QString what = event.section(u':', 0, 0);
            // Takes everything after the first colon, later colons included: "logfailed:Session
            // log stopped: disk full" gives "Session log stopped: disk full".
            const QString arg = event.section(u':', 1);
            // This step calls the session for real instead of emitting a signal, because the
            // address and log path in the tooltip come from the settings it stores.
            if (what == QLatin1String("open"))
                session.openLink(tcpTo(4321, QStringLiteral("/tmp/qemu.log")));
            else if (what == QLatin1String("opened"))
                emit session.opened(session.settings());
            else if (what == QLatin1String("closed"))
                emit session.closed();
            else if (what == QLatin1String("reconnecting"))
                emit session.reconnecting(arg.toInt());
            else if (what == QLatin1String("retry"))
                emit session.retryStatus(arg);
            else if (what == QLatin1String("retrycleared"))
                emit session.retryCleared();
            else if (what == QLatin1String("logfailed"))
                emit session.logFailed(arg);
            else if (what == QLatin1String("notshown"))
                session.countNotShown(arg.toLongLong());
            else
                QFAIL(qPrintable(event));
        }
        QCOMPARE(indicator->stateText(), state);
        // The label is compared as well as the accessor, so a state that is kept but not drawn
        // fails here.
        QCOMPARE(indicator->findChild<QLabel *>("linkIndicatorState")->text(), state);
        QCOMPARE(indicator->findChild<QLabel *>("linkIndicatorLogMark")->isVisibleTo(indicator),
                 logMark);
        auto *notShown = indicator->findChild<QLabel *>("linkIndicatorNotShownMark");
        QCOMPARE(notShown->isVisibleTo(indicator), notShownMark);
        // The mark is cut to whole millions, 1,234,567 becoming "1M", while the tooltip has the
        // full figure.
        if (notShownMark)
            QCOMPARE(notShown->text(), QStringLiteral("⋯1M"));
        // Compared as a whole, so a line left over from an earlier event fails the row even when
        // every expected line is there.
        QCOMPARE(indicator->toolTip(), tooltip);
        // The other link's indicator saw none of it.
        QCOMPARE(bar.indicator(0)->stateText(), QStringLiteral("closed"));
    }

    // An indicator made while its link is already open starts from the session's state.
    void indicatorStartsFromTheSessionsState()
    {
        TcpPeer peer;
        LinkSession session;
        session.start();
        session.openLink(tcpTo(peer.port()));
        QVERIFY(peer.accept());
        // The link is open and the count added before the bar exists, so the indicator cannot have
        // learned of either from a signal and must read them from the session.
        QVERIFY(pollUntil([&] { return session.linkOpen(); }));
        session.countNotShown(5);

        StatusBar bar;
        bar.followLink(2, &session);
        bar.setLinkLabels(named({"board", "", "late"}));
        QCOMPARE(bar.indicator(2)->stateText(), QStringLiteral("connected"));
        QCOMPARE(bar.indicator(2)->linesNotShown(), 5);
        // Slot 1 is neither followed nor named, and such a gap gets no indicator, so callers that
        // walk the slots have to expect null.
        QVERIFY(!bar.indicator(1));
        session.shutdown();
    }

    // The context menu asks and the bar passes on the answer with the link's slot.
    void contextMenuRenamesRecoloursAndDisconnects_data()
    {
        // An empty "renamed" or a zero "recoloured" means that the signal must not come at all.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<quint32>("recoloured");
        QTest::addColumn<bool>("closed");

        // The dialog is given "  probe A ", so the expected name also shows that the surrounding
        // spaces are trimmed.
        QTest::newRow("rename") << "Rename…" << true << "probe A" << quint32(0) << false;
        QTest::newRow("rename cancelled") << "Rename…" << false << "" << quint32(0) << false;
        QTest::newRow("colour") << "Colour…" << true << "" << quint32(0x123456) << false;
        QTest::newRow("colour cancelled") << "Colour…" << false << "" << quint32(0) << false;
        QTest::newRow("disconnect") << "Disconnect" << true << "" << quint32(0) << true;
    }

    void contextMenuRenamesRecoloursAndDisconnects()
    {
        QFETCH(QString, entry);
        QFETCH(bool, accept);
        QFETCH(QString, renamed);
        QFETCH(quint32, recoloured);
        QFETCH(bool, closed);

        LinkSession first;
        LinkSession session;
        // A request in use, so that it can be disconnected (no worker runs).
        session.openLink(tcpTo(4321));
        StatusBar bar;
        bar.follow(&first);
        bar.followLink(3, &session);
        bar.setLinkLabels(named({"board", "", "", "qemu"}));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QSignalSpy renames(&bar, &StatusBar::linkRenamed);
        QSignalSpy colours(&bar, &StatusBar::linkRecoloured);
        QSignalSpy closes(&bar, &StatusBar::linkCloseRequested);

        // Serves the rename and the colour dialog alike, told apart by their type. Both must open
        // on the link's present value, which is checked before it is replaced.
        ModalDriver driver([&](QWidget *modal) {
            if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                QCOMPARE(input->textValue(), QStringLiteral("qemu"));
                input->setTextValue(QStringLiteral("  probe A "));
            } else if (auto *colour = qobject_cast<QColorDialog *>(modal)) {
                QCOMPARE(colour->currentColor(), QColor::fromRgb(defaultSourceColour(3)));
                // The expected signal value is 0x123456 without an alpha byte, although the QColor
                // made here is opaque.
                colour->setCurrentColor(QColor::fromRgb(0x123456));
            }
            // The new value has been entered even in the cancelled rows, so those show that
            // rejecting a changed dialog passes nothing on.
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                accept ? dialog->accept() : dialog->reject();
        });
        // Returns only after the menu, and any dialog opened from it, has closed, so the spies can
        // be read straight away.
        const QStringList entries = chooseFromMenu(bar.indicator(3), entry);
        QCOMPARE(entries, (QStringList{"Rename…", "Colour…", "Disconnect"}));
        // Disconnect goes out without a question; every other entry tried here must have opened a
        // dialog.
        QCOMPARE(driver.answered(), entry != QLatin1String("Disconnect"));

        QCOMPARE(renames.count(), renamed.isEmpty() ? 0 : 1);
        if (!renamed.isEmpty()) {
            // The slot travels with the answer. Slot 3 is used with 1 and 2 unnamed, so an index
            // counted over the visible indicators would give 1 and fail.
            QCOMPARE(renames.at(0).at(0).toInt(), 3);
            QCOMPARE(renames.at(0).at(1).toString(), renamed);
        }
        QCOMPARE(colours.count(), recoloured ? 1 : 0);
        if (recoloured) {
            QCOMPARE(colours.at(0).at(0).toInt(), 3);
            QCOMPARE(colours.at(0).at(1).value<quint32>(), recoloured);
        }
        QCOMPARE(closes.count(), closed ? 1 : 0);
        if (closed)
            QCOMPARE(closes.at(0).at(0).toInt(), 3);
    }

    // A link not in use cannot be disconnected; an interrupted session log is resumed from the
    // menu while the resume button is hidden with the single link's labels.
    void contextMenuOffersWhatApplies()
    {
        LinkSession first;
        LinkSession session;
        StatusBar bar;
        bar.follow(&first);
        bar.followLink(1, &session);
        bar.setLinkLabels(named({"board", "qemu"}));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Chooses nothing and only lists the entries. No link has been requested, which is what
        // disables Disconnect, and resuming is not offered because no log has failed.
        QCOMPARE(chooseFromMenu(bar.indicator(1), QString()),
                 (QStringList{"Rename…", "Colour…", "Disconnect (disabled)"}));

        // Slot 0's log breaks: its resume is in its indicator's menu, not a button.
        first.openLink(tcpTo(4321, QStringLiteral("/tmp/board.log")));
        // Two signals make up this state: the first sets the failure mark, the second offers the
        // resume that the menu then lists.
        emit first.logFailed(QStringLiteral("disk full"));
        emit first.logResumeAvailable(true);
        QVERIFY(!child(bar, "logResumeButton")->isVisibleTo(&bar));
        QVERIFY(bar.indicator(0)->logFailed());
        // Disconnect is enabled now, since slot 0 has a request, and choosing the last entry
        // resumes the log in the same call.
        QCOMPARE(chooseFromMenu(bar.indicator(0), QStringLiteral("Resume logging")),
                 (QStringList{"Rename…", "Colour…", "Disconnect", "Resume logging"}));
        // The session takes the log up again and says so.
        QVERIFY(!bar.indicator(0)->logFailed());

        // With one link the button is back.
        bar.setLinkLabels(named({"board"}));
        // The test has emitted no logResumeAvailable(false), so the offer still stands and moves
        // from the menu back to the button.
        QVERIFY(child(bar, "logResumeButton")->isVisibleTo(&bar));
        // Followed once: one click, one resume.
        bar.followLink(0, &first);
        // Made after the resume from the menu, so it counts the click alone. Slot 0 was already
        // tied to this session by follow(); a second set of connections from followLink() would
        // make the count 2.
        QSignalSpy cleared(&first, &LinkSession::logCleared);
        QTest::mouseClick(static_cast<QPushButton *>(child(bar, "logResumeButton")),
                          Qt::LeftButton);
        QCOMPARE(cleared.count(), 1);
    }

    // Four links with long names, failed logs, lines not shown and many attempts do not widen the
    // bar beyond a window's width, and a long name is cut to the same width as any other.
    void fourLongNamesKeepTheBarNarrow()
    {
        // Builds a fresh bar for each name length, so no width is carried over from an earlier
        // layout. Returns the two widths and the name as slot 0 shows it.
        const auto barWidths = [](int nameLength) {
            std::vector<std::unique_ptr<LinkSession>> sessions;
            auto bar = std::make_unique<StatusBar>();
            QStringList names;
            for (int slot = 0; slot < 4; ++slot) {
                sessions.push_back(std::make_unique<LinkSession>());
                LinkSession *s = sessions.back().get();
                bar->followLink(slot, s);
                // Every state that lengthens an indicator is set at once: a four-digit attempt
                // number, a failed log and a nine-digit count of lines not shown.
                s->openLink(tcpTo(4321, QStringLiteral("/tmp/%1.log").arg(slot)));
                emit s->reconnecting(1234);
                emit s->logFailed(QStringLiteral("disk full"));
                s->countNotShown(123456789);
                // Slots 0 to 3 get names of W, X, Y and Z, each repeated to the wanted length.
                names << QString(nameLength, QChar(u'W' + slot));
            }
            bar->setLinkLabels(named(names));
            bar->show();
            // The width the bar asks for, and the least it takes.
            const std::pair<int, int> widths(bar->sizeHint().width(),
                                             bar->minimumSizeHint().width());
            const QString shown = bar->indicator(0)->shownName();
            // The bar goes before the sessions it follows; everything returned has been copied out
            // by now.
            bar.reset();
            return std::make_pair(widths, shown);
        };
        const auto [shortWidths, shortName] = barWidths(4);
        // Both 40 and 300 letters are over the limit. Equal results for the two show that the
        // width stops growing with the name, which a single long name could not.
        const auto [cutWidths, cutName] = barWidths(40);
        const auto [longWidths, longName] = barWidths(300);
        QCOMPARE(shortName, QString(4, u'W'));
        QVERIFY(longName.endsWith(u'…'));
        QCOMPARE(longName, cutName);
        QCOMPARE(longWidths, cutWidths);
        // A short name still takes less room than a cut one: the limit is a maximum, not a fixed
        // width.
        QVERIFY(longWidths.first > shortWidths.first);
        // The window starts 1200 pixels wide, and the bar's other parts need room beside these
        // where it is squeezed.
        QVERIFY2(longWidths.first < 1200,
                 qPrintable(QStringLiteral("%1 px").arg(longWidths.first)));
        // The minimum is held to a tighter bound than the preferred width, because it is what
        // keeps the window from being made narrower.
        QVERIFY2(longWidths.second < 900,
                 qPrintable(QStringLiteral("%1 px").arg(longWidths.second)));
    }

    // The health line's link figures are the sum over the links'.
    void healthFiguresSumTheLinks()
    {
        TcpPeer peerA;
        TcpPeer peerB;
        LinkSession a;
        LinkSession b;
        a.start();
        b.start();
        a.openLink(tcpTo(peerA.port()));
        b.openLink(tcpTo(peerB.port()));
        QVERIFY(peerA.accept() && peerB.accept());
        QVERIFY(pollUntil([&] { return a.linkOpen() && b.linkOpen(); }));
        // "one\ntwo\n" is 2 lines and 8 bytes, "three\n" is 1 line and 6 bytes, so the sums below
        // are 3 and 14, line ends included.
        QVERIFY(peerA.send("one\ntwo\n"));
        QVERIFY(peerB.send("three\n"));
        const auto figures = [&](const QList<const LinkSession *> &sessions) {
            return HealthLabel::figuresOf(sessions, nullptr, nullptr);
        };
        // Once the third line is counted all the text sent has arrived, so the bytes can be
        // compared without another wait.
        QVERIFY(pollUntil([&] { return figures({&a, &b}).linesReceived == 3; }));
        QCOMPARE(figures({&a, &b}).bytesReceived, quint64(14));
        QVERIFY(figures({&a, &b}).linkOpen);
        // One session: as for the window's one link.
        const HealthLabel::Figures one = HealthLabel::figuresOf(&a, nullptr, nullptr);
        QCOMPARE(one.linesReceived, quint64(2));
        QCOMPARE(one.bytesReceived, quint64(8));
        QCOMPARE(figures({&b}).linesReceived, quint64(1));

        // Open while any is.
        a.closeLink();
        // The close is not immediate, so the state is polled before the sums are read again.
        QVERIFY(pollUntil([&] { return !a.linkOpen(); }));
        QVERIFY(figures({&a, &b}).linkOpen);
        // A null entry adds nothing and is skipped, so a list with gaps for unused slots can be
        // passed as it is.
        QVERIFY(!figures({&a, nullptr}).linkOpen);
        a.shutdown();
        b.shutdown();
    }
};

// The test class is declared in this source file, so its moc output has to be included at the end
// of it.
QTEST_MAIN(tst_LinkIndicators)
#include "tst_linkindicators.moc"
