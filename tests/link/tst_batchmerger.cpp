#include "batchmerger.h"

#include <QStringList>
#include <QTest>

namespace {

// A source's batches written as "a1:10 n:- | a2:30": batches split by "|", items by spaces, each
// item its text and its read time ("-" for none).
QList<DisplayBatch> batchesOf(int source, const QString &spec)
{
    QList<DisplayBatch> batches;
    for (const QString &batchSpec : spec.split(u'|')) {
        DisplayBatch batch;
        for (const QString &itemSpec : batchSpec.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList parts = itemSpec.split(u':');
            ReceivedLine item;
            item.text = parts.at(0);
            item.source = source;
            item.readAt = parts.at(1) == QLatin1String("-") ? -1 : parts.at(1).toLongLong();
            batch.append(item);
        }
        batches.append(batch);
    }
    return batches;
}

QString textsOf(const DisplayBatch &batch)
{
    QStringList texts;
    for (const ReceivedLine &item : batch)
        texts << item.text;
    return texts.join(u' ');
}

} // namespace

// The lines of several links put into one timeline by the moment they were read.
class tst_BatchMerger : public QObject
{
    Q_OBJECT

private slots:
    void mergesByReadTime_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one source, one batch") << QStringList{"a1:10 a2:20"} << "a1 a2";
        QTest::newRow("one source, two batches joined") << QStringList{"a1:10 | a2:20"} << "a1 a2";
        QTest::newRow("two sources interleaved")
                << QStringList{"a1:10 a2:30", "b1:20 b2:40"} << "a1 b1 a2 b2";
        QTest::newRow("one source wholly before the other")
                << QStringList{"a1:50 a2:60", "b1:10 b2:20"} << "b1 b2 a1 a2";
        QTest::newRow("a source's batches are one run")
                << QStringList{"a1:10 | a2:50", "b1:20 b2:60"} << "a1 b1 a2 b2";
        // One read completes many lines: its batches share the time; the lower source goes first,
        // and a source's two batches stay in order.
        QTest::newRow("same time: lower source first, own order kept")
                << QStringList{"a1:5 | a2:5", "b1:5"} << "a1 a2 b1";
        QTest::newRow("same time, the lower source added nothing before")
                << QStringList{"", "b1:5", "c1:5"} << "b1 c1";
        QTest::newRow("an item without a time stays after the one before it")
                << QStringList{"a1:10 an:- a2:30", "b1:20"} << "a1 an b1 a2";
        QTest::newRow("several without a time at the end of a source")
                << QStringList{"a1:10 n1:- n2:-", "b1:11"} << "a1 n1 n2 b1";
        QTest::newRow("without a time, across a batch boundary")
                << QStringList{"a1:10 | an:- a2:30", "b1:20"} << "a1 an b1 a2";
        // What came before it went out with an earlier merge.
        QTest::newRow("without a time, first of its source: first")
                << QStringList{"an:- a1:30", "b1:10"} << "an b1 a1";
        QTest::newRow("empty batches are skipped")
                << QStringList{" | a1:3 | ", "b1:1 | | b2:5"} << "b1 a1 b2";
        QTest::newRow("four sources")
                << QStringList{"a1:4 a2:8", "b1:3 b2:7", "c1:2 c2:6", "d1:1 d2:5"}
                << "d1 c1 b1 a1 d2 c2 b2 a2";
        // A source is never reordered, even if its own times do not rise.
        QTest::newRow("a source's own order wins over its times")
                << QStringList{"a1:30 a2:10", "b1:20"} << "b1 a1 a2";
        QTest::newRow("a long run of one source, then the other")
                << QStringList{"a1:1 a2:2 a3:3 a4:4 a5:9", "b1:5 b2:6"} << "a1 a2 a3 a4 b1 b2 a5";
    }

    void mergesByReadTime()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, expected);
        BatchMerger merger(4);
        // Added in an order other than the sources': the merge does not depend on it.
        for (int round = 0;; ++round) {
            bool any = false;
            for (int source = int(sources.size()) - 1; source >= 0; --source) {
                const QList<DisplayBatch> batches = batchesOf(source, sources.at(source));
                if (round < batches.size()) {
                    merger.add(source, batches.at(round));
                    any = true;
                }
            }
            if (!any)
                break;
        }
        QCOMPARE(textsOf(merger.take()), expected);
        QVERIFY(merger.isEmpty());
        QCOMPARE(textsOf(merger.take()), QString());
    }

    void countsWhatWaits()
    {
        BatchMerger merger(4);
        QVERIFY(merger.isEmpty());
        merger.add(2, batchesOf(2, "c1:1").first());
        merger.add(2, batchesOf(2, "c2:2").first());
        merger.add(0, batchesOf(0, "a1:3").first());
        QVERIFY(!merger.isEmpty());
        QCOMPARE(merger.sourcesWaiting(), 2);
        QCOMPARE(merger.batchesWaiting(0), 1);
        QCOMPARE(merger.batchesWaiting(1), 0);
        QCOMPARE(merger.batchesWaiting(2), 2);
        QCOMPARE(merger.batchesWaiting(7), 0);
        QCOMPARE(textsOf(merger.take()), QStringLiteral("c1 c2 a1"));
        QCOMPARE(merger.sourcesWaiting(), 0);
        QCOMPARE(merger.batchesWaiting(2), 0);

        // Used again after a take, it merges only what came since.
        merger.add(1, batchesOf(1, "b1:9").first());
        merger.add(3, batchesOf(3, "d1:8").first());
        QCOMPARE(textsOf(merger.take()), QStringLiteral("d1 b1"));
    }

    // Every field of an item survives the merge, and a batch held elsewhere too stays as it was.
    void itemsArriveWhole()
    {
        ReceivedLine line;
        line.kind = ReceivedLine::Notice;
        line.text = QStringLiteral("link lost: connection refused");
        line.tag = QStringLiteral("T");
        line.value = QStringLiteral("v");
        line.request = LineRequest::Screenshot;
        line.notShown = 7;
        line.time = 1700000000123;
        line.timeOfDay = 4567;
        line.source = 1;
        line.readAt = 42;
        const DisplayBatch held{line};
        BatchMerger merger(2);
        merger.add(1, held);
        merger.add(0, batchesOf(0, "a:50").first());
        const DisplayBatch merged = merger.take();
        QCOMPARE(merged.size(), 2);
        const ReceivedLine &out = merged.first();
        QCOMPARE(out.kind, line.kind);
        QCOMPARE(out.text, line.text);
        QCOMPARE(out.tag, line.tag);
        QCOMPARE(out.value, line.value);
        QCOMPARE(out.request, line.request);
        QCOMPARE(out.notShown, line.notShown);
        QCOMPARE(out.time, line.time);
        QCOMPARE(out.timeOfDay, line.timeOfDay);
        QCOMPARE(out.source, line.source);
        QCOMPARE(out.readAt, line.readAt);
        QCOMPARE(held.first().text, line.text);
    }
};

QTEST_GUILESS_MAIN(tst_BatchMerger)
#include "tst_batchmerger.moc"
