/*
 * Runs SentMarker::text() over rows of bytes and compares the marker with the expected text. It
 * then strips the prefix, sends the rest through SendBar::decodeEscapes() and adds the row's line
 * ending, which must give the original bytes again. A wrong expectation in a row therefore shows
 * up even if text() agrees with it.
 */
#include "sendbar.h"
#include "sentmarker.h"

#include <QTest>

// The marker of bytes sent to the target: one line of text that, in the send bar's escape
// syntax, decodes back to the bytes without their line ending.
class tst_SentMarker : public QObject
{
    Q_OBJECT

private slots:
    void markerShowsTheBytesOnOneLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QByteArray>("ending");

        QTest::newRow("LF") << QByteArray("hello\n") << QStringLiteral("→ hello")
                            << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("reset 1\r\n") << QStringLiteral("→ reset 1")
                              << QByteArray("\r\n");
        QTest::newRow("CR") << QByteArray("go\r") << QStringLiteral("→ go") << QByteArray("\r");
        QTest::newRow("no line ending")
                << QByteArray("abc") << QStringLiteral("→ abc") << QByteArray();
        // One line feed is removed from the end; the two before it stay, escaped.
        QTest::newRow("only the last ending goes")
                << QByteArray("a\nb\n\n") << QStringLiteral("→ a\\nb\\n") << QByteArray("\n");
        QTest::newRow("a line ending alone")
                << QByteArray("\r\n") << QStringLiteral("→ ") << QByteArray("\r\n");
        // The length is given because the data holds a zero byte, at which a plain C string would
        // end.
        QTest::newRow("controls and backslash escaped")
                << QByteArray("\x03\t\\x\0\x7f", 6) << QStringLiteral("→ \\x03\\t\\\\x\\0\\x7F")
                << QByteArray();
        // The literal is split before the C, which would otherwise be read as another hex digit of
        // \xb0.
        QTest::newRow("UTF-8 kept") << QByteArray("temp 21 \xc2\xb0"
                                                  "C \xf0\x9f\x94\xa5")
                                    << QStringLiteral("→ temp 21 °C 🔥") << QByteArray();
        // \xc3 lacks its continuation byte and \xe2\x82 is cut short; the bracket between them
        // stays readable.
        QTest::newRow("bytes that are no UTF-8")
                << QByteArray("\xff\xc3(\xe2\x82") << QStringLiteral("→ \\xFF\\xC3(\\xE2\\x82")
                << QByteArray();
        // These three bytes would decode to U+D800, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate is no UTF-8")
                << QByteArray("\xed\xa0\x80") << QStringLiteral("→ \\xED\\xA0\\x80")
                << QByteArray();
        QTest::newRow("tag text stays text")
                << QByteArray("[WDG] kick\n") << QStringLiteral("→ [WDG] kick") << QByteArray("\n");
    }

    void markerShowsTheBytesOnOneLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, marker);
        QFETCH(QByteArray, ending);
        const QString text = SentMarker::text(bytes);
        QCOMPARE(text, marker);
        QVERIFY(!text.contains(u'\n') && !text.contains(u'\r'));
        const QString prefix = QString::fromUtf8(SentMarker::prefix);
        QVERIFY(text.startsWith(prefix));
        // For "reset 1\r\n" the decoded "reset 1" plus the CRLF column restores all nine bytes.
        QCOMPARE(SendBar::decodeEscapes(text.mid(prefix.size())) + ending, bytes);
    }
};

QTEST_MAIN(tst_SentMarker)
#include "tst_sentmarker.moc"
