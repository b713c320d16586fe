/*
 * Pins down the text Csv::field() gives for one value and how Csv::row() joins such fields. Two
 * treatments can apply: an apostrophe in front of a value that starts like a formula, and quotes
 * around one that would not survive bare. A value that is a signed decimal number as a whole is
 * spared the apostrophe, and many of the rows probe that border.
 */
#include "csv.h"

#include <QTest>

// How one value is written into a CSV file: quoting, and values a spreadsheet would run.
class tst_Csv : public QObject
{
    Q_OBJECT

private slots:
    void field_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");

        QTest::newRow("plain text") << "boot ok"
                                    << "boot ok";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("comma") << "a,b"
                               << "\"a,b\"";
        QTest::newRow("quotes doubled") << "say \"hi\""
                                        << "\"say \"\"hi\"\"\"";
        // A blank at the end is enough to call for quotes, even without a comma.
        QTest::newRow("blank at the end") << "x "
                                          << "\"x \"";
        QTest::newRow("formula") << "=1+2"
                                 << "'=1+2";
        // Both treatments at once: the apostrophe goes inside the outer quotes, and the inner
        // quotes are doubled.
        QTest::newRow("formula with a comma") << "=HYPERLINK(\"http://x\",\"y\")"
                                              << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"";
        QTest::newRow("plus formula") << "+SUM(A1:A9)"
                                      << "'+SUM(A1:A9)";
        QTest::newRow("minus formula") << "-2+3"
                                       << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("lone minus") << "-"
                                    << "'-";
        // Some number parsers accept "-inf" and "-0x1F", but here only plain decimal notation
        // counts as a number.
        QTest::newRow("minus infinity") << "-inf"
                                        << "'-inf";
        QTest::newRow("minus hex") << "-0x1F"
                                   << "'-0x1F";
        QTest::newRow("exponent without digits") << "-1e"
                                                 << "'-1e";
        QTest::newRow("tab first") << "\t=1+2"
                                   << "'\t=1+2";
        // Unlike the tab above, a carriage return also needs quotes, because it could be read as a
        // line end.
        QTest::newRow("carriage return first") << "\r=1+2"
                                               << "\"'\r=1+2\"";
        QTest::newRow("negative decimal") << "-3.5"
                                          << "-3.5";
        QTest::newRow("explicit plus") << "+7"
                                       << "+7";
        QTest::newRow("negative exponent") << "-1e3"
                                           << "-1e3";
        QTest::newRow("signed exponent") << "-2.5E-4"
                                         << "-2.5E-4";
        QTest::newRow("leading point") << "-.5"
                                       << "-.5";
        QTest::newRow("trailing point") << "+3."
                                        << "+3.";
        // Only the first character makes a formula, so a later "=" changes nothing.
        QTest::newRow("formula sign later") << "a=b"
                                            << "a=b";
    }

    void field()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QCOMPARE(Csv::field(value), written);
    }

    void rowEndsWithCrLf()
    {
        // Each value gets the field treatment before joining: "=1" gains an apostrophe, "-1" stays
        // as a number, and "a,b" is quoted so that its comma does not split it.
        QCOMPARE(Csv::row({QStringLiteral("=1"), QStringLiteral("-1"), QStringLiteral("a,b")}),
                 QStringLiteral("'=1,-1,\"a,b\"\r\n"));
    }
};

QTEST_GUILESS_MAIN(tst_Csv)
#include "tst_csv.moc"
