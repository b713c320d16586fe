/*
 * Pins down the text form of the session log from both sides: the writing functions must give
 * exact bytes, and read() must take those bytes apart again into kind, stamp, text and start time.
 * The first table compares the bytes before it reads them back, so a change of format shows up
 * there first. The second table hands read() lines it must turn down, most of them close to a real
 * record. The last test reads records with the flag that says their end is missing.
 */
#include "sessionlogcodec.h"

#include <QTest>

using Record = SessionLogCodec::Record;

namespace {

// 09:41:08.512
constexpr int timeOfDay = ((9 * 60 + 41) * 60 + 8) * 1000 + 512;

} // namespace

// Every record the worker writes reads back as what it was, and lines that only look like
// records (a received line, cut or odd ones) are read as none.
class tst_SessionLogCodec : public QObject
{
    Q_OBJECT

private slots:
    // The rows differ mainly in what follows the stamp: two spaces begin a received line, while
    // one space and "---" or an arrow begin a record of the worker's own.
    void recordsReadBackAsWritten_data()
    {
        const QDateTime when(QDate(2024, 5, 17), QTime(9, 41, 7));
        // What the codec wrote, the bytes expected, and what it reads back.
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("start") << SessionLogCodec::startRecord(when)
                               << QByteArray("\n--- Session started: 2024-05-17T09:41:07 ---\n")
                               << int(Record::Start) << QByteArray();
        QTest::newRow("end") << SessionLogCodec::endRecord(when)
                             << QByteArray("--- Session ended: 2024-05-17T09:41:07 ---\n")
                             << int(Record::End) << QByteArray();
        // The literals are split before the C because a hex escape takes in all hex digits that
        // follow, and C is one.
        QTest::newRow("line") << SessionLogCodec::lineRecord(timeOfDay, "[TEMP] cpu=41.5 °C")
                              << QByteArray("09:41:08.512  [TEMP] cpu=41.5 \xc2\xb0"
                                            "C\n")
                              << int(Record::Line)
                              << QByteArray("[TEMP] cpu=41.5 \xc2\xb0"
                                            "C");
        // The firmware may print what a record of the worker looks like: after two spaces it
        // stays a received line.
        QTest::newRow("line that looks like a notice")
                << SessionLogCodec::lineRecord(timeOfDay, "--- link lost: x ---")
                << QByteArray("09:41:08.512  --- link lost: x ---\n") << int(Record::Line)
                << QByteArray("--- link lost: x ---");
        QTest::newRow("clear screen")
                << SessionLogCodec::clearScreenRecord(timeOfDay)
                << QByteArray("09:41:08.512 --- screen cleared (ESC [ 2 J) ---\n")
                << int(Record::ClearScreen) << QByteArray();
        QTest::newRow("notice") << SessionLogCodec::noticeRecord(timeOfDay, "link lost: gone")
                                << QByteArray("09:41:08.512 --- link lost: gone ---\n")
                                << int(Record::Notice) << QByteArray("link lost: gone");
        // A resumed record has no kind of its own: it reads back as a Notice, and the count is
        // found only in its text.
        QTest::newRow("resumed") << SessionLogCodec::resumedRecord(timeOfDay, 42)
                                 << QByteArray("09:41:08.512 --- logging resumed, lines missing: "
                                               "42 ---\n")
                                 << int(Record::Notice)
                                 << QByteArray("logging resumed, lines missing: 42");
        QTest::newRow("sent") << SessionLogCodec::sentRecord(timeOfDay, "→ reset\\r")
                              << QByteArray("09:41:08.512 \xe2\x86\x92 reset\\r\n")
                              << int(Record::Sent) << QByteArray("\xe2\x86\x92 reset\\r");
    }

    void recordsReadBackAsWritten()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QCOMPARE(written, bytes);
        // The start record has a line feed at both ends and the others have one at the end, while
        // read() is given the bare line. Trimming would also take blanks off the end of a text, so
        // no row may end in one.
        const QByteArrayView line = QByteArrayView(written).trimmed();
        const Record record = SessionLogCodec::read(line);
        QCOMPARE(int(record.kind), kind);
        QCOMPARE(record.text.toByteArray(), text);
        // The start and end markers carry their date inside the text and have no stamp in front,
        // so an empty stamp is expected for them.
        const bool stamped = kind != Record::Start && kind != Record::End;
        QCOMPARE(record.stamp.toByteArray(), stamped ? QByteArray("09:41:08.512") : QByteArray());
        if (kind == Record::Start)
            QCOMPARE(record.started, QDateTime(QDate(2024, 5, 17), QTime(9, 41, 7)));
    }

    void linesThatAreNoRecord_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain text") << QByteArray("boot ok");
        QTest::newRow("stamp and one space") << QByteArray("09:41:08.512 ");
        QTest::newRow("stamp, one space, text") << QByteArray("09:41:08.512 boot ok");
        // The opening "--- " and the closing " ---" would have to share the single space, so this
        // is no notice.
        QTest::newRow("empty notice") << QByteArray("09:41:08.512 --- ---");
        // The form is right, two spaces included, but hour 29 is out of range.
        QTest::newRow("no time of day") << QByteArray("29:41:08.512  boot ok");
        QTest::newRow("start marker without a date") << QByteArray("--- Session started: ---");
        QTest::newRow("start marker with a bad date")
                << QByteArray("--- Session started: yesterday ---");
    }

    void linesThatAreNoRecord()
    {
        QFETCH(QByteArray, line);
        const Record record = SessionLogCodec::read(line);
        QCOMPARE(int(record.kind), int(Record::Other));
        // A line that is no record gives nothing away, even if it begins with a valid stamp as
        // "09:41:08.512 boot ok" does.
        QVERIFY(record.stamp.isEmpty());
        QVERIFY(record.text.isEmpty());
    }

    // The head of a line too long to hold is a received line or nothing: its end is not known.
    void headOfALongLine()
    {
        const QByteArray line = SessionLogCodec::lineRecord(timeOfDay, "long");
        // The stamp takes 12 bytes and the spaces 2, so 16 bytes leave "lo" of the text.
        const Record head = SessionLogCodec::read(QByteArrayView(line).first(16), false);
        QCOMPARE(int(head.kind), int(Record::Line));
        QCOMPARE(head.text.toByteArray(), QByteArray("lo"));
        // This notice is whole, yet with the flag false its closing "---" could be text that goes
        // on, so it must read as Other.
        const QByteArray notice = SessionLogCodec::noticeRecord(timeOfDay, "x").trimmed();
        QCOMPARE(int(SessionLogCodec::read(notice, false).kind), int(Record::Other));
    }
};

QTEST_APPLESS_MAIN(tst_SessionLogCodec)
#include "tst_sessionlogcodec.moc"
