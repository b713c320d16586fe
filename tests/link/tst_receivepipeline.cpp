/*
 * Feeds bytes straight into the receive pipeline, without a worker or a link, and compares the
 * events taken out, written as texts such as "line:one" or "clear", with tables. Between calls of
 * feed the pipeline keeps an unfinished line, a cut character or escape, a trailing CR, and
 * whether a clear has acted since the last line. The tests therefore vary where a stream is cut,
 * end it with finish, drop the kept state with reset and go past the length bounds. Each case
 * builds a new pipeline, so none inherits waiting bytes.
 */
#include "pipelineprobe.h"
#include "receivepipeline.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using Chunks = QList<QByteArray>;

namespace {

// Takes the events after every chunk and joins them, so the result shows their order but not which
// chunk released them. Text still waiting after the last chunk is absent from it; that takes a
// call of finish.
QStringList feedAll(ReceivePipeline &pipeline, const Chunks &chunks)
{
    QStringList out;
    for (const QByteArray &chunk : chunks) {
        pipeline.feed(chunk);
        out += describe(pipeline.takeEvents());
    }
    return out;
}

// The escape pattern as the protocol defines it, for checking the pipeline's own scanner.
const QRegularExpression &documentedEscapePattern()
{
    // Two forms: the escape character with one of @ to Z or backslash to _, or the escape
    // character, [, parameters, intermediates and a final character from @ to ~. The first form
    // leaves out [, which opens the second, so an unfinished ESC[12 matches neither. ESC M and
    // ESC[1;32m match, ESC ! does not.
    static const QRegularExpression re(QStringLiteral("\x1b(?:[@-Z\\\\-_]|\\[[0-?]*[ -/]*[@-~])"));
    return re;
}

} // namespace

// Bytes fed straight into the receive pipeline, chunk by chunk as a table gives them.
class tst_ReceivePipeline : public QObject
{
    Q_OBJECT

private slots:
    void chunksGiveLinesTagsAndRequests_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("crlf and lf end lines alike")
                << Chunks{"one\r\ntwo\nthree\r\n"}
                << QStringList{"line:one", "line:two", "line:three"};
        QTest::newRow("lone cr stays inside the line")
                << Chunks{"a\rb\n"} << QStringList{"line:a\rb"};
        QTest::newRow("cr cr lf keeps one cr") << Chunks{"a\r\r\n"} << QStringList{"line:a\r"};
        // The second line arrives as b CR CR LF over three chunks. A CR at the end of a chunk has
        // to wait, as the next bytes decide whether it belongs to the line ending; one is dropped
        // and the other kept.
        QTest::newRow("cr and lf in separate chunks")
                << Chunks{"a\r", "\nb\r", "\r", "\n"} << QStringList{"line:a", "line:b\r"};
        // Escapes are out of the way before the line ending is judged, so this CR counts as the
        // last character of the line.
        QTest::newRow("cr before an escape before the lf is dropped")
                << Chunks{"a\r\x1b[0m\n"} << QStringList{"line:a"};
        QTest::newRow("empty lines give nothing")
                << Chunks{"\n\r\n\n", "x\n\n"} << QStringList{"line:x"};
        QTest::newRow("escape-only line gives nothing")
                << Chunks{"\x1b[0m\r\n\x1b[H\n", "x\n"} << QStringList{"line:x"};
        // The order is fixed: the tag with its name in capitals, the request it makes, then the
        // line as it was sent.
        QTest::newRow("screenshot tag in lower case") << Chunks{"[screenshot] shot1.png\n"}
                                                      << QStringList{"tag:SCREENSHOT=shot1.png",
                                                                     "shot:shot1.png",
                                                                     "line:[screenshot] shot1.png"};
        QTest::newRow("screenshot tag alone asks with an empty name")
                << Chunks{"[SCREENSHOT]\n"}
                << QStringList{"tag:SCREENSHOT=", "shot:", "line:[SCREENSHOT]"};
        QTest::newRow("similar tag name is no screenshot request")
                << Chunks{"[SCREENSHOTS] a.png\n"}
                << QStringList{"tag:SCREENSHOTS=a.png", "line:[SCREENSHOTS] a.png"};
        QTest::newRow("clear tag in lower case with text after it")
                << Chunks{"[tracewellclear] x\n"}
                << QStringList{"tag:TRACEWELLCLEAR=x", "tclear", "line:[tracewellclear] x"};
        // Later brackets belong to the value of the first tag, and text before the tag appears in
        // the line alone.
        QTest::newRow("first bracketed name is the tag")
                << Chunks{"x [A] y [B] z\n"} << QStringList{"tag:A=y [B] z", "line:x [A] y [B] z"};
        QTest::newRow("name starting with a digit is no tag")
                << Chunks{"[1A] v\n"} << QStringList{"line:[1A] v"};
        QTest::newRow("empty brackets are no tag") << Chunks{"[] v\n"} << QStringList{"line:[] v"};
        QTest::newRow("name with a space is no tag")
                << Chunks{"[A B] v\n"} << QStringList{"line:[A B] v"};
        QTest::newRow("tag after a time with digits hyphen and underscore")
                << Chunks{"12:00 [ERR-2_b] disk full\n"}
                << QStringList{"tag:ERR-2_B=disk full", "line:12:00 [ERR-2_b] disk full"};
        QTest::newRow("value trimmed, line kept as sent")
                << Chunks{"[TEMP]   cpu=41.5  \r\n"}
                << QStringList{"tag:TEMP=cpu=41.5", "line:[TEMP]   cpu=41.5  "};
        QTest::newRow("colour escapes leave only the text")
                << Chunks{"\x1b[1;32mOK\x1b[0m\n"} << QStringList{"line:OK"};
        QTest::newRow("coloured tag line")
                << Chunks{"\x1b[36m[WDG] uptime=12 free=300\x1b[0m\n"}
                << QStringList{"tag:WDG=uptime=12 free=300", "line:[WDG] uptime=12 free=300"};
        QTest::newRow("two-character escape removed")
                << Chunks{"a\x1bMb\n"} << QStringList{"line:ab"};
        QTest::newRow("unknown escape stays as text")
                << Chunks{"a\x1b!b\n"} << QStringList{"line:a\x1b!b"};
        // The literal is split because a hex escape takes in every hex digit after it: the b would
        // become part of the number.
        QTest::newRow("invalid utf-8 becomes a replacement character")
                << Chunks{"a\xff"
                          "b\n"}
                << QStringList{QStringLiteral("line:a\uFFFDb")};
        QTest::newRow("umlaut split between chunks")
                << Chunks{"\xc3", "\xa4\n"} << QStringList{QStringLiteral("line:\u00e4")};
        QTest::newRow("umlaut split inside a word")
                << Chunks{"Gr\xc3",
                          "\xb6\xc3\x9f"
                          "e\n"}
                << QStringList{QStringLiteral("line:Gr\u00f6\u00dfe")};
        // A line feed cannot continue the character that c3 begins, so c3 becomes one replacement
        // character and the line feed still ends the line.
        QTest::newRow("truncated character before a line feed in the next chunk")
                << Chunks{"a\xc3", "\nb\n"}
                << QStringList{QStringLiteral("line:a\uFFFD"), "line:b"};
        // The expectation decodes the same bytes in one piece with Qt, so the number of
        // replacement characters must be that of an uncut stream.
        QTest::newRow("truncated character before a letter in the next chunk")
                << Chunks{"x\xe2\x82", "kz\n"}
                << QStringList{QStringLiteral("line:x") + QString::fromUtf8("\xe2\x82kz")};
        QTest::newRow("lead byte before a stray continuation byte in the next chunk")
                << Chunks{"x\xe2", "\x80y\n"}
                << QStringList{QStringLiteral("line:x") + QString::fromUtf8("\xe2\x80y")};
        const QByteArray emoji("\xf0\x9f\x98\x80");
        // Four bytes can be cut in three places, and each cut must still give the one character.
        for (int cut = 1; cut < 4; ++cut)
            QTest::addRow("emoji split after byte %d", cut)
                    << Chunks{"x" + emoji.left(cut), emoji.mid(cut) + "y\n"}
                    << QStringList{QStringLiteral("line:x\U0001F600y")};
        QTest::newRow("emoji split over four chunks")
                << Chunks{"\xf0", "\x9f", "\x98", "\x80\n"}
                << QStringList{QStringLiteral("line:\U0001F600")};
        QTest::newRow("escape split between chunks")
                << Chunks{"\x1b[1;3", "2mOK\n"} << QStringList{"line:OK"};
        QTest::newRow("escape split after its escape character")
                << Chunks{"A\x1b", "[0mB\n"} << QStringList{"line:AB"};
        QTest::newRow("split two-character escape")
                << Chunks{"a\x1b", "Mb\n"} << QStringList{"line:ab"};
        QTest::newRow("unfinished escape ended by a line feed stays text")
                << Chunks{"a\x1b[12", "\n"} << QStringList{"line:a\x1b[12"};
        // The second escape is complete and goes; the first is broken off by it and stays. What is
        // left reads ESC[1b, which has the form of an escape itself, so the result of the removal
        // must not be scanned again.
        QTest::newRow("escape broken by another escape stays text")
                << Chunks{"a\x1b[1", "\x1b[0mb\n"} << QStringList{"line:a\x1b[1b"};
        QTest::newRow("tag split over many chunks")
                << Chunks{"[W", "DG] up", "time=1", "\r", "\n"}
                << QStringList{"tag:WDG=uptime=1", "line:[WDG] uptime=1"};
        QTest::newRow("line completed in the chunk after a long wait")
                << Chunks{"hel", "lo", " world\n"} << QStringList{"line:hello world"};
        // The length is given because a QByteArray made from a plain literal would end at the NUL.
        QTest::newRow("nul bytes stay in the line")
                << Chunks{QByteArray("a\0b\n", 4)}
                << QStringList{QStringLiteral("line:a") + QChar(0) + "b"};
    }

    void chunksGiveLinesTagsAndRequests()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, expected);
        ReceivePipeline pipeline;
        QCOMPARE(feedAll(pipeline, chunks), expected);
    }

    void clearScreenActsAtItsPlace_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("lines before the clear in the same read go out first")
                << Chunks{"shown-before-clear\n\x1b[2J after-clear\n"}
                << QStringList{"line:shown-before-clear", "clear", "line: after-clear"};
        QTest::newRow("clear and cursor home before a tag line")
                << Chunks{"\x1b[2J\x1b[H[temp] cpu=41.5  \r\nok\n"}
                << QStringList{"clear", "tag:TEMP=cpu=41.5", "line:[temp] cpu=41.5  ", "line:ok"};
        // After one clear has acted, further ones are swallowed until a line is handed on. All
        // three stand in one line, whose text closes up to abc.
        QTest::newRow("three clears in one line clear once")
                << Chunks{"\x1b[2Ja\x1b[2Jb\x1b[2Jc\n"} << QStringList{"clear", "line:abc"};
        // Taking the events between reads does not let the next clear act; a line event does, and
        // the empty lines give none.
        QTest::newRow("clears in separate reads without a line between clear once")
                << Chunks{"\x1b[2J", "\x1b[2J", "\x1b[2J\n\r\n", "x\n"}
                << QStringList{"clear", "line:x"};
        QTest::newRow("a line between two clears lets both act")
                << Chunks{"\x1b[2Ja\n\x1b[2J\x1b[2Jb\n\x1b[2J"}
                << QStringList{"clear", "line:a", "clear", "line:b", "clear"};
        QTest::newRow("clear alone") << Chunks{"\x1b[2J", "x\n"} << QStringList{"clear", "line:x"};
        QTest::newRow("escape bracket | 2 J")
                << Chunks{"\x1b[", "2Jx\n"} << QStringList{"clear", "line:x"};
        // The clear goes out once it is complete and the line at its line feed, so the ten letters
        // sent before the clear are reported after it, joined to what follows.
        QTest::newRow("text escape | bracket 2 J text")
                << Chunks{"abcdefghij\x1b", "[2Jklm\n"}
                << QStringList{"clear", "line:abcdefghijklm"};
        QTest::newRow("text escape bracket 2 | J text")
                << Chunks{"abc\x1b[2", "Jdef\n"} << QStringList{"clear", "line:abcdef"};
        QTest::newRow("a line ends, then a clear split over four reads")
                << Chunks{"done\n\x1b", "[", "2", "J"} << QStringList{"line:done", "clear"};
        QTest::newRow("held-back start of a clear that turns out to be colour")
                << Chunks{"a\x1b[", "2", "mb\n"} << QStringList{"line:ab"};
        QTest::newRow("held-back escape character that turns out to be text")
                << Chunks{"a\x1b", "!b\n"} << QStringList{"line:a\x1b!b"};
        // A clear is cut out of the bytes before they are decoded, so c3 and a4 become neighbours
        // and form one character.
        QTest::newRow("clear inside a utf-8 character joins its bytes")
                << Chunks{"\xc3\x1b[2J\xa4\n"}
                << QStringList{"clear", QStringLiteral("line:\u00e4")};
        // With the clear gone the bytes read a ESC[1mb, which holds a whole colour escape that is
        // removed in turn.
        QTest::newRow("clear inside a colour escape joins it")
                << Chunks{"a\x1b[1\x1b[2Jmb\n"} << QStringList{"clear", "line:ab"};
        // Cutting out the inner clear leaves another ESC[2J, which goes the way of other escapes,
        // so x is the whole text.
        QTest::newRow("a clear formed by removing another is a plain escape")
                << Chunks{"\x1b[\x1b[2J2Jx\n"} << QStringList{"clear", "line:x"};
        QTest::newRow("clear tag is a line and counts as one between clears")
                << Chunks{"\x1b[2J[TRACEWELLCLEAR]\n\x1b[2J"}
                << QStringList{"clear",
                               "tag:TRACEWELLCLEAR=",
                               "tclear",
                               "line:[TRACEWELLCLEAR]",
                               "clear"};
    }

    void clearScreenActsAtItsPlace()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, expected);
        ReceivePipeline pipeline;
        QCOMPARE(feedAll(pipeline, chunks), expected);
    }

    // Every way of cutting a stream in two or three gives the events of the stream in one
    // piece; the streams hold what waits across a cut: clears, escapes, characters, CRs.
    void everyCutGivesTheSameEvents_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("whole");
        QTest::newRow("clear between lines")
                << QByteArray("one\n\x1b[2J\x1b[2Jtwo\r\n\x1b[2J")
                << QStringList{"line:one", "clear", "line:two", "clear"};
        QTest::newRow("colour, utf-8 and a tag")
                << QByteArray("\x1b[1;32m[T] Gr\xc3\xb6\xc3\x9f"
                              "e \xf0\x9f\x98\x80\x1b[0m\r\nend\n")
                << QStringList{QStringLiteral("tag:T=Gr\u00f6\u00dfe \U0001F600"),
                               QStringLiteral("line:[T] Gr\u00f6\u00dfe \U0001F600"),
                               "line:end"};
        // The clear between c3 and a4 leaves one character, while e2 82 is cut short by the line
        // feed and gives two replacement characters. CR CR LF loses one CR and is a line holding
        // the other.
        QTest::newRow("broken escapes and bytes")
                << QByteArray("\x1b\x1b[\x1b[2\x1b!\xc3\x1b[2J\xa4\xe2\x82\n\r\r\n")
                << QStringList{"clear",
                               QStringLiteral("line:\x1b\x1b[\x1b[2\x1b!\u00e4\uFFFD\uFFFD"),
                               "line:\r"};
    }

    void everyCutGivesTheSameEvents()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, whole);
        {
            ReceivePipeline pipeline;
            QCOMPARE(feedAll(pipeline, {stream}), whole);
        }
        // Runs over all pairs with i <= j. Pieces may be empty, which covers cuts in two and the
        // uncut stream as well. A stream of n bytes gives (n + 1)(n + 2) / 2 cases, 253 for the 21
        // bytes of the first row.
        for (qsizetype i = 0; i <= stream.size(); ++i) {
            for (qsizetype j = i; j <= stream.size(); ++j) {
                ReceivePipeline pipeline;
                const QStringList got
                        = feedAll(pipeline, {stream.left(i), stream.mid(i, j - i), stream.mid(j)});
                QVERIFY2(got == whole,
                         qPrintable(QStringLiteral("cut at %1 and %2: %3")
                                            .arg(i)
                                            .arg(j)
                                            .arg(got.join(u'|'))));
            }
        }
    }

    void finishHandsOnWhatWaits_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text without a line feed")
                << Chunks{"boot\n", "...partial-no-lf"}
                << QStringList{"line:boot", "line:...partial-no-lf"};
        QTest::newRow("a tag line without a line feed")
                << Chunks{"[PANIC] pc=0x0800"}
                << QStringList{"tag:PANIC=pc=0x0800", "line:[PANIC] pc=0x0800"};
        QTest::newRow("a trailing cr is dropped as before a line feed")
                << Chunks{"reset\r"} << QStringList{"line:reset"};
        QTest::newRow("half a character")
                << Chunks{"a\xc3"} << QStringList{QStringLiteral("line:a\uFFFD")};
        QTest::newRow("half an escape is text")
                << Chunks{"a\x1b[12"} << QStringList{"line:a\x1b[12"};
        QTest::newRow("the start of a clear is text")
                << Chunks{"ab\x1b[2"} << QStringList{"line:ab\x1b[2"};
        // The clear is handed on during feed and the text at finish, hence this order.
        QTest::newRow("a complete clear at the end")
                << Chunks{"ab\x1b[2J"} << QStringList{"clear", "line:ab"};
        QTest::newRow("nothing waits") << Chunks{"done\n"} << QStringList{"line:done"};
        // The CR is dropped as at a line end, and the empty rest gives no line.
        QTest::newRow("only a cr waits") << Chunks{"done\n\r"} << QStringList{"line:done"};
    }

    void finishHandsOnWhatWaits()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, expected);
        ReceivePipeline pipeline;
        QStringList got = feedAll(pipeline, chunks);
        pipeline.finish();
        got += describe(pipeline.takeEvents());
        QCOMPARE(got, expected);
        // finish leaves nothing behind: a second call adds no event, and bytes fed afterwards
        // begin a new line.
        pipeline.finish();
        QCOMPARE(describe(pipeline.takeEvents()), QStringList());
        pipeline.feed("next\n");
        QCOMPARE(describe(pipeline.takeEvents()), QStringList{"line:next"});
    }

    void resetForgetsWhatWaits_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unfinished line")
                << QByteArray("partial") << QByteArray("x\n") << QStringList{"line:x"};
        // With c3 forgotten, a4 has no lead byte and becomes a replacement character; had it been
        // kept, the two would have made one letter.
        QTest::newRow("half a character") << QByteArray("\xc3") << QByteArray("\xa4z\n")
                                          << QStringList{QStringLiteral("line:\uFFFDz")};
        QTest::newRow("half an escape")
                << QByteArray("\x1b[1") << QByteArray("mB\n") << QStringList{"line:mB"};
        QTest::newRow("start of a clear")
                << QByteArray("\x1b[2") << QByteArray("JB\n") << QStringList{"line:JB"};
        // No line comes between the clears, so without the reset the second would be swallowed;
        // reset also forgets that one has acted.
        QTest::newRow("a clear already handed on still lets the next one act")
                << QByteArray("\x1b[2J") << QByteArray("\x1b[2J") << QStringList{"clear"};
    }

    void resetForgetsWhatWaits()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, expected);
        ReceivePipeline pipeline;
        pipeline.feed(before);
        // Events from before are thrown away, so the comparison covers just what follows the
        // reset.
        pipeline.takeEvents();
        pipeline.reset();
        pipeline.feed(after);
        QCOMPARE(describe(pipeline.takeEvents()), expected);
    }

    void longTextIsHandedOnInPieces_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QList<int>>("lengths");
        constexpr int bound = ReceivePipeline::maxLineLength;
        // The lengths in the rows are chosen around this bound, so a change of it fails here first
        // and not in rows that no longer fit.
        QCOMPARE(bound, 65536);
        QTest::newRow("exactly the bound is one line")
                << Chunks{QByteArray(bound, 'x') + "\n"} << QList<int>{bound};
        QTest::newRow("one more is a piece and a line of one")
                << Chunks{QByteArray(bound + 1, 'x') + "\n"} << QList<int>{bound, 1};
        // The CR does not count against the bound; if it did, a second piece would follow.
        QTest::newRow("the bound and cr lf is one line")
                << Chunks{QByteArray(bound, 'x') + "\r\n"} << QList<int>{bound};
        QTest::newRow("escapes do not count")
                << Chunks{QByteArray(bound, 'x') + "\x1b[1;31m\x1b[0m\n"} << QList<int>{bound};
        Chunks tenThousands;
        for (int i = 0; i < 20; ++i)
            tenThousands << QByteArray(10000, 'x');
        tenThousands << "\n";
        // 3 * 65536 = 196608, which leaves 3392 characters for the last line.
        QTest::newRow("200,000 in reads of 10,000")
                << tenThousands << QList<int>{bound, bound, bound, 200000 - 3 * bound};
        // 65536 and 4464 make up the 70,000, and the line after it has 14 characters: the count
        // starts anew with each line.
        QTest::newRow("70,000 and a line after it in one read")
                << Chunks{QByteArray(70000, 'y') + "\nthe line after\n"}
                << QList<int>{bound, 70000 - bound, 14};
    }

    void longTextIsHandedOnInPieces()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QList<int>, lengths);
        ReceivePipeline pipeline;
        QList<int> got;
        for (const QByteArray &chunk : chunks) {
            pipeline.feed(chunk);
            for (const QString &line : linesOf(pipeline.takeEvents()))
                got << int(line.size());
        }
        QCOMPARE(got, lengths);
    }

    void longTextComesOutBeforeItsLineFeed()
    {
        ReceivePipeline pipeline;
        for (int i = 0; i < 20; ++i)
            pipeline.feed(QByteArray(10000, 'z'));
        // 200,000 characters and no line feed: three full pieces come out, while the remaining
        // 3392 characters wait.
        const QStringList lines = linesOf(pipeline.takeEvents());
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QCOMPARE(line, QString(ReceivePipeline::maxLineLength, u'z'));
    }

    void longLineOfMultiByteCharactersKeepsThemWhole_data()
    {
        QTest::addColumn<int>("readSize");
        // 4093 divided by 4 leaves 1, so from read to read the cut moves through the four bytes of
        // a character; 0 stands for the whole text at once.
        QTest::newRow("reads of 4093 bytes") << 4093;
        QTest::newRow("one read") << 0;
    }

    void longLineOfMultiByteCharactersKeepsThemWhole()
    {
        QFETCH(int, readSize);
        // Each character takes two UTF-16 units, and the leading "a" shifts them so that the bound
        // of 65536 falls inside a pair. The first piece therefore stops at 1 + 2 * 32767 = 65535
        // units, the second holds 32768 characters in 65536 units, and 4465 characters are left
        // for the third.
        QByteArray text = "a";
        for (int i = 0; i < 70000; ++i)
            text += "\xf0\x9f\x98\x80";
        text += '\n';
        ReceivePipeline pipeline;
        const qsizetype step = readSize ? readSize : text.size();
        for (qsizetype off = 0; off < text.size(); off += step)
            pipeline.feed(text.mid(off, step));
        const QStringList lines = linesOf(pipeline.takeEvents());
        QCOMPARE(lines.size(), 3);
        QString joined;
        for (const QString &l : lines) {
            QVERIFY(l.size() <= ReceivePipeline::maxLineLength);
            QVERIFY(!l.front().isLowSurrogate() && !l.back().isHighSurrogate());
            joined += l;
        }
        QCOMPARE(lines.first().size(), ReceivePipeline::maxLineLength - 1);
        QCOMPARE(joined, QString::fromUtf8(text.chopped(1)));
    }

    void escapeSequenceLengthIsBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the bound is an escape") << int(ReceivePipeline::maxEscapeLength) << true;
        QTest::newRow("beyond the bound is text")
                << int(ReceivePipeline::maxEscapeLength) + 1 << false;
    }

    void escapeSequenceLengthIsBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, removed);
        // Two characters open the sequence and one closes it, hence length - 3 zeros.
        const QByteArray sequence = "\x1b[" + QByteArray(length - 3, '0') + "m";
        QCOMPARE(sequence.size(), length);
        const QString expected = removed ? QStringLiteral("ab")
                                         : QStringLiteral("a") + QString::fromLatin1(sequence)
                                                   + QStringLiteral("b");
        // Cuts before the sequence, after its first zero and before its final m, as the length
        // must be counted across chunks and not within one.
        for (const qsizetype cut : {qsizetype(0), qsizetype(3), qsizetype(length - 1)}) {
            ReceivePipeline pipeline;
            pipeline.feed("a" + sequence.left(cut));
            pipeline.feed(sequence.mid(cut) + "b\n");
            QCOMPARE(linesOf(pipeline.takeEvents()), QStringList{expected});
        }
    }

    // The pipeline's own escape scanner removes what the documented pattern matches.
    void escapeRemovalMatchesTheDocumentedPattern()
    {
        // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
        QRandomGenerator rng(42);
        // Escape characters and brackets are repeated to make sequences frequent. There is no CR
        // or line feed, so a round gives at most one line, and everything is ASCII, so decoding as
        // Latin-1 for the expectation agrees with UTF-8.
        static const char alphabet[] = "\x1b\x1b\x1b[[[;;0129?:<@AMZ\\]^_`az{~ !/\x7f"
                                       "abc";
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            // Gives 1 to 39 characters, as the upper limit of bounded is left out. sizeof counts
            // the closing NUL of the literal, which the - 1 excludes.
            for (int i = rng.bounded(1, 40); i > 0; --i)
                text += alphabet[rng.bounded(int(sizeof alphabet) - 1)];
            const QString expected = QString::fromLatin1(text).remove(documentedEscapePattern());
            ReceivePipeline pipeline;
            pipeline.feed(text + "\n");
            const QStringList lines = linesOf(pipeline.takeEvents());
            // If the pattern removes everything, no line is due, not an empty one. The bytes are
            // printed in hex because escape characters would not show.
            QVERIFY2(lines == (expected.isEmpty() ? QStringList() : QStringList{expected}),
                     qPrintable(QString::fromLatin1(text.toHex(' '))));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ReceivePipeline)
#include "tst_receivepipeline.moc"
