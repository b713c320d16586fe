#include "linkprobe.h"
#include "serialworker.h"
#include "testwait.h"

#include <QTest>

using Chunks = QList<QByteArray>;

// Bytes from a loopback TCP peer into a worker running on the test thread. Every chunk is
// handed over only after the worker has processed the previous one completely (its held-back
// bytes flushed), so each chunk boundary is exactly where the table puts it.
class tst_ReceivePipeline : public QObject
{
    Q_OBJECT

    std::unique_ptr<TcpPeer> peer;
    std::unique_ptr<SerialWorker> worker;
    std::unique_ptr<LinkRecorder> rec;
    std::unique_ptr<FlushWatch> watch;

    bool connectWorker()
    {
        peer = std::make_unique<TcpPeer>();
        worker = std::make_unique<SerialWorker>();
        rec = std::make_unique<LinkRecorder>(worker.get());
        watch = std::make_unique<FlushWatch>(worker.get());
        if (!peer->isListening())
            return false;
        worker->openNetwork(QStringLiteral("127.0.0.1"), peer->port());
        if (!peer->accept())
            return false;
        if (!pollUntil([this] { return rec->count(QStringLiteral("opened")) == 1; }))
            return false;
        rec->clear();
        return true;
    }

    // Sends one chunk and waits until the worker has read and flushed all of it.
    bool sendAndDrain(const QByteArray &chunk)
    {
        const int fired = watch->fired();
        const int clears = rec->count(QStringLiteral("clear"));
        if (!peer->send(chunk))
            return false;
        return pollUntil([&] {
            return watch->fired() > fired
                   || (rec->count(QStringLiteral("clear")) > clears && !watch->anyActive());
        });
    }

    // Sends one chunk and returns as soon as the worker has read it, before the flush.
    bool sendAndSeeRead(const QByteArray &chunk)
    {
        const int clears = rec->count(QStringLiteral("clear"));
        if (!peer->send(chunk))
            return false;
        return pollUntil(
                [&] { return watch->anyActive() || rec->count(QStringLiteral("clear")) > clears; });
    }

private slots:
    void init() { QVERIFY(connectWorker()); }
    void cleanup()
    {
        rec.reset();
        watch.reset();
        worker.reset();
        peer.reset();
    }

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
        QTest::newRow("empty lines give nothing")
                << Chunks{"\n\r\n\n", "x\n\n"} << QStringList{"line:x"};
        QTest::newRow("escape-only line gives nothing")
                << Chunks{"\x1b[0m\r\n\x1b[H\n", "x\n"} << QStringList{"line:x"};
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
        QTest::newRow("clear and cursor home before a tag line")
                << Chunks{"\x1b[2J\x1b[H[temp] cpu=41.5  \r\nok\n"}
                << QStringList{"clear", "tag:TEMP=cpu=41.5", "line:[temp] cpu=41.5  ", "line:ok"};
        QTest::newRow("clear comes before the lines of its read")
                << Chunks{"before\n\x1b[2Jafter\n"}
                << QStringList{"clear", "line:before", "line:after"};
        QTest::newRow("three clears in one read clear once")
                << Chunks{"\x1b[2Ja\x1b[2Jb\x1b[2Jc\n"} << QStringList{"clear", "line:abc"};
        QTest::newRow("clear alone") << Chunks{"\x1b[2J", "x\n"} << QStringList{"clear", "line:x"};
        QTest::newRow("incomplete clear flushed as text is no clear")
                << Chunks{"\x1b[", "2Jx\n"} << QStringList{"line:x"};
        QTest::newRow("short line handed on by the flush")
                << Chunks{"ok\n"} << QStringList{"line:ok"};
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

        QTest::newRow("truncated character before a line feed in the next chunk")
                << Chunks{"a\xc3", "\nb\n"}
                << QStringList{QStringLiteral("line:a\uFFFD"), "line:b"};
        QTest::newRow("truncated character before a letter in the next chunk")
                << Chunks{"x\xe2\x82", "kz\n"}
                << QStringList{QStringLiteral("line:x") + QString::fromUtf8("\xe2\x82kz")};
        QTest::newRow("lead byte before a stray continuation byte in the next chunk")
                << Chunks{"x\xe2", "\x80y\n"}
                << QStringList{QStringLiteral("line:x") + QString::fromUtf8("\xe2\x80y")};
        const QByteArray emoji("\xf0\x9f\x98\x80");
        const QString emojiText = QStringLiteral("line:x\U0001F600y");
        for (int cut = 1; cut < 4; ++cut)
            QTest::addRow("emoji split after byte %d", cut)
                    << Chunks{"x" + emoji.left(cut), emoji.mid(cut) + "y\n"}
                    << QStringList{emojiText};
        for (int cut = 1; cut < 4; ++cut) {
            // One read whose hold-back cut (8 bytes before its end) falls inside the emoji.
            const QByteArray suffix = QByteArray("yzzzzzz").left(3 + cut) + "\n";
            QTest::addRow("emoji cut by the hold-back after byte %d", cut)
                    << Chunks{"ab" + emoji + suffix}
                    << QStringList{QStringLiteral("line:ab\U0001F600")
                                   + QString::fromLatin1(suffix.chopped(1))};
        }
        QTest::newRow("escape split between chunks")
                << Chunks{"\x1b[1;3", "2mOK\n"} << QStringList{"line:OK"};
        QTest::newRow("escape split after its escape character")
                << Chunks{"A\x1b", "[0mB\n"} << QStringList{"line:AB"};
        QTest::newRow("escape cut by the hold-back")
                << Chunks{"xy\x1b[1;32mOK\n"} << QStringList{"line:xyOK"};
        QTest::newRow("split two-character escape")
                << Chunks{"a\x1b", "Mb\n"} << QStringList{"line:ab"};
        QTest::newRow("unfinished escape ended by a line feed stays text")
                << Chunks{"a\x1b[12", "\n"} << QStringList{"line:a\x1b[12"};
        QTest::newRow("tag split over many chunks")
                << Chunks{"[W", "DG] up", "time=1", "\r", "\n"}
                << QStringList{"tag:WDG=uptime=1", "line:[WDG] uptime=1"};
    }

    void chunksGiveLinesTagsAndRequests()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, expected);
        for (const QByteArray &chunk : chunks)
            QVERIFY(sendAndDrain(chunk));
        QTRY_COMPARE_WITH_TIMEOUT(rec->events, expected, testWaitMs);
        QTest::qWait(100);
        QCOMPARE(rec->events, expected);
    }

    void clearSplitBetweenReadsIsFound_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("escape bracket | 2 J")
                << Chunks{"\x1b[", "2Jx\n"} << QStringList{"clear", "line:x"};
        QTest::newRow("text escape | bracket 2 J text")
                << Chunks{"abcdefghij\x1b", "[2Jklm\n"}
                << QStringList{"clear", "line:abcdefghijklm"};
        QTest::newRow("text escape bracket 2 | J text")
                << Chunks{"abc\x1b[2", "Jdef\n"} << QStringList{"clear", "line:abcdef"};
    }

    void clearSplitBetweenReadsIsFound()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, expected);
        for (int i = 0; i < chunks.size() - 1; ++i)
            QVERIFY(sendAndSeeRead(chunks.at(i)));
        QVERIFY(sendAndDrain(chunks.last()));
        QTRY_COMPARE_WITH_TIMEOUT(rec->events, expected, testWaitMs);
    }

    void clearAloneStopsTheFlush()
    {
        QVERIFY(peer->send("\x1b[2J"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->events, QStringList{"clear"}, testWaitMs);
        QVERIFY(!watch->anyActive());
    }

    void unfinishedLineWaitsForItsLineFeed()
    {
        QVERIFY(sendAndDrain("hello"));
        QTest::qWait(150);
        QCOMPARE(rec->events, QStringList());
        QVERIFY(sendAndDrain(" world\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->events, QStringList{"line:hello world"}, testWaitMs);
    }

    void heldBackBytesWaitForTheFlush()
    {
        QSignalSpy lines(worker.get(), &SerialWorker::newLine);
        QElapsedTimer sent;
        sent.start();
        QVERIFY(peer->send("ok\n"));
        QTRY_COMPARE_WITH_TIMEOUT(lines.count(), 1, testWaitMs);
        QVERIFY2(sent.elapsed() >= 45, qPrintable(QString::number(sent.elapsed())));
        QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("ok"));
    }

    void longLineIsHandedOnInPieces()
    {
        QCOMPARE(SerialWorker::maxLineLength, qsizetype(65536));
        const QByteArray text(200000, 'x');
        for (qsizetype off = 0; off < text.size(); off += 10000)
            QVERIFY(peer->send(text.mid(off, 10000)));
        QTRY_COMPARE_WITH_TIMEOUT(rec->lineList.size(), 3, testWaitMs);
        for (const QString &l : rec->lineList)
            QCOMPARE(l, QString(65536, u'x'));
        QVERIFY(peer->send("\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->lineList.size(), 4, testWaitMs);
        QCOMPARE(rec->lineList.last(), QString(200000 - 3 * 65536, u'x'));
    }

    void longLineInOneReadIsHandedOnInPieces()
    {
        // Written to the kernel before the worker gets to read, so that one read holds it all.
        const QByteArray text = QByteArray(70000, 'y') + "\nthe line after the long one\n";
        QTcpSocket *s = peer->current();
        QCOMPARE(s->write(text), text.size());
        QDeadlineTimer deadline(2000);
        while (s->bytesToWrite() > 0 && !deadline.hasExpired()) {
            s->flush();
            QTest::qSleep(1);
        }
        QTest::qSleep(20);
        QTRY_VERIFY_WITH_TIMEOUT(!rec->lineList.isEmpty()
                                         && rec->lineList.last() == "the line after the long one",
                                 testWaitMs);
        QString joined;
        for (int i = 0; i < rec->lineList.size() - 1; ++i) {
            QVERIFY2(rec->lineList.at(i).size() <= SerialWorker::maxLineLength,
                     qPrintable(QStringLiteral("line %1 has %2 characters")
                                        .arg(i)
                                        .arg(rec->lineList.at(i).size())));
            joined += rec->lineList.at(i);
        }
        QCOMPARE(joined, QString(70000, u'y'));
    }

    void longLineOfMultiByteCharactersKeepsThemWhole()
    {
        QByteArray text;
        for (int i = 0; i < 70000; ++i)
            text += "\xf0\x9f\x98\x80";
        for (qsizetype off = 0; off < text.size(); off += 4093)
            QVERIFY(peer->send(text.mid(off, 4093)));
        QVERIFY(peer->send("\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rec->lineList.size() >= 3, testWaitMs);
        QTest::qWait(100);
        QString joined;
        for (const QString &l : rec->lineList) {
            QVERIFY(l.size() <= SerialWorker::maxLineLength);
            QVERIFY(!l.isEmpty() && !l.front().isLowSurrogate() && !l.back().isHighSurrogate());
            joined += l;
        }
        QCOMPARE(joined, QString::fromUtf8(text));
    }

    void receiveStateIsDroppedWhenALinkOpens_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unfinished line") << QByteArray("partial") << QByteArray("x\n") << "x";
        QTest::newRow("held-back bytes") << QByteArray("tail") << QByteArray("y\n") << "y";
        QTest::newRow("half a character")
                << QByteArray("\xc3") << QByteArray("\xa4z\n") << QStringLiteral("\uFFFDz");
        QTest::newRow("half an escape") << QByteArray("\x1b[1") << QByteArray("mB\n") << "mB";
    }

    void receiveStateIsDroppedWhenALinkOpens()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, expected);
        if (QByteArrayView(QTest::currentDataTag()) == "held-back bytes")
            QVERIFY(sendAndSeeRead(before));
        else
            QVERIFY(sendAndDrain(before));
        worker->openNetwork(QStringLiteral("127.0.0.1"), peer->port());
        QVERIFY(peer->accept());
        QTRY_COMPARE_WITH_TIMEOUT(rec->count(QStringLiteral("opened")), 1, testWaitMs);
        QVERIFY(sendAndDrain(after));
        QTRY_COMPARE_WITH_TIMEOUT(rec->lineList, QStringList{expected}, testWaitMs);
        QTest::qWait(100);
        QCOMPARE(rec->lineList, QStringList{expected});
    }
};

QTEST_GUILESS_MAIN(tst_ReceivePipeline)
#include "tst_receivepipeline.moc"
