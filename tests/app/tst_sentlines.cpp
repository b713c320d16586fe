#include "appsetup.h"
#include "connectdialog.h"
#include "linkprobe.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"
#include "sendbar.h"
#include "sessionreplay.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

QSettings store()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

// For each row of the pane from its first visible one, top down, whether pixels of the colour
// are drawn on it, read from a grab of the pane: the rows are told apart by the background
// between them. Empty when the rows on screen cannot be told apart.
QList<bool> rowsDrawnIn(LogPane *pane, QColor colour)
{
    const QImage image = pane->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    const auto near = [colour](QRgb pixel) {
        return std::abs(qRed(pixel) - colour.red()) < 24
               && std::abs(qGreen(pixel) - colour.green()) < 24
               && std::abs(qBlue(pixel) - colour.blue()) < 24;
    };
    QList<bool> rows;
    bool inRow = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        bool coloured = false;
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            ink = ink || line[x] != background;
            coloured = coloured || near(line[x]);
        }
        if (ink && !inRow)
            rows.append(false);
        if (coloured)
            rows.last() = true;
        inRow = ink;
    }
    // Every row with text on screen is one band of ink.
    qint64 written = 0;
    for (qint64 row = pane->firstVisibleRow(); row < pane->rowCount(); ++row)
        written += pane->rowText(row).isEmpty() ? 0 : 1;
    return qint64(rows.size()) == written ? rows : QList<bool>();
}

// The raw view's lines once it has shown all it was handed, without their time stamps, each
// with "sent" after it when drawn in the colour of sent lines.
QStringList rawLines(MainWindow &w)
{
    auto *raw = w.findChild<RawView *>();
    LogPane *pane = raw->pane();
    if (!pollUntil([&] { return pane->rowCount() == raw->lineCount(); }))
        return {QStringLiteral("<not settled>")};
    if (pane->firstVisibleRow() != 0)
        return {QStringLiteral("<scrolled>")};
    const QList<bool> sent = rowsDrawnIn(pane, QColor::fromRgb(RawView::sentColor));
    if (sent.isEmpty())
        return {QStringLiteral("<rows on screen not told apart>")};
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  "));
    QStringList lines;
    for (qint64 row = 0; row < pane->rowCount(); ++row) {
        QString line = pane->rowText(row);
        if (line.isEmpty())
            continue;
        line.remove(stamp);
        // The text run follows the stamp run.
        if (sent.value(lines.size()))
            line += QStringLiteral("  (sent)");
        lines << line;
    }
    return lines;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The session log's records after their stamps: received lines keep their two spaces.
QStringList logRecords(const QString &path)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"));
    QStringList records;
    for (const QByteArray &line : readFile(path).split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (stamp.match(text).hasMatch())
            records << text.mid(12);
    }
    return records;
}

void connectTcp(MainWindow &w, quint16 port, const QString &logPath)
{
    ModalDriver driver([=](QWidget *modal) {
        auto *dialog = qobject_cast<ConnectDialog *>(modal);
        QVERIFY(dialog);
        dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>("portSpin")->setValue(port);
        dialog->findChild<QLineEdit *>("logFileEdit")->setText(logPath);
        dialog->accept();
    });
    w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    QVERIFY(driver.answered());
}

void sendTyped(SendBar *bar, const QString &text)
{
    QTest::keyClicks(bar->inputEdit, text);
    QTest::keyClick(bar->inputEdit, Qt::Key_Return);
}

QByteArray receiveAtLeast(QTcpSocket *peer, qsizetype size)
{
    QByteArray got;
    pollUntil([&] {
        got += peer->readAll();
        return got.size() >= size;
    });
    return got;
}

} // namespace

// Lines sent from the send bar: their markers in the raw view and the session log, shown as sent
// when a log is replayed, the switch that turns them off, and the history of sent lines.
class tst_SentLines : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void init()
    {
        QSettings s = store();
        s.clear();
        s.sync();
    }

    void sentLinesAreMarkedInOrderWithWhatArrives()
    {
        const QString logPath = dir.filePath(QStringLiteral("sent.log"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        {
            MainWindow w;
            w.show();
            auto *bar = w.findChild<SendBar *>();
            auto *showSent = w.findChild<QAction *>(QStringLiteral("showSentAction"));
            QVERIFY(showSent && showSent->isCheckable() && showSent->isChecked());
            connectTcp(w, server.serverPort(), logPath);
            QVERIFY(server.waitForNewConnection(testWaitMs));
            QTcpSocket *peer = server.nextPendingConnection();
            QVERIFY(pollUntil([&] { return bar->inputEdit->isEnabled(); }));

            peer->write("boot ok\n");
            QVERIFY(pollUntil([&] { return w.findChild<RawView *>()->lineCount() == 1; }));
            sendTyped(bar, QStringLiteral("[WDG] kick"));
            QCOMPARE(receiveAtLeast(peer, 11), QByteArray("[WDG] kick\n"));
            peer->write("ok\n");
            QVERIFY(pollUntil([&] { return w.findChild<RawView *>()->lineCount() == 3; }));
            // A sent tag line is no tag the target reported.
            QVERIFY(!w.findChild<TagWidget *>()->panel(QStringLiteral("WDG")));

            // Switched off: the bytes still go out, without a marker anywhere.
            showSent->setChecked(false);
            sendTyped(bar, QStringLiteral("quiet"));
            QCOMPARE(receiveAtLeast(peer, 6), QByteArray("quiet\n"));
            peer->write("done\n");
            QVERIFY(pollUntil([&] { return w.findChild<RawView *>()->lineCount() == 4; }));
            QCOMPARE(rawLines(w), (QStringList{"boot ok", "→ [WDG] kick  (sent)", "ok", "done"}));
            w.close();
        }
        QCOMPARE(logRecords(logPath),
                 (QStringList{
                         "  boot ok", " → [WDG] kick", "  ok", "  done", " --- disconnected ---"}));

        // The switch and the lines sent are there after a restart.
        MainWindow again;
        QVERIFY(!again.findChild<QAction *>(QStringLiteral("showSentAction"))->isChecked());
        QCOMPARE(again.findChild<SendBar *>()->history(), (QStringList{"[WDG] kick", "quiet"}));
    }

    // A replayed log shows its sent lines as sent: never in the tag monitor, the table or as a
    // received line; with the switch off not at all.
    void replayShowsSentLinesAsSent_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("switched off") << false;
    }

    void replayShowsSentLinesAsSent()
    {
        QFETCH(bool, shown);
        const QString logPath = dir.filePath(QStringLiteral("replay.log"));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("\n--- Session started: 2026-03-01T10:00:00 ---\n"
                  "10:00:01.000  #a,b\n"
                  "10:00:01.100  1,2\n"
                  "10:00:01.200 \xe2\x86\x92 [WDG] kick=1\n"
                  "10:00:01.300 \xe2\x86\x92 3,4\n"
                  "10:00:01.400  [PWR] v=3\n"
                  "10:00:01.500 \xe2\x86\x92 \n"
                  "--- Session ended: 2026-03-01T10:00:02 ---\n");
        log.close();

        MainWindow w;
        w.show();
        w.findChild<QAction *>(QStringLiteral("showSentAction"))->setChecked(shown);
        QSignalSpy finished(w.sessionReplay(), &SessionReplay::finished);
        QVERIFY(w.replayFile(logPath, 0));
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));

        const QString marker = QStringLiteral("[TRACEWELL] Replay: replay.log");
        const QStringList expected = shown ? QStringList{marker,
                                                         "#a,b",
                                                         "1,2",
                                                         "→ [WDG] kick=1  (sent)",
                                                         "→ 3,4  (sent)",
                                                         "[PWR] v=3",
                                                         "→   (sent)"}
                                           : QStringList{marker, "#a,b", "1,2", "[PWR] v=3"};
        // Played at once, the raw view shows the file's index, which may still be growing when
        // the views' feed has finished.
        pollUntil([&] { return rawLines(w) == expected; });
        QCOMPARE(rawLines(w), expected);
        // With the stamps they were logged with.
        const QString pane = w.findChild<RawView *>()->pane()->shownText();
        QCOMPARE(pane.contains(QStringLiteral("[10:00:01.200]  → [WDG] kick=1")), shown);
        QList<QString> tags;
        for (TagPanel *panel : w.findChild<TagWidget *>()->panelsInOrder())
            tags << panel->tagName();
        QCOMPARE(tags, QList<QString>{"PWR"});
        QCOMPARE(w.findChild<TableView *>()->storedRows(), (QList<QStringList>{{"1", "2"}}));
    }
};

QTEST_MAIN(tst_SentLines)
#include "tst_sentlines.moc"
