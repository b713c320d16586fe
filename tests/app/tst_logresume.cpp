/*
 * Drives a real main window against a loopback TCP server and breaks its session log halfway by
 * making the log file immutable. One peer socket sends numbered lines, so the lines logged, lost
 * and logged after the resume can be told apart. The order is fixed: five lines must be on disk
 * before the file is frozen, the box handler must exist before the lines that cause the error, and
 * the flag must be cleared before the resume button is clicked. At the end the whole log is
 * matched against one pattern.
 */
#include "appsetup.h"
#include "immutablefile.h"
#include "linkprobe.h"
#include "linksettings.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"
#include "testwait.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as empty, so a poll may start before the log exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The two spaces are the gap between stamp and text; notes such as " --- disconnected ---" are not
// counted.
int loggedLines(const QString &path)
{
    return int(readFile(path).count("  line "));
}

} // namespace

// The window's side of a session log interrupted by a write error: the reason and the offer to
// resume in the status bar, and the log going on once it is taken.
class tst_LogResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void resumeLoggingFromTheStatusBar()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        ImmutableFile immutable(path);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.resize(1280, 800);
        w.show();
        auto *resume = w.statusBar()->findChild<QPushButton *>(QStringLiteral("logResumeButton"));
        auto *logLabel = w.statusBar()->findChild<QLabel *>(QStringLiteral("logLabel"));
        QVERIFY(resume && logLabel);
        QVERIFY(!resume->isVisible());

        LinkSettings settings;
        settings.kind = LinkSettings::Tcp;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.serverPort();
        settings.logPath = path;
        w.openLink(settings);
        QVERIFY(server.waitForNewConnection(testWaitMs));
        QTcpSocket *peer = server.nextPendingConnection();
        int sent = 0;
        const auto send = [&](int count) {
            for (int i = 0; i < count; ++i, ++sent)
                peer->write("line " + QByteArray::number(sent) + "\n");
            peer->flush();
        };
        send(5);
        // Freezing the file before all five lines are in it would raise the count of missing lines
        // above 7.
        QVERIFY(pollUntil([&] { return loggedLines(path) == 5; }));
        if (!immutable.set())
            QSKIP("the file cannot be made immutable here (chattr +i refused)");

        QString boxText;
        ModalDriver box(
                [&boxText](QWidget *modal) {
                    auto *mb = qobject_cast<QMessageBox *>(modal);
                    QVERIFY(mb);
                    boxText = mb->text();
                    mb->done(QMessageBox::Ok);
                },
                testWaitMs,
                "QMessageBox");
        send(7);
        QTRY_VERIFY_WITH_TIMEOUT(box.answered(), testWaitMs);
        const QString stopped = "Session log stopped: Operation not permitted — " + path;
        QCOMPARE(boxText, stopped);
        QTRY_VERIFY_WITH_TIMEOUT(resume->isVisible(), testWaitMs);
        QCOMPARE(logLabel->text(), stopped);
        QCOMPARE(resume->text(), QStringLiteral("Resume logging"));
        QVERIFY(w.statusBar()->rect().contains(resume->geometry()));
        const QString shots = qEnvironmentVariable("TRACEWELL_TEST_SHOTS");
        if (!shots.isEmpty())
            QVERIFY(w.statusBar()->grab().save(QDir(shots).filePath("log-resume-offer.png")));
        // Every line reached the window, so the worker has counted those it could not log.
        const LogPane *raw = w.findChild<RawView *>()->pane();
        QVERIFY(pollUntil([&] { return raw->shownText().contains("line 11"); }));

        QVERIFY(immutable.clear());
        resume->click();
        QTRY_VERIFY_WITH_TIMEOUT(!resume->isVisible(), testWaitMs);
        QCOMPARE(logLabel->text(), QString());
        send(2);
        // Five lines from before the error and two from after it make 7; the lines lost in between
        // are not written later.
        QVERIFY(pollUntil([&] { return loggedLines(path) == 7; }));
        w.findChild<QAction *>(QStringLiteral("disconnectAction"))->trigger();
        QVERIFY(pollUntil([&] { return readFile(path).contains("--- Session ended: "); }));

        const QString content = QString::fromUtf8(readFile(path));
        const QString stamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
        QString pattern = QStringLiteral("\n--- Session started: [^\n]* ---\n");
        for (int i = 0; i < 5; ++i)
            pattern += stamp + QStringLiteral("  line %1\n").arg(i);
        pattern += stamp + QStringLiteral(" --- logging resumed, lines missing: 7 ---\n");
        for (int i = 12; i < 14; ++i)
            pattern += stamp + QStringLiteral("  line %1\n").arg(i);
        pattern += stamp + QStringLiteral(" --- disconnected ---\n");
        pattern += QStringLiteral("--- Session ended: [^\n]* ---\n");
        // The pattern is anchored at both ends, so an extra, repeated or misplaced line fails the
        // match too.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                         .match(content)
                         .hasMatch(),
                 qPrintable(content));
    }
};

QTEST_MAIN(tst_LogResume)
#include "tst_logresume.moc"
