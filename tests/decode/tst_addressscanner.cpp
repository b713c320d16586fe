// The addresses a line holds: which words count, and where each stands.
#include "addressscanner.h"

#include <QTest>

using Match = AddressScanner::Match;
// Lets the list be stored in a QVariant, which is how addColumn() and QFETCH carry it.
Q_DECLARE_METATYPE(QList<Match>)

namespace QTest {
// QCOMPARE prints a differing list through this; {0x12ab, 14, 10} reads "12ab@14+10". QTest frees
// the text with delete[], hence qstrdup().
template<>
char *toString(const QList<Match> &matches)
{
    QStringList parts;
    for (const Match &m : matches)
        parts << QStringLiteral("%1@%2+%3").arg(m.value, 0, 16).arg(m.start).arg(m.length);
    return qstrdup(qPrintable(parts.join(u' ')));
}
} // namespace QTest

class AddressScannerTest : public QObject
{
    Q_OBJECT

private slots:
    void scan_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<Match>>("expected");
        // Starts count from 0 and point at the "0x", and lengths include it: "HardFault: PC=" is
        // 14 characters, then come 2 + 8.
        QTest::newRow("fault dump") << "HardFault: PC=0x000012ab LR=0x00001235"
                                    << QList<Match>{{0x12ab, 14, 10}, {0x1235, 28, 10}};
        QTest::newRow("backtrace, upper-case digits")
                << "Backtrace: 0x4008ABCD:0x3ffb1230 0x400D0F1E"
                << QList<Match>{{0x4008abcd, 11, 10}, {0x3ffb1230, 22, 10}, {0x400d0f1e, 33, 10}};
        QTest::newRow("four and sixteen digits")
                << "0x1234 0xffffffff80001000"
                << QList<Match>{{0x1234, 0, 6}, {0xffffffff80001000, 7, 18}};
        // Three digits and seventeen, one beyond either limit of the row above.
        QTest::newRow("too short, too long") << "0x123 0x12345678901234567" << QList<Match>{};
        QTest::newRow("part of a word") << "a0x1234 0x1234g _0x1234 0x12345_" << QList<Match>{};
        QTest::newRow("in brackets, at the end")
                << "(r15/pc): 0x0800124c" << QList<Match>{{0x800124c, 10, 10}};
        QTest::newRow("no prefix, upper-case X") << "12345678 0X12345678 x1234" << QList<Match>{};
        // The first "0x" has a single digit before the x, and the second stands inside a word, so
        // neither counts.
        QTest::newRow("a second 0x inside a run") << "0x0x1234" << QList<Match>{};
    }

    void scan()
    {
        QFETCH(QString, line);
        QFETCH(QList<Match>, expected);
        QCOMPARE(AddressScanner::scan(line), expected);
    }
};

QTEST_GUILESS_MAIN(AddressScannerTest)
#include "tst_addressscanner.moc"
