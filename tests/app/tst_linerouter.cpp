#include "linerouter.h"
#include "logpane.h"
#include "plotview.h"
#include "rawview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"
#include "timestamp.h"

#include <QSignalSpy>
#include <QTest>

namespace {

ReceivedLine line(const QString &text, const QString &tag = {}, const QString &value = {})
{
    ReceivedLine item;
    item.text = text;
    item.tag = tag;
    item.value = value;
    if (tag == QLatin1String("SCREENSHOT"))
        item.request = LineRequest::Screenshot;
    else if (tag == QLatin1String("TRACEWELLCLEAR"))
        item.request = LineRequest::TracewellClear;
    return item;
}

ReceivedLine ofKind(ReceivedLine::Kind kind, const QString &text = {}, qint64 notShown = 0)
{
    ReceivedLine item;
    item.kind = kind;
    item.text = text;
    item.notShown = notShown;
    item.timeOfDay = 9 * 3600 * 1000;
    return item;
}

// The four views without a window, and the router between them.
struct Views
{
    RawView raw;
    TableView table;
    TagWidget tags;
    PlotView plot;
    LineRouter router{&raw, &table, &tags, &plot};

    // The raw pane's rows once it has taken in every line it was handed (once per frame).
    QString rawText() const
    {
        const LogPane *pane = raw.pane();
        if (!QTest::qWaitFor([pane] { return !pane->updatePending(); }, testWaitMs))
            return QStringLiteral("<pane not settled>");
        return pane->shownText();
    }
};

} // namespace

// Lines of the link and of a replay on their way into the views: what each view gets, and when
// the source hears that the views hold nothing more of it.
class tst_LineRouter : public QObject
{
    Q_OBJECT

private slots:
    // The report waits for every view that queues: here the raw view has nothing to show (the
    // tag is filtered), yet the tag panel still holds the value.
    void shownOnlyWhenNoViewQueues()
    {
        Views v;
        v.router.setSuppressedTags({QStringLiteral("T")});
        QSignalSpy live(&v.router, &LineRouter::liveCaughtUp);
        v.router.showLive({line(QStringLiteral("[T] 1,2"), QStringLiteral("T"), "1,2")});
        QCOMPARE(v.raw.waitingCount(), 0);
        QVERIFY(v.router.waitingCount() > 0);
        QCOMPARE(live.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(live.count(), 1, testWaitMs);
        QCOMPARE(v.router.waitingCount(), 0);
        QCOMPARE(v.table.storedRows().size(), 1);
        QVERIFY(v.tags.panel(QStringLiteral("T")));
        QCOMPARE(v.tags.panel(QStringLiteral("T"))->historyCount(), 1);
    }

    // Live and replayed batches are reported to their own source.
    void eachSourceHearsOfItsOwn()
    {
        Views v;
        QSignalSpy live(&v.router, &LineRouter::liveCaughtUp);
        QSignalSpy replayed(&v.router, &LineRouter::replayCaughtUp);
        v.router.showReplayed({line(QStringLiteral("a"))});
        QTRY_COMPARE_WITH_TIMEOUT(replayed.count(), 1, testWaitMs);
        QCOMPARE(live.count(), 0);
        v.router.showLive({line(QStringLiteral("b"))});
        QTRY_COMPARE_WITH_TIMEOUT(live.count(), 1, testWaitMs);
        QCOMPARE(replayed.count(), 1);
    }

    // While a replay plays, live lines reach no view and are reported at once.
    void liveLinesStayOutOfAReplay()
    {
        Views v;
        v.router.setReplaying(true);
        QSignalSpy live(&v.router, &LineRouter::liveCaughtUp);
        v.router.showLive({line(QStringLiteral("1,2"))});
        QCOMPARE(live.count(), 1);
        QCOMPARE(v.router.waitingCount(), 0);
        QCOMPARE(v.raw.lineCount(), 0);
        QVERIFY(v.table.storedRows().isEmpty());
    }

    void screenshotsOnlyFromTheLink_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QStringList>("requested");
        QTest::newRow("live") << true << QStringList{"a.png", "b.png"};
        QTest::newRow("replayed") << false << QStringList{};
    }

    // A request in a line and one of a line the link skipped (a Screenshot item); the line is
    // in the raw view's queue before its request goes out.
    void screenshotsOnlyFromTheLink()
    {
        QFETCH(bool, live);
        QFETCH(QStringList, requested);
        Views v;
        QStringList got;
        connect(&v.router, &LineRouter::screenshotRequested, this, [&](const QString &name) {
            QCOMPARE(v.raw.lineCount(), 1);
            got << name;
        });
        const DisplayBatch batch{line(QStringLiteral("[SCREENSHOT] a.png"),
                                      QStringLiteral("SCREENSHOT"),
                                      QStringLiteral("a.png")),
                                 ofKind(ReceivedLine::Screenshot, QStringLiteral("b.png"))};
        live ? v.router.showLive(batch) : v.router.showReplayed(batch);
        QCOMPARE(got, requested);
    }

    // What comes before a batch's last clear is wiped with it: only its screenshot requests and
    // its count of lines not shown are kept.
    void aBatchIsAppliedFromItsLastClear()
    {
        Views v;
        QStringList shots;
        qint64 notShown = 0;
        connect(&v.router, &LineRouter::screenshotRequested, this, [&](const QString &name) {
            shots << name;
        });
        connect(&v.router, &LineRouter::notShownCounted, this, [&](qint64 n) { notShown += n; });
        QSignalSpy cleared(&v.router, &LineRouter::cleared);
        v.router.showLive(
                {line(QStringLiteral("1,2")),
                 line(QStringLiteral("[WDG] up=1"), QStringLiteral("WDG"), "up=1"),
                 ofKind(ReceivedLine::NotShown, {}, 7),
                 line(QStringLiteral("[SCREENSHOT] a.png"),
                      QStringLiteral("SCREENSHOT"),
                      QStringLiteral("a.png")),
                 ofKind(ReceivedLine::ClearScreen),
                 line(QStringLiteral("[TRACEWELLCLEAR]"), QStringLiteral("TRACEWELLCLEAR")),
                 line(QStringLiteral("3,4"))});
        QCOMPARE(shots, QStringList{"a.png"});
        QCOMPARE(notShown, 7);
        QVERIFY(cleared.count() >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(v.router.waitingCount(), 0, testWaitMs);
        // The clear line shows in the cleared raw view; it is no table row.
        QCOMPARE(v.raw.lineCount(), 2);
        QVERIFY(v.rawText().contains(QLatin1String("[TRACEWELLCLEAR]")));
        QVERIFY(!v.rawText().contains(QLatin1String("up=1")));
        QCOMPARE(v.table.storedRows(), (QList<QStringList>{{"3", "4"}}));
        QVERIFY(!v.tags.panel(QStringLiteral("WDG")));
    }

    void markersAndSentLines_data()
    {
        QTest::addColumn<bool>("sentShown");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("sent shown, log keeps the lines")
                << true << true
                << QStringList{"[TRACEWELL] link lost: gone",
                               "→ hello",
                               "… 1,234 lines not shown (the session log has them) …"};
        QTest::newRow("sent hidden, no log")
                << false << false
                << QStringList{"[TRACEWELL] link lost: gone", "… 1,234 lines not shown …"};
    }

    void markersAndSentLines()
    {
        QFETCH(bool, sentShown);
        QFETCH(bool, logged);
        QFETCH(QStringList, rows);
        Views v;
        v.router.setSentShown(sentShown);
        v.router.setLinesLogged(logged);
        v.router.showLive({ofKind(ReceivedLine::Notice, QStringLiteral("link lost: gone")),
                           ofKind(ReceivedLine::Sent, QStringLiteral("→ hello")),
                           ofKind(ReceivedLine::NotShown, {}, 1234)});
        QTRY_COMPARE_WITH_TIMEOUT(v.router.waitingCount(), 0, testWaitMs);
        QStringList shown;
        for (const QString &row : v.rawText().split(u'\n', Qt::SkipEmptyParts))
            shown << row.mid(shownStampLength);
        QCOMPARE(shown, rows);
        // Markers and sent lines are no table data.
        QVERIFY(v.table.storedRows().isEmpty());
    }
};

QTEST_MAIN(tst_LineRouter)
#include "tst_linerouter.moc"
