#include "appsetup.h"
#include "linkprobe.h"
#include "logpane.h"
#include "mainwindow.h"
#include "rawview.h"
#include "replaybar.h"
#include "sessionreplay.h"
#include "tagwidget.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

// The replay bar playing several session logs as one timeline: it names them all, hands their
// merged lines on with their sources instead of indexing one, and refuses them all when one
// cannot be read.
class tst_MergedReplayBar : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString a;
    QString b;

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        a = dir.filePath(QStringLiteral("a.log"));
        b = dir.filePath(QStringLiteral("b.log"));
        QVERIFY(writeFile(a,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:00.000  a1\n10:00:02.000  a2\n"));
        QVERIFY(writeFile(b,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:01.000  b1\n"));
    }

    void namesBothAndFeedsTheirMergedLines()
    {
        ReplayBar bar;
        int indexShown = 0;
        connect(&bar, &ReplayBar::rawSourceChanged, this, [&](const LineSource *source) {
            indexShown += source ? 1 : 0;
        });
        QStringList lines;
        connect(bar.replay(), &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            for (const ReceivedLine &item : items)
                lines << QString::number(item.source) + item.text;
            bar.replay()->batchesShown(1);
        });
        QSignalSpy active(&bar, &ReplayBar::activeChanged);
        QVERIFY(bar.play(QStringList{a, b}, 0));
        QCOMPARE(active.count(), 1);
        QVERIFY(!bar.isHidden());
        // Played at once, the merged lines go to every view as they come: no index of one file.
        QVERIFY(!bar.showsIndex());
        QVERIFY(!bar.index()->isOpen());
        QCOMPARE(indexShown, 0);
        QVERIFY(pollUntil([&] { return lines.size() == 3; }));
        QCOMPARE(lines, (QStringList{"0a1", "1b1", "0a2"}));

        auto *label = bar.findChild<QLabel *>(QStringLiteral("replayLabel"));
        QVERIFY(pollUntil([&] { return bar.stateText().endsWith(QLatin1String("(done)")); }));
        QCOMPARE(bar.stateText(), QStringLiteral("Replay: a.log + b.log (done)"));
        QVERIFY(pollUntil([&] { return label->text() == bar.stateText(); }));
        // The tooltip lists every file with its whole path.
        QCOMPARE(label->toolTip(), native(a) + u'\n' + native(b));
    }

    // Names too long for the label are cut to fit; the tooltip has them whole.
    void longNamesAreCutToFit()
    {
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << dir.filePath(QStringLiteral("target-%1-with-a-long-name.log").arg(i));
            QVERIFY(writeFile(paths.last(), "x\n"));
        }
        ReplayBar bar;
        QVERIFY(bar.play(paths, 1));
        auto *label = bar.findChild<QLabel *>(QStringLiteral("replayLabel"));
        QVERIFY(pollUntil([&] { return !label->text().isEmpty(); }));
        const QString full = QStringLiteral("Replay: ") + QFileInfo(paths[0]).fileName() + " + "
                             + QFileInfo(paths[1]).fileName() + " + "
                             + QFileInfo(paths[2]).fileName() + " + "
                             + QFileInfo(paths[3]).fileName();
        QVERIFY2(bar.stateText().startsWith(full), qPrintable(bar.stateText()));
        QVERIFY(label->text().contains(u'…'));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        QStringList natives;
        for (const QString &path : paths)
            natives << native(path);
        QCOMPARE(label->toolTip(), bar.stateText() + u'\n' + natives.join(u'\n'));
    }

    // One file given as a list is played as ever: at once, the raw view shows its index.
    void oneFileInAListIsIndexed()
    {
        ReplayBar bar;
        QVERIFY(bar.play(QStringList{a}, 0));
        QVERIFY(bar.showsIndex());
        QCOMPARE(bar.stateText().section(u' ', 0, 1), QStringLiteral("Replay: a.log"));
    }

    // In the window, after one file played at once from its index, two files played at once
    // go into the raw view through the views' feed, merged, and into the tag monitor.
    void theWindowShowsTheMergedLinesAfterAnIndexedFile()
    {
        const QString tagged = dir.filePath(QStringLiteral("tagged.log"));
        QVERIFY(writeFile(tagged,
                          "\n--- Session started: 2024-05-17T10:00:00 ---\n"
                          "10:00:01.500  [PWR] v=3\n"));
        MainWindow w;
        w.show();
        auto *bar = w.findChild<ReplayBar *>();
        auto *raw = w.findChild<RawView *>();
        QVERIFY(w.replayFile(a, 0));
        QVERIFY(bar->showsIndex());
        QVERIFY(pollUntil([&] { return !bar->index()->isIndexing(); }));

        QSignalSpy finished(w.sessionReplay(), &SessionReplay::finished);
        QVERIFY(bar->play(QStringList{a, b, tagged}, 0));
        QVERIFY(!bar->showsIndex());
        QVERIFY(raw->pane()->source() != bar->index());
        QVERIFY(pollUntil([&] { return finished.count() == 1; }));
        QStringList lines;
        QVERIFY(pollUntil([&] {
            lines = raw->pane()->shownText().split(u'\n', Qt::SkipEmptyParts);
            return lines.size() == 5;
        }));
        // After the replay's marker line, each line with its stamp.
        QCOMPARE(lines.mid(1),
                 (QStringList{"[10:00:00.000]  a1",
                              "[10:00:01.000]  b1",
                              "[10:00:01.500]  [PWR] v=3",
                              "[10:00:02.000]  a2"}));
        QVERIFY(w.findChild<TagWidget *>()->panel(QStringLiteral("PWR"), 2));
    }

    void aBadSecondFileIsRefusedAndNothingPlays()
    {
        ReplayBar bar;
        QVERIFY(bar.play(QStringList{a, b}, 1));
        int shown = 0;
        connect(bar.replay(), &SessionReplay::itemsReady, this, [&](const DisplayBatch &items) {
            shown += int(items.size());
        });
        const QString missing = dir.filePath(QStringLiteral("gone.log"));
        QVERIFY(!bar.play(QStringList{a, missing}, 0));
        QCOMPARE(bar.replay()->errorString(),
                 QStringLiteral("Cannot read %1: No such file or directory").arg(missing));
        QVERIFY(bar.isHidden());
        QVERIFY(!bar.replay()->isRunning());
        QTest::qWait(100);
        QCOMPARE(shown, 0);
    }
};

QTEST_MAIN(tst_MergedReplayBar)
#include "tst_mergedreplaybar.moc"
