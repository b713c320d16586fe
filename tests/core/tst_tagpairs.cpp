/*
 * Holds TagPairReader to the behaviour of a regular expression for key=value pairs. Both are run
 * on the same text and their results collected into the same list type, first for chosen rows with
 * a known answer, then for random strings where the two only have to agree. A separate table
 * covers how a value is split at semicolons.
 */
#include "tagpairs.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using Pairs = QList<QPair<QString, QString>>;

namespace {

Pairs readPairs(const QString &value)
{
    Pairs pairs;
    TagPairReader reader(value);
    while (reader.hasNext()) {
        const TagPair pair = reader.next();
        pairs.append({pair.key.toString(), pair.raw.toString()});
    }
    return pairs;
}

// What the tag panel's pattern finds, walked as a global match.
Pairs patternPairs(const QString &value)
{
    // Without the Unicode option, \w takes only ASCII letters, digits and the underscore, and \S
    // takes a no-break space as part of a value. The reader has to follow both.
    static const QRegularExpression pattern(QStringLiteral("(\\w+)=(\\S+)"));
    Pairs pairs;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(value);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        pairs.append({match.captured(1), match.captured(2)});
    }
    return pairs;
}

} // namespace

class TestTagPairs : public QObject
{
    Q_OBJECT

private slots:
    void readsPairs_data();
    void readsPairs();
    void splitsLists_data();
    void splitsLists();
    void agreesWithThePatternOnRandomText();
};

void TestTagPairs::readsPairs_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<Pairs>("pairs");
    QTest::newRow("two pairs") << "uptime=12 free=300" << Pairs{{"uptime", "12"}, {"free", "300"}};
    QTest::newRow("no pair") << "hello world" << Pairs{};
    QTest::newRow("text after a value is ignored")
            << "name=hello world" << Pairs{{"name", "hello"}};
    QTest::newRow("key after a non-word character") << "a-b=1" << Pairs{{"b", "1"}};
    QTest::newRow("value starting with =") << "x==2" << Pairs{{"x", "=2"}};
    // The "=" needs a non-space right after it, so "a" gives no pair and the search goes on to
    // "b=2".
    QTest::newRow("space after =") << "a= b=2" << Pairs{{"b", "2"}};
    QTest::newRow("= at the end") << "a=" << Pairs{};
    // A match goes on after the end of the one before. The first value runs up to the space as
    // "b=c", so "b" is not read as a key.
    QTest::newRow("value holds =") << "a=b=c d=1" << Pairs{{"a", "b=c"}, {"d", "1"}};
    QTest::newRow("tab separates") << "a=1\tb=2" << Pairs{{"a", "1"}, {"b", "2"}};
    QTest::newRow("no-break space is no space") << "a=1\u00a0b=2" << Pairs{{"a", "1\u00a0b=2"}};
    // The character right before "=" is no word character, and "gr" is not followed by "=", so no
    // key is left.
    QTest::newRow("umlaut is no word character") << "grö=1" << Pairs{};
}

void TestTagPairs::readsPairs()
{
    QFETCH(QString, value);
    QFETCH(Pairs, pairs);
    QCOMPARE(readPairs(value), pairs);
    // The pattern is held to the same expected pairs, which also checks the yardstick for the
    // random test.
    QCOMPARE(patternPairs(value), pairs);
}

void TestTagPairs::splitsLists_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("list") << "Devs=a;b;c" << QStringList{"a", "b", "c"};
    QTest::newRow("empty pieces dropped") << "a=1;;2" << QStringList{"1", "2"};
    // Dropping empty pieces would leave nothing here, so the value stays whole as its only piece.
    QTest::newRow("semicolons alone") << "a=;;;" << QStringList{";;;"};
    QTest::newRow("single") << "a=7" << QStringList{"7"};
}

void TestTagPairs::splitsLists()
{
    QFETCH(QString, value);
    QFETCH(QStringList, pieces);
    TagPairReader reader(value);
    QVERIFY(reader.hasNext());
    QStringList got;
    for (QStringView piece : reader.next().pieces)
        got.append(piece.toString());
    QCOMPARE(got, pieces);
    QVERIFY(!reader.hasNext());
}

void TestTagPairs::agreesWithThePatternOnRandomText()
{
    // "=" and the blank appear twice to be drawn more often. The rest mixes word characters,
    // umlauts and several kinds of white space, where reader and pattern could differ.
    const QString alphabet = QStringLiteral("aZ0_==  \t;-.äé\u00a0\v\f\r\n:x");
    // The fixed seed gives the same strings on every run, so a failure can be repeated.
    QRandomGenerator random(11);
    for (int round = 0; round < 20000; ++round) {
        QString value;
        // Lengths run from 0 to 23, so the empty string is tried too.
        const int length = random.bounded(24);
        for (int i = 0; i < length; ++i)
            value.append(alphabet.at(random.bounded(int(alphabet.size()))));
        QCOMPARE(readPairs(value), patternPairs(value));
    }
}

QTEST_GUILESS_MAIN(TestTagPairs)
#include "tst_tagpairs.moc"
