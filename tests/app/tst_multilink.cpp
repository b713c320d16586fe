#include "appsetup.h"
#include "linkindicator.h"
#include "linkprobe.h"
#include "linkset.h"
#include "logpane.h"
#include "mainwindow.h"
#include "ptypair.h"
#include "rawview.h"
#include "sendbar.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

QSettings store()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

LinkSettings tcpLink(quint16 port, const QString &logPath)
{
    LinkSettings settings;
    settings.kind = LinkSettings::Tcp;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.logPath = logPath;
    return settings;
}

LinkSettings ptyLink(const PtyPair &pty, const QString &logPath)
{
    LinkSettings settings;
    settings.portName = pty.slavePath();
    settings.logPath = logPath;
    return settings;
}

// The raw view's lines as shown, without their stamps.
QStringList shownLines(MainWindow &w)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  "));
    QStringList lines;
    for (QString line :
         w.findChild<RawView *>()->pane()->shownText().split(u'\n', Qt::SkipEmptyParts))
        lines << line.remove(stamp);
    return lines;
}

// The received lines of a session log, after their stamps and two spaces.
QStringList loggedLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    static const QRegularExpression record(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (.*)$"));
    QStringList lines;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = record.match(QString::fromUtf8(raw));
        if (m.hasMatch())
            lines << m.captured(1);
    }
    return lines;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Two targets at once in the window, one over TCP and one on a pseudo-terminal: one timeline in
// the raw view with the sources named, tag panels per source, each link's own log, the send bar
// reaching only the link chosen, and a replay of two logs merged by their stamps.
class tst_MultiLink : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Both links open and shown as open: the TCP target in slot 0 ("net"), the pty in slot 1
    // ("uart").
    struct Targets
    {
        TcpPeer tcp;
        PtyPair pty;
        QTcpSocket *socket = nullptr;
    };

    bool openBoth(MainWindow &w, Targets &t, const QString &logA, const QString &logB)
    {
        if (!t.tcp.isListening() || !t.pty.isValid())
            return false;
        w.openLink(tcpLink(t.tcp.port(), logA));
        t.socket = t.tcp.accept();
        if (!t.socket || !w.addLink(ptyLink(t.pty, logB), QStringLiteral("uart")))
            return false;
        w.links()->setName(0, QStringLiteral("net"));
        return pollUntil([&] {
            return w.links()->session(0)->linkOpen() && w.links()->session(1)->linkOpen();
        });
    }

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void init()
    {
        QSettings s = store();
        s.clear();
        s.sync();
    }

    void oneTimelineWithTheSourcesNamed()
    {
        const QString logA = dir.filePath(QStringLiteral("net.log"));
        const QString logB = dir.filePath(QStringLiteral("uart.log"));
        MainWindow w;
        w.show();
        auto *raw = w.findChild<RawView *>();
        auto *combo = w.findChild<QComboBox *>(QStringLiteral("targetCombo"));
        QVERIFY(combo && !combo->isVisible());
        Targets t;
        QVERIFY(openBoth(w, t, logA, logB));

        // Each line waits until the one before is shown: the order of receipt is known.
        const QList<std::pair<int, QByteArray>> sent{{0, "a1"},
                                                     {1, "b1"},
                                                     {1, "b2"},
                                                     {0, "[WDG] up=1"},
                                                     {1, "[WDG] up=7"},
                                                     {0, "a2"}};
        for (const auto &[slot, text] : sent) {
            const int before = raw->lineCount();
            QVERIFY(slot == 0 ? t.tcp.send(text + "\n") : t.pty.write(text + "\n"));
            QVERIFY(pollUntil([&] { return raw->lineCount() == before + 1; }));
        }
        QVERIFY(pollUntil([&] { return shownLines(w).size() == 6; }));
        QCOMPARE(shownLines(w),
                 (QStringList{"net   a1",
                              "uart  b1",
                              "uart  b2",
                              "net   [WDG] up=1",
                              "uart  [WDG] up=7",
                              "net   a2"}));

        // A panel per source and tag, titled with the source.
        auto *tags = w.findChild<TagWidget *>();
        QVERIFY(pollUntil([&] { return tags->panel("WDG", 0) && tags->panel("WDG", 1); }));
        QVERIFY(tags->panel("WDG", 0) != tags->panel("WDG", 1));
        QCOMPARE(tags->shownSourceName(1), QStringLiteral("uart"));

        // The send bar offers both; the status bar shows one indicator per link.
        QVERIFY(combo->isVisible());
        auto *bar = w.findChild<StatusBar *>();
        QVERIFY(bar->showsIndicators());
        QCOMPARE(bar->indicator(0)->stateText(), QStringLiteral("connected"));
        QCOMPARE(bar->indicator(1)->stateText(), QStringLiteral("connected"));

        // Each log holds its own lines only, complete.
        QVERIFY(pollUntil([&] { return loggedLines(logB).size() == 3; }));
        QCOMPARE(loggedLines(logA), (QStringList{"a1", "[WDG] up=1", "a2"}));
        QCOMPARE(loggedLines(logB), (QStringList{"b1", "b2", "[WDG] up=7"}));
    }

    void theSendBarReachesOnlyTheChosenLink()
    {
        MainWindow w;
        w.show();
        Targets t;
        QVERIFY(openBoth(w, t, {}, {}));
        auto *sendBar = w.findChild<SendBar *>();
        // The link added last is the one chosen.
        QCOMPARE(sendBar->target(), 1);
        QVERIFY(pollUntil([&] { return sendBar->inputEdit->isEnabled(); }));
        QTest::keyClicks(sendBar->inputEdit, QStringLiteral("to uart"));
        QTest::keyClick(sendBar->inputEdit, Qt::Key_Return);
        QCOMPARE(t.pty.read(8, testWaitMs), QByteArray("to uart\n"));

        // Chosen as a user chooses: the first entry is the first link.
        sendBar->targetCombo->setFocus();
        QTest::keyClick(sendBar->targetCombo, Qt::Key_Up);
        QCOMPARE(sendBar->target(), 0);
        QTest::keyClicks(sendBar->inputEdit, QStringLiteral("to net"));
        QTest::keyClick(sendBar->inputEdit, Qt::Key_Return);
        QByteArray got;
        QVERIFY(pollUntil([&] {
            got += t.socket->readAll();
            return got.size() >= 7;
        }));
        QCOMPARE(got, QByteArray("to net\n"));
        // Nothing more reached the pty.
        QCOMPARE(t.pty.read(1, 200), QByteArray());
    }

    // A drop of one link shows on its indicator only; the other's lines keep coming, and the
    // dropped one comes back by itself.
    void aDropTouchesOnlyItsLink()
    {
        MainWindow w;
        w.show();
        Targets t;
        QVERIFY(openBoth(w, t, {}, {}));
        auto *bar = w.findChild<StatusBar *>();
        t.socket->disconnectFromHost();
        QVERIFY(pollUntil([&] { return !w.links()->session(0)->linkOpen(); }));
        QVERIFY2(bar->indicator(0)->stateText() != QLatin1String("connected"),
                 qPrintable(bar->indicator(0)->stateText()));
        QCOMPARE(bar->indicator(1)->stateText(), QStringLiteral("connected"));
        QVERIFY(t.pty.write("still here\n"));
        QVERIFY2(pollUntil([&] { return shownLines(w).contains("uart  still here"); }),
                 qPrintable(shownLines(w).join(u'\n')));
        // The drop's marker is the dropped link's.
        QVERIFY(shownLines(w).first().startsWith(QLatin1String("net   [TRACEWELL] link lost")));
        t.socket = t.tcp.accept();
        QVERIFY(t.socket);
        QVERIFY(pollUntil([&] { return bar->indicator(0)->stateText() == "connected"; }));
    }

    // One link: no source column, no target box, no indicators, the table without its box.
    void oneLinkLooksAsAlways()
    {
        MainWindow w;
        w.show();
        TcpPeer tcp;
        w.openLink(tcpLink(tcp.port(), {}));
        QTcpSocket *socket = tcp.accept();
        QVERIFY(socket);
        QVERIFY(pollUntil([&] { return w.links()->session(0)->linkOpen(); }));
        QVERIFY(tcp.send("plain\n"));
        QVERIFY(pollUntil([&] { return shownLines(w) == QStringList{"plain"}; }));
        QVERIFY(!w.findChild<QComboBox *>(QStringLiteral("targetCombo"))->isVisible());
        QVERIFY(!w.findChild<QComboBox *>(QStringLiteral("tableSourceCombo"))->isVisible());
        // The raw view makes its source filter only when sources are named.
        const auto *filter = w.findChild<QToolButton *>(QStringLiteral("sourceFilterButton"));
        QVERIFY(!filter || !filter->isVisible());
        QVERIFY(!w.findChild<StatusBar *>()->showsIndicators());
    }

    // Two logs merged by their stamps, one of them across midnight: one timeline, each line
    // named with its file.
    void aReplayOfTwoLogsIsOneTimeline()
    {
        const QString a = dir.filePath(QStringLiteral("late.log"));
        const QString b = dir.filePath(QStringLiteral("next.log"));
        QVERIFY(writeFile(a,
                          "\n--- Session started: 2024-05-17T23:59:58 ---\n"
                          "23:59:59.500  a1\n"
                          "00:00:00.500  a2\n"));
        QVERIFY(writeFile(b,
                          "\n--- Session started: 2024-05-18T00:00:00 ---\n"
                          "00:00:00.200  b1\n"
                          "00:00:01.000  b2\n"));
        MainWindow w;
        w.show();
        QVERIFY(w.replayFiles({a, b}, 0));
        QVERIFY(pollUntil([&] { return shownLines(w).size() == 5; }));
        QCOMPARE(shownLines(w).mid(1),
                 (QStringList{"late.log  a1", "next.log  b1", "late.log  a2", "next.log  b2"}));
        QVERIFY(shownLines(w).at(0).endsWith(QLatin1String("Replay: late.log + next.log")));
    }
};

QTEST_MAIN(tst_MultiLink)
#include "tst_multilink.moc"
