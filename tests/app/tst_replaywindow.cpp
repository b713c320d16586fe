#include "../views/panereading.h"
#include "appsetup.h"
#include "connectdialog.h"
#include "linkprobe.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "plotview.h"
#include "rawview.h"
#include "replaybar.h"
#include "sessionreplay.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sys/stat.h>

namespace {

LogPane *rawPane(MainWindow &w)
{
    return w.findChild<RawView *>()->pane();
}

// Lines the pane has taken in (and draws) so far.
qint64 paneLines(LogPane *pane)
{
    return pane->rowCount() == 0 ? 0 : pane->lineOfRow(pane->rowCount() - 1) + 1;
}

bool settle(MainWindow &w);

QStringList rawLines(MainWindow &w)
{
    settle(w);
    QStringList lines = rawPane(w)->shownText().split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Everything the views show that a replay must give again: raw lines without their stamps,
// every tag panel (its table or label, its history values) and the table.
struct ViewState
{
    QStringList raw;
    QStringList tags;
    QStringList tableColumns;
    QList<QStringList> tableRows;

    bool operator==(const ViewState &) const = default;
};

QString withoutStamp(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  "));
    return QString(line).remove(stamp);
}

// Lets the views apply what they were handed (they do so once per pass of the event loop).
bool settle(MainWindow &w)
{
    auto *raw = w.findChild<RawView *>();
    LogPane *pane = raw->pane();
    // A file played at once is in the raw view once its index is through.
    auto *bar = w.findChild<ReplayBar *>();
    return pollUntil([&] {
        return (!bar->showsIndex() || !bar->index()->isIndexing()) && !pane->updatePending()
               && paneLines(pane) == raw->lineCount();
    });
}

ViewState viewState(MainWindow &w)
{
    if (!settle(w))
        return {};
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ViewState s;
    for (const QString &line : rawLines(w))
        s.raw << withoutStamp(line);
    for (TagPanel *panel : w.findChild<TagWidget *>()->panelsInOrder()) {
        QString text = panel->tagName() + u':';
        // Applies the values still waiting for a pass, to the table too.
        const QStringList rows = panel->historyCsv().split(QStringLiteral("\r\n"));
        auto *table = panel->findChild<QTableWidget *>(QStringLiteral("currentTable"));
        auto *label = panel->findChild<QLabel *>(QStringLiteral("rawLabel"));
        if (!table->isHidden()) {
            for (int r = 0; r < table->rowCount(); ++r)
                text += QStringLiteral(" %1=%2").arg(table->item(r, 0)->text(),
                                                     table->item(r, 1)->text());
        } else {
            text += QStringLiteral(" label ") + label->text();
        }
        // The history's values, without their stamps.
        for (const QString &row : rows.mid(1))
            text += u'|' + row.section(u',', 1);
        s.tags << text;
    }
    auto *table = w.findChild<TableView *>();
    s.tableColumns = table->columnNames();
    s.tableRows = table->storedRows();
    return s;
}

QString describe(const ViewState &s)
{
    QStringList rows;
    for (const QStringList &r : s.tableRows)
        rows << r.join(u',');
    return QStringLiteral("raw:\n  %1\ntags:\n  %2\ncolumns: %3\nrows:\n  %4")
            .arg(s.raw.join(QStringLiteral("\n  ")),
                 s.tags.join(QStringLiteral("\n  ")),
                 s.tableColumns.join(u','),
                 rows.join(QStringLiteral("\n  ")));
}

// Reads RFC 4180 CSV: quoted fields with doubled quotes, commas and line breaks inside.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
            fieldStarted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
            fieldStarted = true;
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            fieldStarted = false;
            ++i;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !field.isEmpty())
        rows << (row << field);
    return rows;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool replayAtOnce(MainWindow &w, const QString &path)
{
    QSignalSpy finished(w.sessionReplay(), &SessionReplay::finished);
    if (!w.replayFile(path, 0))
        return false;
    return pollUntil([&] { return finished.count() == 1; });
}

// Answers the next file dialog with the path, remembering where it opened.
std::function<void(QWidget *)> chooseFile(const QString &path, QString *openedIn = nullptr)
{
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        if (openedIn)
            *openedIn = dialog->directory().absolutePath();
        // Typed as a person would; the dialog's own selection may still be settling.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    };
}

QString statusText(MainWindow &w, const char *name)
{
    auto *label = w.statusBar()->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Records how many lines the raw pane holds at each paint of its viewport (a widget paints only
// while it is visible), and calls partway once paints have shown three different counts between
// none and full.
class PanePaints : public QObject
{
public:
    PanePaints(LogPane *watched, int lines, std::function<void()> onPartway)
        : pane(watched)
        , full(lines)
        , partway(std::move(onPartway))
    {
        pane->viewport()->installEventFilter(this);
    }

    QList<int> counts;
    QSet<int> partial;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const int lines = int(paneLines(pane));
        counts << lines;
        if (lines > 1 && lines < full) {
            partial.insert(lines);
            if (partial.size() == 3)
                QTimer::singleShot(0, pane, partway);
        }
        return false;
    }

private:
    LogPane *pane;
    int full;
    std::function<void()> partway;
};

} // namespace

// A session log played back into the window's views, and the views exported to files.
class tst_ReplayWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void init()
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.sync();
    }

    // The log the worker wrote for a live session gives, played back, what the live views
    // showed, with the logged stamps in the raw view and the tag histories.
    void replayOfALiveSessionEqualsTheLiveViews()
    {
        const QString logPath = dir.filePath(QStringLiteral("live.log"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ViewState live;
        {
            MainWindow w;
            w.show();
            ModalDriver driver([&](QWidget *modal) {
                auto *dialog = qobject_cast<ConnectDialog *>(modal);
                dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
                dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
                dialog->findChild<QSpinBox *>("portSpin")->setValue(server.serverPort());
                dialog->findChild<QLineEdit *>("logFileEdit")->setText(logPath);
                dialog->accept();
            });
            w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
            QVERIFY(driver.answered());
            QVERIFY(server.waitForNewConnection(testWaitMs));
            QTcpSocket *peer = server.nextPendingConnection();
            // Cleared twice: by the control tag and by ESC [ 2 J.
            peer->write("stale\n[TRACEWELLCLEAR]\n#x,y\r\n[OLD] gone=1\n9,9\n"
                        "\x1b[2J#time,temp,volt\r\n"
                        "[WDG] uptime=12 free=300\n1,20.5,3.3\n"
                        "\x1b[1;32mOK\x1b[0m\r\n[PWR] vbat=3.71 temp=41.5\n"
                        "[WDG] free=280 uptime=13\n[NOTE] hello world\n2,20.6,3.2\r\n"
                        "Devs=a;b [LIST] Devs=a;b;c\nends in CR\r\r\n3 , 21 ,3.1\n");
            QVERIFY(pollUntil([&] { return w.findChild<RawView *>()->lineCount() == 11; }));
            live = viewState(w);
            w.close();
        }
        QCOMPARE(live.raw.first(), QStringLiteral("#time,temp,volt"));
        QVERIFY(!live.tableRows.isEmpty());

        // The window's close ended the link as a Disconnect does, and the log says so.
        live.raw << QStringLiteral("[TRACEWELL] disconnected");
        MainWindow w;
        w.show();
        QVERIFY(replayAtOnce(w, logPath));
        const ViewState replayed = viewState(w);
        QVERIFY2(replayed == live,
                 qPrintable(QStringLiteral("live\n%1\nreplayed\n%2")
                                    .arg(describe(live), describe(replayed))));

        // Each raw line carries the stamp of its line in the log, and so does each history entry.
        QStringList logStamps;
        for (const QByteArray &line : readFile(logPath).split('\n')) {
            if (line.size() > 14 && line.at(2) == ':')
                logStamps << QString::fromLatin1(line.left(12));
        }
        // The lines before the clears are logged too, the clear-screen and the end of the link
        // have their records.
        QCOMPARE(logStamps.size(), 18);
        QStringList rawStamps;
        for (const QString &line : rawLines(w))
            rawStamps << line.mid(1, 12);
        QCOMPARE(rawStamps, logStamps.mid(6));
        TagPanel *wdg = w.findChild<TagWidget *>()->panel(QStringLiteral("WDG"));
        QVERIFY(wdg);
        const QList<QStringList> history = parseCsv(wdg->historyCsv());
        QCOMPARE(history.size(), 5);
        QCOMPARE(history.at(1).at(0), logStamps.at(7));
        QCOMPARE(history.at(3).at(0), logStamps.at(11));

        // The plot has the live values at the logged times.
        const SeriesStore &store = w.findChild<PlotView *>()->store();
        const int uptime = store.indexOf(QStringLiteral("WDG"), QStringLiteral("uptime"));
        QVERIFY(uptime >= 0);
        const PointSeries &points = store.series(uptime);
        QCOMPARE(points.size(), 2);
        const QByteArray log = readFile(logPath);
        const QDate day
                = QDateTime::fromString(QString::fromLatin1(log.mid(22, 19)), Qt::ISODate).date();
        QVERIFY(day.isValid());
        for (int i = 0; i < 2; ++i) {
            const QTime at = QTime::fromString(logStamps.at(i == 0 ? 7 : 11),
                                               QStringLiteral("hh:mm:ss.zzz"));
            QCOMPARE(points.time(i), double(QDateTime(day, at).toMSecsSinceEpoch()) / 1000.0);
            QCOMPARE(points.value(i), double(12 + i));
        }
    }

    void plainFileIsShownWithoutStamps()
    {
        const QString path = dir.filePath(QStringLiteral("capture.txt"));
        QVERIFY(writeFile(path, "boot\r\n[WDG] kick\na,b\nno line feed"));
        MainWindow w;
        QVERIFY(replayAtOnce(w, path));
        QStringList lines = rawLines(w);
        // The marker where the replay starts carries the time it started.
        QVERIFY2(!lines.isEmpty()
                         && QRegularExpression(
                                    QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  "
                                                   "\\[TRACEWELL\\] Replay: capture\\.txt$"))
                                    .match(lines.takeFirst())
                                    .hasMatch(),
                 qPrintable(rawLines(w).join(u'\n')));
        QCOMPARE(lines, (QStringList{"boot", "[WDG] kick", "a,b", "no line feed"}));
        QVERIFY(w.findChild<TagWidget *>()->panel(QStringLiteral("WDG")));
    }

    void unreadableFileIsReportedWithItsPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString missing = dir.filePath(QStringLiteral("missing/none.log"));
        QTest::newRow("missing")
                << missing
                << QStringLiteral("Cannot read %1: No such file or directory").arg(missing);
        // Neither may hold the window: a FIFO without a writer would block the open, /dev/zero
        // would fill the memory.
        const QString fifo = dir.filePath(QStringLiteral("target.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || errno == EEXIST);
        QTest::newRow("fifo") << fifo << QStringLiteral("%1 is not a regular file").arg(fifo);
        QTest::newRow("/dev/zero")
                << QStringLiteral("/dev/zero") << QStringLiteral("/dev/zero is not a regular file");
    }

    void unreadableFileIsReportedWithItsPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        MainWindow w;
        w.show();
        QString text;
        ModalDriver box(
                [&](QWidget *modal) {
                    text = qobject_cast<QMessageBox *>(modal)->text();
                    qobject_cast<QMessageBox *>(modal)->done(0);
                },
                testWaitMs,
                "QMessageBox");
        QVERIFY(!w.replayFile(path));
        QVERIFY(box.answered());
        QCOMPARE(text, message);
        QCOMPARE(w.statusBar()->currentMessage(), message);
        QVERIFY(!w.findChild<QWidget *>(QStringLiteral("replayBar"))->isVisible());
    }

    // The menu entry opens the log through a file dialog; while it plays the status bar names
    // it and where it is, and the link stays free to use; pause holds it and says so, and no
    // change of the bar's texts moves its buttons.
    void openFromTheMenuAndTheReplayBar()
    {
        const QString path = dir.filePath(QStringLiteral("paced.log"));
        QVERIFY(writeFile(path,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:00.000  first\n10:00:30.000  second\n"));
        MainWindow w;
        w.show();
        auto *speed = w.findChild<QComboBox *>(QStringLiteral("replaySpeedBox"));
        speed->setCurrentIndex(speed->findData(1));
        ModalDriver dialog(chooseFile(path), testWaitMs, "QFileDialog");
        w.findChild<QAction *>(QStringLiteral("openSessionLogAction"))->trigger();
        QVERIFY(dialog.answered());
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 2; }));
        QVERIFY(withoutStamp(rawLines(w).at(0)) == QStringLiteral("[TRACEWELL] Replay: paced.log"));
        QCOMPARE(statusText(w, "replayLabel"), QStringLiteral("Replay: paced.log"));
        auto *replayBar = w.findChild<QWidget *>(QStringLiteral("replayBar"));
        QVERIFY(replayBar->isVisible());
        QVERIFY(w.findChild<QAction *>(QStringLiteral("connectAction"))->isEnabled());
        QVERIFY(w.sessionReplay()->isRunning());
        QVERIFY(pollUntil([&] { return statusText(w, "replayPositionLabel") == "Line 3 of 4"; }));

        auto *pause = w.findChild<QPushButton *>(QStringLiteral("replayPauseButton"));
        const auto places = [&] {
            QList<QRect> rects;
            for (QWidget *child : replayBar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                rects << child->geometry();
            rects << replayBar->geometry();
            return rects;
        };
        QCoreApplication::processEvents();
        const QList<QRect> playing = places();
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        pause->click();
        QVERIFY(w.sessionReplay()->isPaused());
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        QCOMPARE(statusText(w, "replayLabel"), QStringLiteral("Replay: paced.log (paused)"));
        speed->setCurrentIndex(speed->findData(0));
        QTest::qWait(200);
        QCOMPARE(rawLines(w).size(), 2);
        QCOMPARE(places(), playing);
        pause->click();
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 3; }));
        QVERIFY(pollUntil([&] { return !w.sessionReplay()->isRunning(); }));
        QCOMPARE(statusText(w, "replayLabel"), QStringLiteral("Replay: paced.log (done)"));
        QVERIFY(!pause->isEnabled());
        QCOMPARE(statusText(w, "replayPositionLabel"), QStringLiteral("Line 4 of 4"));
        QCoreApplication::processEvents();
        QCOMPARE(places(), playing);

        // Restart plays the log again into cleared views; the folder is remembered.
        auto *restart = w.findChild<QPushButton *>(QStringLiteral("replayRestartButton"));
        speed->setCurrentIndex(speed->findData(1));
        restart->click();
        QVERIFY(w.sessionReplay()->isRunning());
        QCOMPARE(statusText(w, "replayLabel"), QStringLiteral("Replay: paced.log"));
        QVERIFY(pause->isEnabled());
        speed->setCurrentIndex(speed->findData(0));
        restart->click();
        QVERIFY(pollUntil([&] { return !w.sessionReplay()->isRunning(); }));
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 3; }));
        QCOMPARE(QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"))
                         .value(QStringLiteral("replay/lastDir"))
                         .toString(),
                 dir.path());
        w.findChild<QPushButton *>(QStringLiteral("replayCloseButton"))->click();
        QVERIFY(!replayBar->isVisible());
    }

    // The slider goes to a line: the views show the log up to it at once, and the replay goes
    // on from there at its pace; back, the views are cleared and filled again.
    void sliderSeeksToALine()
    {
        const QString path = dir.filePath(QStringLiteral("long.log"));
        QByteArray log("\n--- Session started: 2024-05-17T10:00:00 ---\n");
        for (int i = 0; i < 98; ++i)
            log += QStringLiteral("10:%1:%2.000  line %3\n")
                           .arg(i / 60 + 10, 2, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(i)
                           .toLatin1(); // a second apart; line i on line i + 3 of the file
        QVERIFY(writeFile(path, log));
        MainWindow w;
        w.show();
        QVERIFY(w.replayFile(path, 1));
        QVERIFY(pollUntil([&] { return w.sessionReplay()->isLineCountComplete(); }));
        auto *slider = w.findChild<QSlider *>(QStringLiteral("replaySlider"));
        QVERIFY(slider);
        slider->setSliderDown(true);
        slider->setValue(slider->maximum() / 2); // line 50 of 100
        slider->setSliderDown(false);
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 49; })); // marker, lines 0 to 47
        QCOMPARE(withoutStamp(rawLines(w).last()), QStringLiteral("line 47"));
        QVERIFY(pollUntil(
                [&] { return statusText(w, "replayPositionLabel") == "Line 50 of 100"; }));
        // A second later the next line, at the recorded pace.
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 50; }));

        slider->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(pollUntil([&] { return rawLines(w).size() <= 2; }));
        QCOMPARE(withoutStamp(rawLines(w).first()), QStringLiteral("[TRACEWELL] Replay: long.log"));
    }

    // Played through the views (as a paced replay plays; here all lines share one stamp, so
    // nothing waits), a long log scrolls through the visible pane: the window paints between
    // the replay's steps, each paint showing more of the log, and the replay can be paused on
    // the way; resumed, it ends with every line in the pane once, in the file's order.
    void pacedReplayShowsTheLinesWhileItPlays()
    {
        const int count = int(SessionReplay::itemsPerStep) * 100 + 7;
        const QString path = dir.filePath(QStringLiteral("many.log"));
        QByteArray log("\n--- Session started: 2024-05-17T10:00:00 ---\n");
        QStringList expected{QStringLiteral("[TRACEWELL] Replay: many.log")};
        for (int i = 0; i < count; ++i) {
            log += "10:00:00.000  line " + QByteArray::number(i) + '\n';
            expected << QStringLiteral("line %1").arg(i);
        }
        QVERIFY(writeFile(path, log));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *pause = w.findChild<QPushButton *>(QStringLiteral("replayPauseButton"));
        SessionReplay *replay = w.sessionReplay();
        PanePaints paints(rawPane(w), count + 1, [&] {
            if (replay->isRunning())
                pause->click();
        });
        QVERIFY(w.replayFile(path, 100));
        QVERIFY2(pollUntil([&] { return replay->isPaused() || !replay->isRunning(); }),
                 "the replay neither ended nor was paused");
        QVERIFY2(replay->isPaused(),
                 qPrintable(QStringLiteral("the pane painted %1 counts before the end")
                                    .arg(paints.partial.size())));
        // Paused, what was handed on is shown and no more comes.
        QVERIFY(settle(w));
        const int held = int(paneLines(rawPane(w)));
        QVERIFY2(held < count + 1, qPrintable(QString::number(held)));
        QTest::qWait(100);
        QVERIFY(settle(w));
        QCOMPARE(int(paneLines(rawPane(w))), held);
        QVERIFY(replay->position() < count + 2);

        pause->click();
        QVERIFY(pollUntil([&] { return !replay->isRunning(); }));
        QVERIFY(replay->atEnd());
        QStringList shown;
        for (const QString &line : rawLines(w))
            shown << withoutStamp(line);
        QCOMPARE(shown.size(), expected.size());
        QCOMPARE(shown, expected);
        // The paints came in the order the lines did, never with fewer lines than before.
        QVERIFY(std::is_sorted(paints.counts.cbegin(), paints.counts.cend()));
    }

    // A replay while a link is open asks first: Cancel leaves the link and the views as they
    // were; OK disconnects, and the views then hold the replay alone, after its marker.
    void replayWhileConnectedAsksFirst()
    {
        const QString path = dir.filePath(QStringLiteral("other.log"));
        QVERIFY(writeFile(path,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:00.000  replayed\n"));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.show();
        LinkSettings link;
        link.kind = LinkSettings::Tcp;
        link.host = QStringLiteral("127.0.0.1");
        link.port = server.serverPort();
        w.openLink(link);
        QVERIFY(server.waitForNewConnection(testWaitMs));
        QTcpSocket *peer = server.nextPendingConnection();
        QVERIFY(pollUntil([&] { return statusText(w, "statusLabel") == "● Connected"; }));
        peer->write("live 1\n");
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 1; }));

        // A file that cannot be replayed is reported before any question: the link stays.
        {
            const QString fifo = dir.filePath(QStringLiteral("connected.fifo"));
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || errno == EEXIST);
            QString text;
            ModalDriver box(
                    [&](QWidget *modal) {
                        text = qobject_cast<QMessageBox *>(modal)->text();
                        qobject_cast<QMessageBox *>(modal)->done(0);
                    },
                    testWaitMs,
                    "QMessageBox");
            QVERIFY(!w.replayFile(fifo));
            QVERIFY(box.answered());
            QCOMPARE(text, QStringLiteral("%1 is not a regular file").arg(fifo));
            QCOMPARE(statusText(w, "statusLabel"), QStringLiteral("● Connected"));
        }

        QString title;
        QString buttons;
        const auto answer = [&](QMessageBox::StandardButton button) {
            return [&, button](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                title = box->windowTitle();
                buttons = QString::number(int(box->standardButtons()));
                box->button(button)->click();
            };
        };
        {
            ModalDriver cancel(answer(QMessageBox::Cancel), testWaitMs, "QMessageBox");
            QVERIFY(!w.replayFile(path));
            QVERIFY(cancel.answered());
        }
        QCOMPARE(title, QStringLiteral("Disconnect and replay?"));
        QCOMPARE(buttons, QString::number(int(QMessageBox::Ok | QMessageBox::Cancel)));
        QVERIFY(!w.findChild<QWidget *>(QStringLiteral("replayBar"))->isVisible());
        peer->write("live 2\n");
        QVERIFY(pollUntil([&] { return rawLines(w).size() == 2; }));
        QCOMPARE(statusText(w, "statusLabel"), QStringLiteral("● Connected"));

        {
            ModalDriver ok(answer(QMessageBox::Ok), testWaitMs, "QMessageBox");
            QSignalSpy finished(w.sessionReplay(), &SessionReplay::finished);
            QVERIFY(w.replayFile(path));
            QVERIFY(ok.answered());
            QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        }
        QVERIFY(pollUntil([&] { return statusText(w, "statusLabel") == "○ Disconnected"; }));
        QVERIFY(pollUntil([&] { return peer->state() != QAbstractSocket::ConnectedState; }));
        QStringList shown;
        for (const QString &line : rawLines(w))
            shown << withoutStamp(line);
        QCOMPARE(shown, (QStringList{"[TRACEWELL] Replay: other.log", "replayed"}));
    }

    // A marker of the link looks the same live and replayed: a drop, the return and the user's
    // Disconnect, each a [TRACEWELL] line in the tag colour, with the time it happened.
    void markersLookTheSameLiveAndReplayed()
    {
        const QString logPath = dir.filePath(QStringLiteral("markers.log"));
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"))
                .setValue(QStringLiteral("reconnect/interval"), 500);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const auto markers = [](MainWindow &w) {
            QStringList out;
            settle(w);
            LogPane *pane = rawPane(w);
            const QImage image = PaneReading::grabbed(pane);
            for (qint64 row = 0; row < pane->rowCount(); ++row) {
                const QString text = withoutStamp(pane->rowText(row));
                if (!text.startsWith(QLatin1String("[TRACEWELL] ")) || text.contains("Replay"))
                    continue;
                // The text after the stamp is drawn in the line's colour.
                const QColor ink = PaneReading::inkOf(pane, image, row).text;
                const QColor tag = QColor::fromRgb(LogPane::tagColor);
                out << text + u' ' + (PaneReading::sameInk(ink, tag) ? tag : ink).name();
            }
            return out;
        };
        QStringList live;
        {
            MainWindow w;
            w.show();
            LinkSettings link;
            link.kind = LinkSettings::Tcp;
            link.host = QStringLiteral("127.0.0.1");
            link.port = server.serverPort();
            link.logPath = logPath;
            w.openLink(link);
            QVERIFY(server.waitForNewConnection(testWaitMs));
            QTcpSocket *peer = server.nextPendingConnection();
            peer->write("hello\n");
            QVERIFY(pollUntil([&] { return rawLines(w).size() == 1; }));
            peer->close();
            QVERIFY(server.waitForNewConnection(testWaitMs));
            QVERIFY(pollUntil([&] { return statusText(w, "statusLabel") == "● Connected"; }));
            w.findChild<QAction *>(QStringLiteral("disconnectAction"))->trigger();
            QVERIFY(pollUntil([&] { return markers(w).size() == 3; }));
            live = markers(w);
        }
        const QString tagColour = QStringLiteral("#56b6c2");
        QCOMPARE(live,
                 (QStringList{"[TRACEWELL] link lost: the remote host closed the connection "
                                      + tagColour,
                              "[TRACEWELL] link back after 1 attempt " + tagColour,
                              "[TRACEWELL] disconnected " + tagColour}));

        MainWindow w;
        w.show();
        QVERIFY(replayAtOnce(w, logPath));
        QCOMPARE(markers(w), live);
        // Each with the stamp of its record in the log.
        QStringList logged;
        for (const QByteArray &line : readFile(logPath).split('\n')) {
            if (line.mid(12, 5) == " --- ")
                logged << QString::fromLatin1(line.left(12));
        }
        QStringList shown;
        for (const QString &line : rawLines(w)) {
            if (line.contains(QLatin1String("[TRACEWELL] ")) && !line.contains("Replay"))
                shown << line.mid(1, 12);
        }
        QCOMPARE(shown, logged);
    }

    // A transient message has a place of its own: the link state and every replay control
    // stay in view.
    void messagesCoverNeitherTheLinkStateNorTheReplayBar()
    {
        const QString path = dir.filePath(QStringLiteral("slow.log"));
        QVERIFY(writeFile(path,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:00.000  first\n10:10:00.000  second\n"));
        MainWindow w;
        w.show();
        QVERIFY(w.replayFile(path, 1));
        const QString message
                = QStringLiteral("[SCREENSHOT] tag received, but no video frame is available yet.");
        w.statusBar()->showMessage(message, 8000);
        QCoreApplication::processEvents();
        auto *messageLabel = w.statusBar()->findChild<QLabel *>(QStringLiteral("messageLabel"));
        // As much of it as the label has room for, and the whole as its tooltip when cut.
        QVERIFY(messageLabel->width() > 0);
        QCOMPARE(messageLabel->text(),
                 messageLabel->fontMetrics().elidedText(
                         message, Qt::ElideRight, messageLabel->width()));
        QVERIFY(messageLabel->text() == message || messageLabel->toolTip() == message);
        QVERIFY(w.statusBar()->findChild<QLabel *>(QStringLiteral("statusLabel"))->isVisible());
        auto *replayBar = w.findChild<QWidget *>(QStringLiteral("replayBar"));
        QVERIFY(replayBar->isVisible());
        for (QWidget *control : replayBar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
            // Nothing drawn over it: the message's label lies beside the bar.
            const QRect at(control->mapTo(w.statusBar(), QPoint()), control->size());
            auto *label = w.statusBar()->findChild<QLabel *>(QStringLiteral("messageLabel"));
            const QRect messageAt(label->mapTo(w.statusBar(), QPoint()), label->size());
            QVERIFY(!at.intersects(messageAt));
        }
        w.statusBar()->clearMessage();
        QCOMPARE(statusText(w, "messageLabel"), QString());
    }

    // The table as CSV with its header, read back: fields with commas, quotes, blanks at the
    // ends trimmed as shown.
    void tableExportReadsBack_data()
    {
        QTest::addColumn<int>("delimiterIndex");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<QStringList>>("expected");
        QTest::newRow("comma with header")
                << 0 << QStringList{"#time, temp", "1,20.5", "2 , 21"}
                << QList<QStringList>{{"time", "temp"}, {"1", "20.5"}, {"2", "21"}};
        QTest::newRow("semicolon: commas and quotes inside fields")
                << 1 << QStringList{"#name;note", "a,b;say \"hi\"", "\"q\";x, y"}
                << QList<QStringList>{{"name", "note"}, {"a,b", "say \"hi\""}, {"\"q\"", "x, y"}};
        QTest::newRow("numbered columns, empty fields")
                << 3 << QStringList{"1||3", "|b|"}
                << QList<QStringList>{{"Col 1", "Col 2", "Col 3"}, {"1", "", "3"}, {"", "b", ""}};
    }

    void tableExportReadsBack()
    {
        QFETCH(int, delimiterIndex);
        QFETCH(QStringList, lines);
        QFETCH(QList<QStringList>, expected);
        MainWindow w;
        w.show();
        auto *table = w.findChild<TableView *>();
        table->findChild<QComboBox *>()->setCurrentIndex(delimiterIndex);
        for (const QString &line : lines)
            table->appendLine(line);
        const QString path = dir.filePath(QStringLiteral("table-%1.csv").arg(delimiterIndex));
        ModalDriver dialog(chooseFile(path), testWaitMs, "QFileDialog");
        w.findChild<QAction *>(QStringLiteral("exportTableAction"))->trigger();
        QVERIFY(dialog.answered());
        QCOMPARE(parseCsv(QString::fromUtf8(readFile(path))), expected);
    }

    void tagHistoryExportReadsBack()
    {
        MainWindow w;
        w.show();
        auto *tags = w.findChild<TagWidget *>();
        tags->handleTagAt(QStringLiteral("PWR"),
                          QStringLiteral("vbat=3.71 temp=41.5"),
                          QStringLiteral("09:41:08.512"));
        tags->handleTagAt(QStringLiteral("PWR"),
                          QStringLiteral("note=\"a,b\" list=1;2 x"),
                          QStringLiteral("09:41:08.600"));
        tags->handleTagAt(QStringLiteral("PWR"),
                          QStringLiteral("just text, with comma"),
                          QStringLiteral("09:41:09.000"));
        const QString path = dir.filePath(QStringLiteral("pwr.csv"));
        QString openedIn;
        ModalDriver dialog(chooseFile(path, &openedIn), testWaitMs, "QFileDialog");
        tags->panel(QStringLiteral("PWR"))
                ->findChild<QPushButton *>(QStringLiteral("exportButton"))
                ->click();
        QVERIFY(dialog.answered());
        QCOMPARE(parseCsv(QString::fromUtf8(readFile(path))),
                 (QList<QStringList>{{"time", "key", "value"},
                                     {"09:41:08.512", "vbat", "3.71"},
                                     {"09:41:08.512", "temp", "41.5"},
                                     {"09:41:08.600", "note", "\"a,b\""},
                                     {"09:41:08.600", "list", "1;2"},
                                     {"09:41:09.000", "", "just text, with comma"}}));

        // The next export dialog opens where the last one saved.
        QTemporaryDir other;
        ModalDriver again(chooseFile(other.filePath(QStringLiteral("t.csv")), &openedIn),
                          testWaitMs,
                          "QFileDialog");
        w.findChild<QAction *>(QStringLiteral("exportTableAction"))->trigger();
        QVERIFY(again.answered());
        QCOMPARE(openedIn, dir.path());
        ModalDriver third(chooseFile(other.filePath(QStringLiteral("r.txt")), &openedIn),
                          testWaitMs,
                          "QFileDialog");
        w.findChild<QAction *>(QStringLiteral("exportRawAction"))->trigger();
        QVERIFY(third.answered());
        QCOMPARE(openedIn, other.path());
    }

    // The raw view as text with its stamps, or only the selection.
    void rawExportWritesStampedLinesOrTheSelection()
    {
        MainWindow w;
        w.show();
        auto *raw = w.findChild<RawView *>();
        raw->appendLineAt(QStringLiteral("boot ok"), QStringLiteral("09:41:08.512"));
        raw->appendLineAt(QStringLiteral("[TEMP] cpu=41.5"), QStringLiteral("09:41:08.513"));
        raw->appendLine(QStringLiteral("now"));
        const QString all = dir.filePath(QStringLiteral("all.txt"));
        {
            ModalDriver dialog(chooseFile(all), testWaitMs, "QFileDialog");
            w.findChild<QAction *>(QStringLiteral("exportRawAction"))->trigger();
            QVERIFY(dialog.answered());
        }
        const QStringList lines = QString::fromUtf8(readFile(all)).split(u'\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("[09:41:08.512]  boot ok"));
        QCOMPARE(lines.at(1), QStringLiteral("[09:41:08.513]  [TEMP] cpu=41.5"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  now$"))
                        .match(lines.at(2))
                        .hasMatch());

        LogPane *pane = rawPane(w);
        settle(w);
        pane->select(1, 0, pane->shownLine(1).size());
        const QString part = dir.filePath(QStringLiteral("part.txt"));
        {
            ModalDriver dialog(chooseFile(part), testWaitMs, "QFileDialog");
            w.findChild<QAction *>(QStringLiteral("exportRawAction"))->trigger();
            QVERIFY(dialog.answered());
        }
        QCOMPARE(QString::fromUtf8(readFile(part)),
                 QStringLiteral("[09:41:08.513]  [TEMP] cpu=41.5"));
    }

    void exportToAnUnwritablePlaceSaysSo()
    {
        MainWindow w;
        w.show();
        const QString path = dir.filePath(QStringLiteral("no/such/folder/x.csv"));
        QString text;
        ModalDriver box(
                [&](QWidget *modal) {
                    if (auto *b = qobject_cast<QMessageBox *>(modal)) {
                        text = b->text();
                        b->done(0);
                    }
                },
                testWaitMs,
                "QMessageBox");
        ModalDriver dialog(chooseFile(path), testWaitMs, "QFileDialog");
        w.findChild<QAction *>(QStringLiteral("exportTableAction"))->trigger();
        QVERIFY(dialog.answered());
        QVERIFY(pollUntil([&] { return box.answered(); }));
        QVERIFY2(text.contains(path), qPrintable(text));
    }
};

QTEST_MAIN(tst_ReplayWindow)
#include "tst_replaywindow.moc"
