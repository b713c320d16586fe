/*
 * Floods the main window over a socket and over a pseudo-terminal and accounts for every line
 * sent. The first test keeps the event loop running and expects complete, ordered output in the
 * raw view, with the table and tag history cut only by their own limits. The second blocks the
 * window's thread while another thread writes, then expects a complete session log and a raw view
 * whose gap is exactly counted. Views fill asynchronously, so each check first waits for the line
 * count, queue or last row to settle.
 */
#include "appsetup.h"
#include "connectdialog.h"
#include "floodpeer.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "ptypair.h"
#include "rawview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

// A target that prints far faster than the window can draw must still have every line shown,
// in order, in every view.
class FloodTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
    }

    void everyLineReachesEveryViewInOrder()
    {
        const int lineCount = 60000;
        QStringList expected;
        QList<QStringList> expectedRows;
        QByteArray stream("#seq,volts,amps\r\n");
        // The four kinds take turns, 15000 lines each. Only case 1 adds a table row: i = 5 gives
        // "5,3.305,0.15", which is split into three cells.
        for (int i = 0; i < lineCount; ++i) {
            QString line;
            switch (i % 4) {
            case 0:
                line = QStringLiteral("[FLOOD] seq=%1 list=a;b;%2").arg(i).arg(i % 7);
                break;
            case 1:
                line = QStringLiteral("%1,3.30%2,0.1%3").arg(i).arg(i % 10).arg(i % 100);
                expectedRows.append(line.split(u','));
                break;
            case 2:
                line = QStringLiteral("plain line %1 grün µs °C").arg(i);
                break;
            default:
                line = QStringLiteral("\x1b[1;33mwarn\x1b[0m %1").arg(i);
                break;
            }
            // The raw view is expected to show the text without its colour sequences, so i = 3 is
            // compared as "warn 3".
            expected.append(line.startsWith(QChar(0x1b)) ? QStringLiteral("warn %1").arg(i) : line);
            // Even lines end in CR LF and odd ones in LF alone, so both endings occur throughout
            // one stream.
            stream += line.toUtf8() + (i % 2 ? "\n" : "\r\n");
        }
        expected.prepend(QStringLiteral("#seq,volts,amps"));

        FloodPeer peer(stream);
        QVERIFY(peer.port() != 0);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ModalDriver driver([&peer](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
            dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
            dialog->findChild<QSpinBox *>("portSpin")->setValue(peer.port());
            dialog->accept();
        });
        w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
        QVERIFY(driver.answered());

        // The peer closes once it has sent everything: the view marks the drop after the last line.
        expected.append(
                QStringLiteral("[TRACEWELL] link lost: the remote host closed the connection"));
        auto *raw = w.findChild<RawView *>();
        // 60000 lines plus the header line and the link-lost marker make 60002.
        QTRY_COMPARE_WITH_TIMEOUT(raw->lineCount(), lineCount + 2, 120000);
        // The count includes lines still queued for the raw view's next pass.
        QTRY_COMPARE_WITH_TIMEOUT(raw->waitingCount(), qsizetype(0), testWaitMs);
        // Confirms the peer really sent the whole stream, so the totals above do not rest on a
        // shortened one.
        QCOMPARE(peer.bytesWritten(), qint64(stream.size()));

        const LogPane *pane = raw->pane();
        // The pane takes in what it was handed with its next frame.
        QTRY_VERIFY_WITH_TIMEOUT(!pane->updatePending(), testWaitMs);
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY(i < pane->rowCount());
            const QString text = pane->rowText(i);
            // Drops the 16 characters the view puts before each line's text, which vary with the
            // time of arrival.
            QCOMPARE(text.mid(16), expected[i]);
        }

        // The table keeps only its newest rows. With a limit of 5000, say, mid(10000) would leave
        // the last 5000 of the 15000 expected.
        const int rowLimit = w.findChild<TableView *>()->rowLimit();
        QTRY_COMPARE_WITH_TIMEOUT(w.findChild<TableView *>()->storedRows(),
                                  expectedRows.mid(expectedRows.size() - rowLimit),
                                  testWaitMs);

        TagPanel *panel = w.findChild<TagWidget *>()->panel(QStringLiteral("FLOOD"));
        QVERIFY(panel);
        // Every fourth line carries the tag, so 15000 entries are expected unless the history
        // limit is lower.
        QCOMPARE(panel->historyCount(), std::min(lineCount / 4, int(TagPanel::historyLimit)));
    }

    // The window's thread runs no event loop for two seconds while a target floods a pty: the
    // link goes on reading, so the target is never held in its write, the session log gets
    // every line, and the window shows the newest lines with one marker for the oldest ones it
    // could not wait for and their count in the status bar.
    void windowAwayHoldsTheTargetNotBack()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("session.log"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        LinkSettings link;
        // The window opens the slave end as if it were a serial port, while the thread below
        // writes to the pair as the target.
        link.portName = pty.slavePath();
        link.logPath = logPath;
        w.openLink(link);
        auto *status = w.statusBar()->findChild<QLabel *>(QStringLiteral("statusLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("● Connected"), testWaitMs);

        const int lineCount = 250000;
        const int linesPerWrite = 50;
        // These are shared with the target thread. Only that thread updates the maximum, so
        // reading and then storing it cannot lose a value.
        std::atomic<qint64> longestWriteUs{0};
        std::atomic<bool> written{false};
        std::atomic<bool> failed{false};
        std::thread target([&] {
            QElapsedTimer clock;
            for (int first = 0; first < lineCount; first += linesPerWrite) {
                QByteArray chunk;
                for (int i = first; i < first + linesPerWrite; ++i)
                    chunk += "seq " + QByteArray::number(i)
                             + " [LOAD] cpu=" + QByteArray::number(i % 97) + "\r\n";
                // Started after the chunk is built, so only the write itself is timed. There are
                // 5000 such writes of 50 lines.
                clock.start();
                if (!pty.write(chunk)) {
                    failed = true;
                    break;
                }
                longestWriteUs = std::max<qint64>(longestWriteUs, clock.nsecsElapsed() / 1000);
            }
            // Set after a failed write too, so the waiting loop below does not run on to its time
            // limit.
            written = true;
        });
        QElapsedTimer away;
        away.start();
        // Sleeps without processing events, so the window can draw nothing. It lasts at least two
        // seconds, and longer only while the target is still writing, up to testWaitMs.
        while (away.elapsed() < 2000 || (!written && away.elapsed() < testWaitMs))
            QThread::msleep(10);
        // Must come before the first check that can return early: destroying a std::thread that is
        // still joinable terminates the program.
        target.join();
        QVERIFY(!failed);
        qInfo("longest write into the pty: %lld us", qlonglong(longestWriteUs.load()));
        // A quarter of a second is far below the two seconds of absence, so a target held up until
        // the window came back would exceed it.
        QVERIFY2(longestWriteUs < 250000,
                 qPrintable(QStringLiteral("%1 us").arg(longestWriteUs.load())));

        const auto loggedLines = [&logPath] {
            QFile file(logPath);
            if (!file.open(QIODevice::ReadOnly))
                return qsizetype(-1);
            // The searched text occurs once in each line sent, so its count is the number of lines
            // logged. A file that cannot be opened gives -1, which never matches and is tried
            // again.
            return qsizetype(file.readAll().count(" [LOAD] cpu="));
        };
        QTRY_COMPARE_WITH_TIMEOUT(loggedLines(), qsizetype(lineCount), testWaitMs);

        auto *raw = w.findChild<RawView *>();
        const QString last = QStringLiteral("seq %1 [LOAD] cpu=%2")
                                     .arg(lineCount - 1)
                                     .arg((lineCount - 1) % 97);
        const LogPane *pane = raw->pane();
        const auto lastRow = [pane] {
            return pane->rowCount() > 0 ? pane->rowText(pane->rowCount() - 1) : QString();
        };
        // For 250000 lines this is "seq 249999 [LOAD] cpu=30". Waiting for it in the last row
        // ensures the walk below starts after the newest line has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(lastRow().mid(16), last, testWaitMs);

        // Shown lines in order, one marker among them, and together with the count every line.
        const QRegularExpression markerPattern(
                QStringLiteral("^… ([0-9,]+) lines not shown \\(the session log has them\\) …$"));
        // -1 means no marker met yet; a second marker fails the comparison inside the loop.
        qint64 notShown = -1;
        int expectedSeq = 0;
        int shown = 0;
        for (qint64 row = 0; row < pane->rowCount() && !pane->rowText(row).isEmpty(); ++row) {
            const QString text = pane->rowText(row).mid(16);
            const QRegularExpressionMatch marker = markerPattern.match(text);
            if (marker.hasMatch()) {
                QCOMPARE(notShown, -1);
                notShown = marker.captured(1).remove(u',').toLongLong();
                // The marker stands for a run of missing numbers, so the expected one jumps past
                // it: after seq 99, a marker of 1,200 lines makes seq 1300 the next.
                expectedSeq += int(notShown);
                continue;
            }
            QCOMPARE(text,
                     QStringLiteral("seq %1 [LOAD] cpu=%2").arg(expectedSeq).arg(expectedSeq % 97));
            ++expectedSeq;
            ++shown;
        }
        // Without a gap the flood would not have outrun the window, and the marker would have gone
        // untested.
        QVERIFY(notShown > 0);
        // The walk stops at the first empty row; lines left behind it would make this sum fall
        // short.
        QCOMPARE(shown + notShown, qint64(lineCount));
        // The English locale groups digits with commas, as the marker's pattern expects, so 1200
        // reads "1,200" in both places.
        QCOMPARE(w.statusBar()->findChild<QLabel *>(QStringLiteral("notShownLabel"))->text(),
                 QStringLiteral("Lines not shown: %1")
                         .arg(QLocale(QLocale::English).toString(notShown)));
    }
};

QTEST_MAIN(FloodTest)
#include "tst_flood.moc"
