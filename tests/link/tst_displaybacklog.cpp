#include "displaybacklog.h"

#include <QStringList>
#include <QTest>

namespace {

// Feeds a stream described by words: "lines:N" N plain lines, "shot" a screenshot tag line,
// "tclear" a clear tag line, "clear" a clear-screen, "notice" a link marker, "long:N" N lines
// of maxLineLength characters. Lines are numbered across the whole stream.
void feed(DisplayBacklog &backlog, const QStringList &stream)
{
    // Plain lines, long lines and the two tag lines use up a number; clears, notices and sent
    // markers do not. After "lines:10", "clear", "lines:5" the numbers 0 to 14 are gone, so a
    // following "shot" is s15.png.
    int next = 0;
    for (const QString &word : stream) {
        ReceivedLine item;
        if (word.startsWith(QLatin1String("lines:")) || word.startsWith(QLatin1String("long:"))) {
            const bool isLong = word.startsWith(QLatin1String("long:"));
            const int count = word.section(u':', 1).toInt();
            for (int i = 0; i < count; ++i, ++next) {
                ReceivedLine line;
                line.text = isLong ? QString(ReceivePipeline::maxLineLength, u'x')
                                   : QStringLiteral("line %1").arg(next);
                // The number overwrites the first 12 characters, padded with spaces on the left,
                // so the text stays exactly maxLineLength long and numberOf can still read it from
                // a fixed width.
                if (isLong)
                    line.text.replace(0, 12, QStringLiteral("%1").arg(next, 12));
                backlog.append(std::move(line));
            }
            continue;
        }
        if (word == QLatin1String("shot")) {
            item.text = QStringLiteral("[SCREENSHOT] s%1.png").arg(next++);
            item.tag = QStringLiteral("SCREENSHOT");
            // The prefix with its space is 13 characters, so the value is the bare file name, such
            // as "s100.png". The expected "shot s100.png" depends on it.
            item.value = item.text.mid(13);
            item.request = ReceivePipeline::Request::Screenshot;
        } else if (word == QLatin1String("tclear")) {
            item.text = QStringLiteral("[TRACEWELLCLEAR] %1").arg(next++);
            item.tag = QStringLiteral("TRACEWELLCLEAR");
            item.request = ReceivePipeline::Request::TracewellClear;
        } else if (word == QLatin1String("clear")) {
            // Has neither text nor number, so it leaves no gap in the numbering of the lines
            // around it.
            item.kind = ReceivedLine::ClearScreen;
        } else if (word == QLatin1String("notice")) {
            item.kind = ReceivedLine::Notice;
            item.text = QStringLiteral("link lost");
        } else if (word == QLatin1String("sent")) {
            item.kind = ReceivedLine::Sent;
            item.text = QStringLiteral("→ reset");
        }
        backlog.append(std::move(item));
    }
}

// Reads back the number that feed wrote, so the offsets must match its formats: 5 for "line ", 14
// for the screenshot prefix plus the "s", 17 for the clear tag.
int numberOf(const ReceivedLine &item)
{
    const QString text = item.text;
    if (text.startsWith(QLatin1String("line ")))
        return text.mid(5).toInt();
    if (text.startsWith(QLatin1String("[SCREENSHOT] s")))
        return text.mid(14).section(u'.', 0, 0).toInt();
    if (text.startsWith(QLatin1String("[TRACEWELLCLEAR] ")))
        return text.mid(17).toInt();
    // What is left are long lines, whose number is right-aligned in the first 12 characters; the
    // x's after it would make toInt fail.
    return text.left(12).trimmed().toInt();
}

// The batches in words: a run of plain lines numbered a to b as "lines a-b", then "shot-line n",
// "tclear-line n", "clear", "notice", "shot s<n>.png" (the request of a line not shown) and
// "notshown k"; "|" between batches.
QStringList describe(const QList<DisplayBatch> &batches)
{
    QStringList words;
    // -1 means no run is open. runEnd has a meaning only while runStart is 0 or more, which is why
    // endRun resets runStart alone.
    int runStart = -1;
    int runEnd = -1;
    const auto endRun = [&] {
        if (runStart >= 0)
            words << QStringLiteral("lines %1-%2").arg(runStart).arg(runEnd);
        runStart = -1;
    };
    for (const DisplayBatch &batch : batches) {
        // The separator goes between batches, not before the first. Closing the run here keeps a
        // run from spanning two batches, even where the numbers continue.
        if (!words.isEmpty() || runStart >= 0) {
            endRun();
            words << QStringLiteral("|");
        }
        for (const ReceivedLine &item : batch) {
            // A tag line has the kind Line too, but its request takes it out of the run and into
            // the switch, so a shown tag line can be told from a plain one.
            if (item.kind == ReceivedLine::Line && item.request == ReceivePipeline::Request::None) {
                const int n = numberOf(item);
                if (runStart >= 0 && n == runEnd + 1) {
                    runEnd = n;
                } else {
                    endRun();
                    runStart = runEnd = n;
                }
                continue;
            }
            endRun();
            switch (item.kind) {
            case ReceivedLine::Line:
                words << (item.request == ReceivePipeline::Request::Screenshot
                                  ? QStringLiteral("shot-line %1")
                                  : QStringLiteral("tclear-line %1"))
                                 .arg(numberOf(item));
                break;
            case ReceivedLine::ClearScreen:
                words << QStringLiteral("clear");
                break;
            case ReceivedLine::Notice:
                words << QStringLiteral("notice");
                break;
            case ReceivedLine::Screenshot:
                words << QStringLiteral("shot ") + item.text;
                break;
            case ReceivedLine::NotShown:
                words << QStringLiteral("notshown %1").arg(item.notShown);
                break;
            case ReceivedLine::Sent:
                words << QStringLiteral("sent ") + item.text;
                break;
            }
        }
    }
    // A run at the end of the last batch has no item after it to close it.
    endRun();
    return words;
}

// Takes every batch there is, reporting each shown at once.
QList<DisplayBatch> drain(DisplayBacklog &backlog)
{
    QList<DisplayBatch> batches;
    // Reporting right after each take keeps the limit on batches in flight from ending the loop
    // early. A batch that was out before the call stays unreported.
    while (backlog.canHandOn()) {
        batches << backlog.takeBatch();
        backlog.batchesShown(1);
    }
    return batches;
}

// Drops what the batch words say about batch boundaries: the order of items is what counts.
QStringList joined(QStringList words)
{
    words.removeAll(QStringLiteral("|"));
    QStringList merged;
    for (const QString &w : words) {
        if (!merged.isEmpty() && w.startsWith(QLatin1String("lines "))
            && merged.constLast().startsWith(QLatin1String("lines "))) {
            const int lastEnd = merged.constLast().section(u'-', 1).toInt();
            const int start = w.mid(6).section(u'-', 0, 0).toInt();
            if (start == lastEnd + 1) {
                merged.last() = merged.constLast().section(u'-', 0, 0) + u'-' + w.section(u'-', 1);
                continue;
            }
        }
        merged << w;
    }
    return merged;
}

// An int copy, for the loop counters and the arithmetic on line numbers in the rows below.
constexpr int maxLines = int(DisplayBacklog::maxLines);

QString lines(int from, int to)
{
    return QStringLiteral("lines %1-%2").arg(from).arg(to);
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data". Every test
// builds its own backlog, so no row depends on another.
class tst_DisplayBacklog : public QObject
{
    Q_OBJECT

private slots:
    // A window that took nothing until the whole stream was in: what it gets, in order.
    void whatTheWindowGets_data()
    {
        QTest::addColumn<QStringList>("stream");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("within the bound nothing is skipped")
                << QStringList{"lines:10", "clear", "lines:5", "shot", "tclear", "notice"}
                << QStringList{lines(0, 9),
                               "clear",
                               lines(10, 14),
                               "shot-line 15",
                               "tclear-line 16",
                               "notice"};
        QTest::newRow("exactly the bound") << QStringList{QStringLiteral("lines:%1").arg(maxLines)}
                                           << QStringList{lines(0, maxLines - 1)};
        // The oldest 500 lines, 0 to 499, go, and one marker with their count stands before the
        // first line kept. The marker takes no place of its own in the bound, or 501 would be
        // missing.
        QTest::newRow("beyond the bound the oldest are skipped")
                << QStringList{QStringLiteral("lines:%1").arg(maxLines + 500)}
                << QStringList{"notshown 500", lines(500, maxLines + 499)};
        // 100 + 1 + 50 + 1 + maxLines lines and a notice: 153 over the bound.
        QTest::newRow("requests, clears and notices among the skipped stay in order")
                << QStringList{"lines:100",
                               "clear",
                               "shot",
                               "lines:50",
                               "tclear",
                               "notice",
                               QStringLiteral("lines:%1").arg(maxLines)}
                << QStringList{"clear",
                               "shot s100.png",
                               "clear",
                               "notice",
                               "notshown 153",
                               lines(153, maxLines + 151)};
        // A marker of what the user sent is never skipped; it counts toward the bound.
        QTest::newRow("a sent marker among the skipped stays")
                << QStringList{"lines:100", "sent", QStringLiteral("lines:%1").arg(maxLines)}
                << QStringList{"sent → reset", "notshown 101", lines(101, maxLines + 99)};
        // Clears do not count toward the bound: 10 + 10 + maxLines + 1 lines are 21 over it, so 0
        // to 20 are skipped. With nothing left to show between the two clears, one is enough.
        QTest::newRow("clears with only skipped lines between count once")
                << QStringList{"lines:10",
                               "clear",
                               "lines:10",
                               "clear",
                               QStringLiteral("lines:%1").arg(maxLines + 1)}
                << QStringList{"clear", "notshown 21", lines(21, maxLines + 20)};
        // The cost of a full-length line: the item itself plus two bytes per UTF-16 character. The
        // division rounds down, so fit lines stay within maxBytes and one more does not. The row
        // expects 40 skipped, which needs fit to be no larger than maxLines; otherwise the line
        // bound would act first.
        const int perLine = int(sizeof(ReceivedLine)) + int(ReceivePipeline::maxLineLength) * 2;
        const int fit = int(DisplayBacklog::maxBytes / perLine);
        QTest::newRow("long lines are bounded by bytes")
                << QStringList{QStringLiteral("long:%1").arg(fit + 40)}
                << QStringList{"notshown 40", lines(40, fit + 39)};
    }

    void whatTheWindowGets()
    {
        QFETCH(QStringList, stream);
        QFETCH(QStringList, expected);
        DisplayBacklog backlog;
        feed(backlog, stream);
        // Checked before anything is taken, as the bounds must hold while the window takes
        // nothing.
        QVERIFY(backlog.lines() <= DisplayBacklog::maxLines);
        QVERIFY(backlog.bytes() <= DisplayBacklog::maxBytes);
        QCOMPARE(joined(describe(drain(backlog))), expected);
        QCOMPARE(backlog.lines(), 0);
        QCOMPARE(backlog.bytes(), 0);
    }

    // Batches out count toward the bound until the window reports them shown; meanwhile no
    // third goes out, and the skipped lines come as one marker in the next batch.
    void batchesInFlightCountTowardTheBound()
    {
        DisplayBacklog backlog;
        feed(backlog, {QStringLiteral("lines:%1").arg(3 * DisplayBacklog::batchLines)});
        // Taken without batchesShown, unlike in drain, so both batches stay in flight.
        const DisplayBatch first = backlog.takeBatch();
        const DisplayBatch second = backlog.takeBatch();
        QCOMPARE(first.size(), DisplayBacklog::batchLines);
        QCOMPARE(second.size(), DisplayBacklog::batchLines);
        // A third batch's worth is still waiting; it is the two batches out that hold it back.
        QVERIFY(!backlog.canHandOn());

        int total = 3 * int(DisplayBacklog::batchLines);
        for (int i = 0; i < maxLines; ++i, ++total) {
            ReceivedLine line;
            line.text = QStringLiteral("line %1").arg(total);
            backlog.append(std::move(line));
        }
        // The count includes the two batches out, so only maxLines less their lines can be
        // waiting.
        QCOMPARE(backlog.lines(), DisplayBacklog::maxLines);
        QVERIFY(!backlog.canHandOn());

        // One report frees one place. The second batch stays out during the drain that follows.
        backlog.batchesShown(1);
        QVERIFY(backlog.canHandOn());
        const QList<DisplayBatch> rest = drain(backlog);
        const QStringList words = describe({first, second}) + QStringList{"|"} + describe(rest);
        // Two batches out, then what waited less the oldest beyond the bound: the third
        // batch's worth and as many new lines as were out.
        const int out = 2 * int(DisplayBacklog::batchLines);
        const int skipped = 3 * int(DisplayBacklog::batchLines);
        QCOMPARE(joined(words),
                 (QStringList{lines(0, out - 1),
                              QStringLiteral("notshown %1").arg(skipped),
                              lines(out + skipped, total - 1)}));
        // The running total agrees with the one marker, so no line was skipped without being
        // counted.
        QCOMPARE(backlog.notShownTotal(), qint64(skipped));
    }

    // What stands in for skipped lines (their marker, the requests they carried) comes from
    // their link at their moment: the lines of several links are merged by that, so it must not
    // jump ahead of or behind the lines around it.
    void standInsKeepTheSourceAndTheReadTime()
    {
        DisplayBacklog backlog;
        constexpr int source = 2;
        qint64 readAt = 1000;
        // Takes the item by value, so shot and clear can be passed as copies. Each item is stamped
        // 10 later than the one before, which makes every read time unique.
        const auto append = [&](ReceivedLine item) {
            item.source = source;
            item.readAt = readAt;
            readAt += 10;
            backlog.append(std::move(item));
        };
        const auto appendLine = [&](const QString &text) {
            ReceivedLine line;
            line.text = text;
            append(std::move(line));
        };
        ReceivedLine shot;
        shot.text = QStringLiteral("[SCREENSHOT] a.png");
        shot.value = QStringLiteral("a.png");
        shot.request = ReceivePipeline::Request::Screenshot;
        ReceivedLine clear;
        clear.text = QStringLiteral("[TRACEWELLCLEAR]");
        clear.request = ReceivePipeline::Request::TracewellClear;
        append(shot);
        for (int i = 0; i < 300; ++i)
            appendLine(QStringLiteral("line %1").arg(i));
        append(clear);
        for (int i = 0; i < maxLines; ++i)
            appendLine(QStringLiteral("late %1").arg(i));
        // The screenshot line, the 300 lines and the clear line are skipped.
        const qint64 lastSkipped = 1000 + 10 * 301;
        QStringList kinds;
        qint64 previous = -1;
        for (const DisplayBatch &batch : drain(backlog)) {
            for (const ReceivedLine &item : batch) {
                QCOMPARE(item.source, source);
                // Equal times are allowed, since the clear and the marker can both carry the time
                // of the skipped clear line.
                QVERIFY2(item.readAt >= previous, qPrintable(item.text));
                previous = item.readAt;
                // The marker takes the time of the last line it stands for: the clear line is item
                // 301 counted from 0, so 1000 + 3010 = 4010, just before the first late line at
                // 4020.
                if (item.kind == ReceivedLine::NotShown)
                    QCOMPARE(item.readAt, lastSkipped);
                if (item.kind != ReceivedLine::Line)
                    kinds << QString::number(item.kind);
            }
        }
        QCOMPARE(kinds,
                 (QStringList{QString::number(ReceivedLine::Screenshot),
                              QString::number(ReceivedLine::ClearScreen),
                              QString::number(ReceivedLine::NotShown)}));
    }

    void batchesAreBoundedByLinesAndCharacters_data()
    {
        QTest::addColumn<QStringList>("stream");
        QTest::addColumn<int>("batches");

        // Two full batches and a remainder.
        QTest::newRow("short lines") << QStringList{"lines:4500"} << 3;
        // Here the characters set the limit, not the lines: five pieces go out as 2, 2 and 1.
        QTest::newRow("pieces of a long line two at a time") << QStringList{"long:5"} << 3;
        QTest::newRow("controls travel with the lines")
                << QStringList{"lines:1999", "clear", "notice", "lines:2"} << 2;
    }

    void batchesAreBoundedByLinesAndCharacters()
    {
        QFETCH(QStringList, stream);
        QFETCH(int, batches);
        DisplayBacklog backlog;
        feed(backlog, stream);
        const QList<DisplayBatch> taken = drain(backlog);
        QCOMPARE(taken.size(), batches);
        for (const DisplayBatch &batch : taken) {
            qsizetype lineCount = 0;
            qsizetype chars = 0;
            for (const ReceivedLine &item : batch) {
                // Notices count as lines here, clears do not.
                lineCount += item.kind == ReceivedLine::Line || item.kind == ReceivedLine::Notice;
                chars += item.text.size();
            }
            QVERIFY(lineCount <= DisplayBacklog::batchLines);
            // A batch of one item may exceed batchChars, as an item is not split to fit.
            QVERIFY(batch.size() == 1 || chars <= DisplayBacklog::batchChars);
        }
    }
};

// Runs without a GUI application. The moc include has to follow the class, because Q_OBJECT is
// used in a source file.
QTEST_GUILESS_MAIN(tst_DisplayBacklog)
#include "tst_displaybacklog.moc"
