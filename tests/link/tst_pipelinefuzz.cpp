/*
 * Builds byte streams from a seed, sends them through ReceivePipeline and checks what comes out.
 * makeStream mixes the output of the small generators and notes the lines it embeds; feedInPieces
 * and feedWhole turn the bytes into events. The tests hold these against three references: the
 * noted lines, the plain model in modelLines, and the events of the uncut stream. Each run has its
 * own pipeline and generator, so a failing seed can be run again by itself.
 */
#include "pipelineprobe.h"
#include "receivepipeline.h"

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
    // bounded() excludes its limit, so the characters run from 0x20 to 0x7e: no line feed,
    // carriage return or escape can break an embedded line.
    for (char &c : out)
        c = char(0x20 + rng.bounded(0x5f));
    return out;
}

QByteArray randomBytes(QRandomGenerator &rng, int length, bool withEscape)
{
    QByteArray out(length, '\0');
    // An unwanted escape is drawn again rather than skipped, so the length stays exact. Line feeds
    // are let through.
    for (char &c : out) {
        do
            c = char(rng.bounded(256));
        while (!withEscape && c == '\x1b');
    }
    return out;
}

QByteArray invalidUtf8(QRandomGenerator &rng)
{
    // Escape-free streams use these pieces too, so none may contain 0x1b. The null bytes need
    // their explicit length, as a plain literal would end at the first one.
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
            // Draws from '@' to '_', so 27 gives '[' and leaves a sequence open, as the case of
            // the bare introducer does.
            out += "\x1b" + QByteArray(1, char('@' + rng.bounded(32)));
            break;
        default:
            // The last byte may end the sequence, as a letter does, or be a digit that leaves it
            // open for whatever follows.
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
    // The size is a least size: the last piece may run past it.
    while (s.bytes.size() < size) {
        // Without escapes only cases 0 to 4 can be drawn; with them, 5 and 6 both fall to the
        // default, two draws in seven.
        switch (rng.bounded(withEscape ? 7 : 5)) {
        case 0:
        case 1: {
            const QByteArray line = printable(rng, rng.bounded(1, 200));
            // The leading line feed parts the line from text or an open escape sequence before it.
            // Either ending must give the same line, so only the bare text is noted as expected.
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
        // The part after the last line feed is left out as unfinished: "a\r\n\nb\n" splits into
        // "a\r", "", "b" and "", and gives a and b.
        QString line = parts.at(i);
        // Only one carriage return belongs to the line ending: "x\r\r" keeps one, and a lone "\r"
        // becomes empty and is dropped.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// Feeds the stream in random pieces (runs of tiny ones and of large ones), then ends it.
QList<ReceivePipeline::Event> feedInPieces(const QByteArray &bytes, quint32 seed)
{
    // embeddedLinesArrive passes the seed that also built the stream; the xor keeps the cuts from
    // following the same random sequence.
    QRandomGenerator rng(seed ^ 0x5eedu);
    ReceivePipeline pipeline;
    QList<ReceivePipeline::Event> events;
    for (qsizetype off = 0; off < bytes.size();) {
        // Each piece is 1 to 15 or 1 to 8191 bytes long, at even odds. The last is clipped to the
        // bytes left, as sliced() must stay in range.
        const qsizetype n = rng.bounded(1, rng.bounded(2) ? 16 : 8192);
        pipeline.feed(QByteArrayView(bytes).sliced(off, qMin(n, bytes.size() - off)));
        events += pipeline.takeEvents();
        off += n;
    }
    // Must come before the last takeEvents(), so that events released by the end of the stream are
    // collected too.
    pipeline.finish();
    return events + pipeline.takeEvents();
}

QList<ReceivePipeline::Event> feedWhole(const QByteArray &bytes)
{
    ReceivePipeline pipeline;
    pipeline.feed(bytes);
    pipeline.finish();
    return pipeline.takeEvents();
}

// Where two event lists part, for the failure message.
QString firstDifference(const QList<ReceivePipeline::Event> &got,
                        const QList<ReceivePipeline::Event> &want)
{
    // Shortened for reading only; the comparison below uses the full fields.
    const auto text = [](const ReceivePipeline::Event &e) {
        return e.kind == ReceivePipeline::Event::ClearScreen
                       ? QStringLiteral("clear")
                       : QStringLiteral("%1 [%2=%3] %4")
                                 .arg(e.line.left(40).toHtmlEscaped(), e.tag, e.value.left(20))
                                 .arg(int(e.request));
    };
    // Runs to the longer list, so a surplus or missing event at the end counts as a difference.
    for (qsizetype i = 0; i < qMax(got.size(), want.size()); ++i) {
        const QString a = i < got.size() ? text(got.at(i)) : QStringLiteral("(none)");
        const QString b = i < want.size() ? text(want.at(i)) : QStringLiteral("(none)");
        const bool same = i < got.size() && i < want.size() && got.at(i).kind == want.at(i).kind
                          && got.at(i).line == want.at(i).line && got.at(i).tag == want.at(i).tag
                          && got.at(i).value == want.at(i).value
                          && got.at(i).request == want.at(i).request;
        if (!same)
            return QStringLiteral("event %1 of %2 (expected %3): got %4, expected %5")
                    .arg(i)
                    .arg(got.size())
                    .arg(want.size())
                    .arg(a, b);
    }
    return {};
}

} // namespace

// Random streams in random pieces, fed straight into the pipeline: every embedded line comes
// out, escape-free streams give exactly the lines of the whole stream decoded at once, and any
// stream gives the same events however it is cut.
class tst_PipelineFuzz : public QObject
{
    Q_OBJECT

    static void addSeeds()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }

private slots:
    void embeddedLinesArrive_data() { addSeeds(); }
    void embeddedLinesArrive()
    {
        QFETCH(quint32, seed);
        const Stream s = makeStream(seed, 400000, true, true);
        const QStringList lines = linesOf(feedInPieces(s.bytes, seed));
        // Random bytes form lines of their own, so the embedded ones need only appear in order
        // among the others. If one is missing, next stops at its index.
        qsizetype next = 0;
        for (const QString &line : lines) {
            QVERIFY(!line.isEmpty());
            QVERIFY(line.size() <= ReceivePipeline::maxLineLength);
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

    void escapeFreeStreamsMatchTheWholeStreamDecodedAtOnce_data() { addSeeds(); }
    void escapeFreeStreamsMatchTheWholeStreamDecodedAtOnce()
    {
        QFETCH(quint32, seed);
        const Stream s = makeStream(seed + 100, 200000, false, false);
        QVERIFY(!s.bytes.contains('\x1b'));
        const QStringList lines = linesOf(feedInPieces(s.bytes, seed));
        // The added line feed stands for finish(), which ends an open last line; after a complete
        // one it only adds an empty line, which the model drops.
        const QStringList expected = modelLines(s.bytes + "\n");
        // Checked first, so that the loop can index both lists.
        QCOMPARE(lines.size(), expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i) == expected.at(i),
                     qPrintable(QStringLiteral("line %1: %2 instead of %3")
                                        .arg(i)
                                        .arg(QString::fromLatin1(lines.at(i).toUtf8().toHex(' ')),
                                             QString::fromLatin1(
                                                     expected.at(i).toUtf8().toHex(' ')))));
    }

    void anyCutGivesTheEventsOfTheWholeStream_data() { addSeeds(); }
    void anyCutGivesTheEventsOfTheWholeStream()
    {
        QFETCH(quint32, seed);
        // Even seeds mix in the overlong runs, odd ones do not.
        const Stream s = makeStream(seed + 200, 400000, true, seed % 2 == 0);
        const QList<ReceivePipeline::Event> whole = feedWhole(s.bytes);
        // Two empty lists would compare as equal and prove nothing.
        QVERIFY(!whole.isEmpty());
        for (quint32 cutting = 0; cutting < 3; ++cutting) {
            // Seed 1 cuts with 7, 8 and 9, seed 2 with 14, 15 and 16: no two rows share a cutting.
            const QString difference
                    = firstDifference(feedInPieces(s.bytes, seed * 7 + cutting), whole);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }
};

QTEST_GUILESS_MAIN(tst_PipelineFuzz)
#include "tst_pipelinefuzz.moc"
