#include "linkprobe.h"
#include "serialworker.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

namespace {

struct Stream
{
    QByteArray bytes;
    QStringList embeddedLines; // printable ASCII lines framed by line feeds, in order
};

QByteArray printable(QRandomGenerator &rng, int length)
{
    QByteArray out(length, ' ');
    for (char &c : out)
        c = char(0x20 + rng.bounded(0x5f));
    return out;
}

QByteArray randomBytes(QRandomGenerator &rng, int length, bool withEscape)
{
    QByteArray out(length, '\0');
    for (char &c : out) {
        do
            c = char(rng.bounded(256));
        while (!withEscape && c == '\x1b');
    }
    return out;
}

QByteArray invalidUtf8(QRandomGenerator &rng)
{
    static const QList<QByteArray> pieces{"\x80",
                                          "\xbf\xbf",
                                          "\xc3",
                                          "\xe2\x82",
                                          "\xf0\x9f\x98",
                                          "\xc0\x80",
                                          "\xed\xa0\x80",
                                          "\xf5\x80\x80\x80",
                                          "\xfe\xff",
                                          "\xc3\xa4",
                                          "\xf0\x9f\x98\x80",
                                          QByteArray("\0\0\0", 3)};
    QByteArray out;
    for (int i = rng.bounded(1, 20); i > 0; --i)
        out += pieces.at(rng.bounded(int(pieces.size())));
    return out;
}

QByteArray escapeFlood(QRandomGenerator &rng)
{
    QByteArray out;
    for (int i = rng.bounded(1, 60); i > 0; --i) {
        switch (rng.bounded(6)) {
        case 0:
            out += "\x1b[2J";
            break;
        case 1:
            out += "\x1b[" + QByteArray::number(rng.bounded(100)) + ";"
                   + QByteArray::number(rng.bounded(100)) + "m";
            break;
        case 2:
            out += "\x1b[";
            break;
        case 3:
            out += '\x1b';
            break;
        case 4:
            out += "\x1b" + QByteArray(1, char('@' + rng.bounded(32)));
            break;
        default:
            out += "\x1b[?25" + QByteArray(1, char(0x20 + rng.bounded(0x60)));
            break;
        }
    }
    return out;
}

// Arbitrary bytes with printable ASCII lines embedded between line feeds. With longLines, runs
// of text far beyond the line bound are mixed in.
Stream makeStream(quint32 seed, int size, bool withEscape, bool longLines)
{
    QRandomGenerator rng(seed);
    Stream s;
    while (s.bytes.size() < size) {
        switch (rng.bounded(withEscape ? 7 : 5)) {
        case 0:
        case 1: {
            const QByteArray line = printable(rng, rng.bounded(1, 200));
            s.bytes += "\n" + line + (rng.bounded(2) ? "\r\n" : "\n");
            s.embeddedLines << QString::fromLatin1(line);
            break;
        }
        case 2:
            s.bytes += randomBytes(rng, rng.bounded(1, 500), withEscape);
            break;
        case 3:
            s.bytes += invalidUtf8(rng);
            break;
        case 4:
            if (longLines && rng.bounded(8) == 0)
                s.bytes += printable(rng, rng.bounded(70000, 150000));
            else
                s.bytes += QByteArray(rng.bounded(1, 40), rng.bounded(2) ? '\0' : '\r');
            break;
        default:
            s.bytes += escapeFlood(rng);
            break;
        }
    }
    return s;
}

// What a receiver of the whole stream at once sees, for streams without escape characters
// and without lines beyond the bound.
QStringList modelLines(const QByteArray &bytes)
{
    QStringList out;
    const QStringList parts = QString::fromUtf8(bytes).split(u'\n');
    for (int i = 0; i < parts.size() - 1; ++i) {
        QString line = parts.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

} // namespace

// Random streams in random chunkings through a loopback TCP link: nothing crashes or hangs,
// every embedded line arrives, and for escape-free streams the lines are exactly those of the
// whole stream decoded at once.
class tst_PipelineFuzz : public QObject
{
    Q_OBJECT

    // Sends the stream in random pieces, sometimes letting the worker's flush run in between,
    // then a sentinel line; returns the lines received before the sentinel.
    static bool feed(const QByteArray &bytes, quint32 seed, QStringList *lines)
    {
        TcpPeer peer;
        SerialWorker w;
        LinkRecorder rec(&w);
        FlushWatch watch(&w);
        w.openNetwork(QStringLiteral("127.0.0.1"), peer.port());
        if (!peer.accept() || !pollUntil([&] { return rec.count(QStringLiteral("opened")) == 1; }))
            return false;

        QRandomGenerator rng(seed ^ 0x5eedu);
        int waits = 0;
        for (qsizetype off = 0; off < bytes.size();) {
            const int n = rng.bounded(1, rng.bounded(2) ? 16 : 8192);
            if (!peer.send(bytes.mid(off, n)))
                return false;
            off += n;
            if (waits < 15 && rng.bounded(40) == 0) {
                ++waits;
                const int fired = watch.fired();
                pollUntil([&] { return watch.fired() > fired || !watch.anyActive(); }, 2000);
            }
        }
        const QString sentinel = QStringLiteral("end of stream %1").arg(seed);
        if (!peer.send("\n" + sentinel.toLatin1() + "\n"))
            return false;
        if (!pollUntil([&] { return !rec.lineList.isEmpty() && rec.lineList.last() == sentinel; },
                       testWaitMs))
            return false;
        *lines = rec.lineList.mid(0, rec.lineList.size() - 1);
        return true;
    }

private slots:
    void embeddedLinesArrive_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void embeddedLinesArrive()
    {
        QFETCH(quint32, seed);
        const Stream s = makeStream(seed, 400000, true, true);
        QStringList lines;
        QElapsedTimer t;
        t.start();
        QVERIFY2(feed(s.bytes, seed, &lines), "the stream did not get through");
        QVERIFY(t.elapsed() < 30000);

        qsizetype next = 0;
        for (const QString &line : std::as_const(lines)) {
            QVERIFY(!line.isEmpty());
            if (next < s.embeddedLines.size() && line == s.embeddedLines.at(next))
                ++next;
        }
        QVERIFY2(next == s.embeddedLines.size(),
                 qPrintable(QStringLiteral("embedded line %1 of %2 missing: \"%3\"")
                                    .arg(next)
                                    .arg(s.embeddedLines.size())
                                    .arg(next < s.embeddedLines.size() ? s.embeddedLines.at(next)
                                                                       : QString())));
    }

    void escapeFreeStreamsMatchTheWholeStreamDecodedAtOnce_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void escapeFreeStreamsMatchTheWholeStreamDecodedAtOnce()
    {
        QFETCH(quint32, seed);
        const Stream s = makeStream(seed, 200000, false, false);
        QVERIFY(!s.bytes.contains('\x1b'));
        QStringList lines;
        QVERIFY2(feed(s.bytes, seed, &lines), "the stream did not get through");
        const QStringList expected = modelLines(s.bytes + "\n");
        QString difference;
        for (qsizetype i = 0; i < qMax(lines.size(), expected.size()) && difference.isEmpty();
             ++i) {
            const QByteArray got = i < lines.size() ? lines.at(i).toUtf8() : QByteArray();
            const QByteArray want = i < expected.size() ? expected.at(i).toUtf8() : QByteArray();
            if (got == want)
                continue;
            qsizetype at = 0;
            while (at < got.size() && at < want.size() && got.at(at) == want.at(at))
                ++at;
            const qsizetype from = qMax(qsizetype(0), at - 12);
            difference
                    = QStringLiteral("line %1 of %2 (expected %3) differs at byte %4: got ... %5, "
                                     "expected ... %6")
                              .arg(i)
                              .arg(lines.size())
                              .arg(expected.size())
                              .arg(at)
                              .arg(QString::fromLatin1(got.mid(from, 30).toHex(' ')),
                                   QString::fromLatin1(want.mid(from, 30).toHex(' ')));
        }
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_GUILESS_MAIN(tst_PipelineFuzz)
#include "tst_pipelinefuzz.moc"
