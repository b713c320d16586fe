#include "sourcedlines.h"

#include <QTest>

#include <random>

namespace {

const QString decodingIndent(16, u' ');

// A line as the fixture appends it.
struct Appended
{
    QString text;
    LineKind kind = LineKind::Received;
    int source = 0;
};

// Lines of four sources, mixed as links print them: short ones, long ones (beyond a row), sent
// markers, decodings under lines, and the program's own notices and markers between them.
QList<Appended> mixedLines(int count)
{
    std::mt19937 random(7);
    QList<Appended> lines;
    for (int i = 0; i < count; ++i) {
        Appended line;
        line.source = int(random() % 4);
        const unsigned pick = random() % 20;
        if (pick == 0) {
            line.kind = LineKind::ProgramNotice;
            line.source = 0;
        } else if (pick == 1) {
            line.kind = LineKind::Marker;
            line.source = 0;
        } else if (pick == 2) {
            line.kind = LineKind::Decoded;
        } else if (pick == 3) {
            line.kind = LineKind::Sent;
        }
        const int length = pick == 4 ? 1000 + int(random() % 3000) : int(random() % 40);
        line.text = line.kind == LineKind::Decoded ? decodingIndent : QString();
        line.text += QStringLiteral("%1 s%2 ").arg(i).arg(line.source);
        while (line.text.size() < length)
            line.text += QChar(char16_t(u'a' + line.text.size() % 26));
        lines.append(line);
    }
    return lines;
}

void append(LineStore &store, const Appended &line, int time)
{
    store.append(line.text, time, line.kind, {}, line.source);
}

} // namespace

class SourcedLinesTest : public QObject
{
    Q_OBJECT

private:
    static SourceLabels labels()
    {
        return {{QStringLiteral("app"), 0x98c379},
                {QStringLiteral("board"), 0xc678dd},
                {QStringLiteral("c"), 0xe5c07b},
                {QStringLiteral("dsp"), 0x61afef}};
    }

    static QString columnOf(const Appended &line)
    {
        static const QStringList columns{"app    ", "board  ", "c      ", "dsp    "};
        return SourcedLines::isProgramLine(line.kind) ? QString(7, u' ') : columns.at(line.source);
    }

    // The line as shown after its stamp: the column first, after the indent of a decoding.
    static QString composed(const Appended &line)
    {
        if (line.kind == LineKind::Decoded)
            return decodingIndent + columnOf(line) + line.text.mid(16);
        return columnOf(line) + line.text;
    }

    // Everything the pane, the search and the export read of the lines, against the lines that
    // should be shown.
    static void
    compare(const SourcedLines &lines, const QList<Appended> &all, unsigned shown, int firstTime)
    {
        QList<int> expected;
        std::vector<LongLine> longExpected;
        qint64 decoded = 0;
        for (int i = 0; i < all.size(); ++i) {
            if (!SourcedLines::isProgramLine(all[i].kind) && !(shown & (1u << all[i].source)))
                continue;
            if (all[i].text.size() > LineSource::longLineThreshold)
                longExpected.push_back({expected.size(), all[i].text.size()});
            decoded += all[i].kind == LineKind::Decoded ? 1 : 0;
            expected.append(i);
        }
        QCOMPARE(lines.lineCount(), expected.size());
        if (lines.filters())
            QCOMPARE(lines.decodedCount(), decoded);
        QCOMPARE(lines.longLines().size(), longExpected.size());
        for (std::size_t k = 0; k < longExpected.size(); ++k) {
            QCOMPARE(lines.longLines()[k].line, longExpected[k].line);
            QCOMPARE(lines.longLines()[k].length, longExpected[k].length);
        }
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const Appended &line = all[expected[i]];
            const StoredLine stored = lines.line(i);
            QCOMPARE(stored.text, composed(line));
            QCOMPARE(stored.source, line.source);
            QCOMPARE(stored.column, 7);
            QCOMPARE(stored.columnAt, line.kind == LineKind::Decoded ? 16 : 0);
            QCOMPARE(stored.timeOfDay, firstTime + expected[i]);
        }
        // Whole and in part, either way: the indices and texts the search and the export read.
        const qint64 count = expected.size();
        const QList<std::pair<qint64, qint64>> ranges{
                {0, count}, {count / 3, count / 3 + 1}, {count / 4, count * 3 / 4}};
        for (const auto &[from, to] : ranges) {
            for (bool backward : {false, true}) {
                QList<qint64> visited;
                bool same = true;
                lines.scan(from, to, backward, [&](qint64 index, int time, QByteArrayView text) {
                    visited.append(index);
                    const Appended &line = all[expected[index]];
                    same = same && time == firstTime + expected[index]
                           && QString::fromUtf8(text) == composed(line);
                    return true;
                });
                QVERIFY2(same, backward ? "backward" : "forward");
                QList<qint64> wanted;
                for (qint64 i = from; i < to; ++i)
                    wanted.append(i);
                if (backward)
                    std::reverse(wanted.begin(), wanted.end());
                QCOMPARE(visited, wanted);
            }
        }
    }

private slots:
    // The column is as wide as the longest name up to the cap; a longer name is cut with an
    // ellipsis, a source without a name and the program's lines get a blank column.
    void columns_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("short names")
                << QStringList{"a", "bcd"} << QStringList{"a    ", "bcd  ", "     "};
        QTest::newRow("a name beyond the cap")
                << QStringList{"averyverylongname", "b"}
                << QStringList{"averyvery…  ", "b           ", "            "};
        QTest::newRow("a name of the cap's length")
                << QStringList{"tenletters", "x"}
                << QStringList{"tenletters  ", "x           ", "            "};
        QTest::newRow("an unnamed source between")
                << QStringList{"one", "", "three"}
                << QStringList{"one    ", "       ", "three  ", "       "};
    }

    void columns()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, columns);
        LineStore store;
        SourcedLines lines(store);
        SourceLabels labels;
        for (const QString &name : names)
            labels.append({name, 0xffffff});
        lines.setLabels(labels);
        for (int i = 0; i < int(columns.size()) - 1; ++i)
            store.append(QStringLiteral("text"), -1, LineKind::Received, {}, i);
        store.append(QStringLiteral("text"), -1, LineKind::ProgramNotice);
        for (int i = 0; i < columns.size(); ++i)
            QCOMPARE(lines.line(i).text, columns.at(i) + QStringLiteral("text"));
        QCOMPARE(lines.columnWidth(), columns.first().size());
    }

    // The lines shown are the same whether the filter was set before the lines came (taken in
    // one by one), after (all looked at anew) or between.
    void filterFollowsAndRebuilds_data()
    {
        QTest::addColumn<unsigned>("shown");
        QTest::newRow("every source") << SourcedLines::allSources;
        QTest::newRow("source 0") << 1u;
        QTest::newRow("sources 1 and 3") << 0b1010u;
        QTest::newRow("all but 2") << 0b1011u;
        QTest::newRow("none: the program's lines alone") << 0u;
    }

    void filterFollowsAndRebuilds()
    {
        QFETCH(unsigned, shown);
        const QList<Appended> all = mixedLines(3000);
        for (int setAt : {0, 1500, 3000}) {
            LineStore store;
            SourcedLines lines(store);
            lines.setLabels(labels());
            for (int i = 0; i < all.size(); ++i) {
                if (i == setAt)
                    lines.setShown(shown);
                append(store, all[i], 1000 + i);
                lines.follow();
            }
            if (setAt == all.size())
                lines.setShown(shown);
            QCOMPARE(lines.filters(), shown != SourcedLines::allSources);
            compare(lines, all, shown, 1000);
        }
    }

    // Shown again, a source's lines are back in their places; a clear of the store, even one
    // the lines were not told of, starts the numbers anew.
    void showAgainAndClear()
    {
        const QList<Appended> all = mixedLines(800);
        LineStore store;
        SourcedLines lines(store);
        lines.setLabels(labels());
        for (qsizetype i = 0; i < 400; ++i)
            append(store, all[i], int(i));
        lines.setShown(0b0101);
        for (qsizetype i = 400; i < all.size(); ++i) {
            append(store, all[i], int(i));
            lines.follow();
        }
        compare(lines, all, 0b0101, 0);
        lines.setShown(SourcedLines::allSources);
        compare(lines, all, SourcedLines::allSources, 0);
        lines.setShown(0b0010);
        compare(lines, all, 0b0010, 0);

        store.clear();
        const QList<Appended> after = mixedLines(5);
        for (qsizetype i = 0; i < after.size(); ++i) {
            append(store, after[i], 50 + int(i));
            lines.follow();
        }
        compare(lines, after, 0b0010, 50);
    }
};

QTEST_GUILESS_MAIN(SourcedLinesTest)
#include "tst_sourcedlines.moc"
