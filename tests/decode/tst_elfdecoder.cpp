// The decoder against ELF files compiled here from fixture/: functions, inline chains, C++
// names, addresses outside the code, files that cannot be read, and a rebuilt file.
#include "decodedaddress.h"
#include "elfdecoder.h"
#include "frametexts.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// FIXTURE_DIR, like HOST_CC and HOST_CXX below, has to be defined by the build as a string
// literal.
const QString fixtureDir = QStringLiteral(FIXTURE_DIR);

// The number of the line of a fixture file that holds "marker: NAME".
int fixtureLine(const QString &fileName, const QString &name)
{
    return markerLine(fixtureDir + u'/' + fileName, name);
}

// The same "file:line" form that frameTexts() gives, so that expected frames can be put together
// from it. A marker that is not found gives "where.h:-1", which is why initTestCase() looks for
// the markers first.
QString marker(const QString &fileName, const QString &name)
{
    return QStringLiteral("%1:%2").arg(fileName).arg(fixtureLine(fileName, name));
}

// Runs a program to its end; its standard output, or an empty string with the failure logged.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error output joins the result, so the log of a failure shows the compiler's messages, and a
    // warning from a successful run is not lost either.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be started also ends up here, as the wait then returns false, and so
    // does one that runs for more than two minutes.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << "failed:" << process.readAll();
        return QString();
    }
    return QString::fromLocal8Bit(process.readAll());
}

// Builds the fixture program into path: C and C++ at -O2, not position-independent, so that
// the addresses it prints of itself are the ELF's own.
bool buildFixture(const QString &path, const QString &debug = QStringLiteral("-g"))
{
    // "-x" holds for the files after it until the next one. A single call of the C++ compiler can
    // so build probes.c as C and main.cpp as C++, and link them.
    const QStringList arguments{debug,
                                QStringLiteral("-O2"),
                                QStringLiteral("-no-pie"),
                                QStringLiteral("-x"),
                                QStringLiteral("c"),
                                fixtureDir + QStringLiteral("/probes.c"),
                                QStringLiteral("-x"),
                                QStringLiteral("c++"),
                                fixtureDir + QStringLiteral("/main.cpp"),
                                QStringLiteral("-o"),
                                path};
    // An empty result means a quiet success or a failure, and the file's existence tells the two
    // apart. For that, path must not exist beforehand. A compiler warning makes the result
    // non-empty and counts as a failed build.
    return run(QStringLiteral(HOST_CXX), arguments).isEmpty() && QFileInfo::exists(path);
}

// What the fixture prints: "name address [start]" per probe.
QHash<QString, QList<quint64>> probeAddresses(const QString &program)
{
    // The first number of a probe is the address to decode, the second, where printed, the start
    // of its function. A line with both gives a list of two.
    QHash<QString, QList<quint64>> addresses;
    for (const QString &line : run(program, {}).split(u'\n', Qt::SkipEmptyParts)) {
        QStringList words = line.split(u' ');
        const QString name = words.takeFirst();
        // Base 16 accepts the "0x" in front as well. A word that is no number becomes 0.
        for (const QString &word : words)
            addresses[name].append(word.toULongLong(nullptr, 16));
    }
    return addresses;
}

// Returns nothing because QVERIFY and QCOMPARE leave the function with a plain return. They leave
// this helper only: the caller goes on after a failure, though the test is already marked as
// failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// The fixture is built and run once, in initTestCase(), and the tests then share its path and the
// addresses it printed. Each test makes its own decoder, so nothing remembered passes from one to
// the next. Tests that change or replace an ELF work on a file in a directory of their own and
// leave the fixture as it is.
class ElfDecoderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString fixture;
    // Filled before the rows of any test are made. The tests index into these lists without asking
    // for their size, so a probe they use belongs in the check in initTestCase().
    QHash<QString, QList<quint64>> probes;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        fixture = dir.filePath(QStringLiteral("fixture.elf"));
        QVERIFY(buildFixture(fixture));
        // The program reports its own addresses, so none is written down here that a different
        // compiler would make wrong.
        probes = probeAddresses(fixture);
        for (const char *name :
             {"plainProbe", "nestedProbe", "nestedFunction", "Sensor::read", "counter"})
            QVERIFY2(probes.contains(QString::fromLatin1(name)), name);
        // A lost marker is reported here by file and name. Otherwise it would show up as a line of
        // -1 in an expected frame. A failure in this function keeps QTest from running the tests.
        const QList<QPair<QString, QString>> markers{{"where.h", "where"},
                                                     {"probes.c", "twoDeep"},
                                                     {"probes.c", "plainProbe"},
                                                     {"probes.c", "nestedProbe"},
                                                     {"probes.c", "nestedFunction"},
                                                     {"main.cpp", "Sensor::read"}};
        for (const auto &[file, name] : markers)
            QVERIFY2(fixtureLine(file, name) > 0, qPrintable(file + u' ' + name));
    }

    void decode_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QStringList>("frames");
        // The innermost frame of every row: the probed address lies in where(), inlined into the
        // function around it. The " +" at the end is what frameTexts() adds for an inlined frame.
        const QString where = QStringLiteral("where ")
                              + marker(QStringLiteral("where.h"), QStringLiteral("where"))
                              + QStringLiteral(" +");
        const QString probesC = QStringLiteral("probes.c");
        QTest::newRow("a C function with an inlined call")
                << "plainProbe"
                << "plainProbe"
                << QStringList{where, "plainProbe " + marker(probesC, "plainProbe")};
        // Three frames from the inside out: where() inlined into twoDeep(), which was itself
        // inlined into nestedProbe(). Both inner ones carry " +", the function itself does not.
        QTest::newRow("two inline levels")
                << "nestedProbe"
                << "nestedProbe"
                << QStringList{where,
                               "twoDeep " + marker(probesC, "twoDeep") + " +",
                               "nestedProbe " + marker(probesC, "nestedProbe")};
        // Its symbol is the compiler's own ("nestedFunction.0"): not compared.
        QTest::newRow("a nested function, outside its parent's code")
                << "nestedFunction" << QString()
                << QStringList{where, "nestedFunction " + marker(probesC, "nestedFunction")};
        // The probe and its marker go by the short name, while symbol and frame are expected with
        // namespace and parameter type, as demangling gives them.
        QTest::newRow("a C++ member function, demangled")
                << "Sensor::read"
                << "probe::Sensor::read(int)"
                << QStringList{where,
                               "probe::Sensor::read(int) "
                                       + marker(QStringLiteral("main.cpp"), "Sensor::read")};
    }

    void decode()
    {
        QFETCH(QString, probe);
        QFETCH(QString, symbol);
        QFETCH(QStringList, frames);
        const quint64 address = probes[probe][0];
        // A probe that printed no start is taken to stand at the start of its function, so the
        // offset expected below is 0.
        const quint64 start = probes[probe].value(1, address);
        ElfDecoder decoder;
        QVERIFY2(decoder.setFile(fixture), qPrintable(decoder.errorString()));
        QVERIFY(decoder.hasDebugInfo());
        const std::optional<DecodedAddress> decoded = decoder.decode(address);
        QVERIFY(decoded);
        QCOMPARE(decoded->address, address);
        // Without a symbol to compare, the offset is left out too, and the frames alone decide.
        if (!symbol.isEmpty()) {
            QCOMPARE(decoded->symbol, symbol);
            QCOMPARE(decoded->offset, address - start);
        }
        QCOMPARE(frameTexts(*decoded), frames);
        // The same answer the second time, from what the decoder remembers.
        QCOMPARE(frameTexts(*decoder.decode(address)), frames);
    }

    // Values that are no code of the ELF: data, small numbers, the top of the address space.
    void outsideCode_data()
    {
        QTest::addColumn<quint64>("address");
        // This address belongs to the ELF but to its data, so lying within the file's address
        // range must not be enough to be decoded.
        QTest::newRow("a variable") << probes[QStringLiteral("counter")].value(0);
        QTest::newRow("0x0000ffff") << quint64(0xffff);
        QTest::newRow("zero") << quint64(0);
        // Adding anything to this value wraps round to a small number, which an unguarded range
        // check would get wrong.
        QTest::newRow("all ones") << ~quint64(0);
    }

    void outsideCode()
    {
        QFETCH(quint64, address);
        ElfDecoder decoder;
        QVERIFY(decoder.setFile(fixture));
        QVERIFY(!decoder.decode(address));
    }

    void decodeLine()
    {
        ElfDecoder decoder;
        QVERIFY(decoder.setFile(fixture));
        // Padded to eight digits, because lineText() is compared below with this very text:
        // 0x401136 is written as 0x00401136.
        const QString pc = QStringLiteral("0x%1").arg(
                probes[QStringLiteral("Sensor::read")][0], 8, 16, QChar(u'0'));
        // Three words look like addresses here, but 0x0000ffff is no code and counter is a
        // variable, so one decoding is left.
        const QString line
                = QStringLiteral("HardFault: R0=0x0000ffff PC=") + pc
                  + QStringLiteral(" data=0x%1").arg(probes[QStringLiteral("counter")][0], 0, 16);
        const QList<DecodedAddress> found = decoder.decodeLine(line);
        QCOMPARE(found.size(), 1);
        // start and length refer to the whole line and cover the "0x" too, so they cut out exactly
        // the word that was decoded.
        QCOMPARE(line.mid(found[0].start, found[0].length), pc);
        QCOMPARE(DecodedAddress::lineText(found), pc + u' ' + found[0].summary());
        // The summary begins with the innermost frame and then names the function it was inlined
        // into. The offset is counted from that outer function's start, the second number the
        // probe printed, and is written in hex without padding.
        QCOMPARE(found[0].summary(),
                 QStringLiteral("where at %1, inlined by probe::Sensor::read(int)+0x%2 at %3")
                         .arg(marker(QStringLiteral("where.h"), QStringLiteral("where")))
                         .arg(probes[QStringLiteral("Sensor::read")][0]
                                      - probes[QStringLiteral("Sensor::read")][1],
                              0,
                              16)
                         .arg(marker(QStringLiteral("main.cpp"), QStringLiteral("Sensor::read"))));
    }

    // Without debug information the symbols still name the function; no file, no line.
    void symbolsOnly()
    {
        const QString path = dir.filePath(QStringLiteral("nodebug.elf"));
        QVERIFY(buildFixture(path, QStringLiteral("-g0")));
        // Asked of this build itself, as the addresses of the fixture need not hold for another
        // file.
        const quint64 address = probeAddresses(path)[QStringLiteral("plainProbe")].value(0);
        ElfDecoder decoder;
        QVERIFY2(decoder.setFile(path), qPrintable(decoder.errorString()));
        QVERIFY(!decoder.hasDebugInfo());
        const std::optional<DecodedAddress> decoded = decoder.decode(address);
        QVERIFY(decoded);
        // One frame, as the inlined where() is known from debug information alone. The text ends
        // in a space because frameTexts() puts one before the place, which is empty here.
        QCOMPARE(frameTexts(*decoded), QStringList{QStringLiteral("plainProbe ")});
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("reason");
        // The content is not used in this row, since the file is never written.
        QTest::newRow("missing") << QByteArray() << false << "firmware.elf: no such file";
        QTest::newRow("text") << QByteArray("HardFault\n") << true
                              << "firmware.elf: not an ELF file";
        QTest::newRow("empty") << QByteArray() << true << "firmware.elf: not an ELF file";
        // The first 64 bytes of the fixture are a genuine 64-bit ELF header, so this file gets
        // past the check that rejects the text. Its row gives no reason, and unreadable() then
        // compares just the file name in front of the message.
        QFile elf(fixture);
        QVERIFY(elf.open(QIODevice::ReadOnly));
        // The ELF header alone, its section headers cut off.
        QTest::newRow("cut short") << elf.read(64) << true << QString();
    }

    void unreadable()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, reason);
        // A new directory for each row, so that no firmware.elf of an earlier row makes the
        // missing file exist.
        QTemporaryDir here;
        const QString path = here.filePath(QStringLiteral("firmware.elf"));
        if (exists)
            writeFile(path, content);
        ElfDecoder decoder;
        QVERIFY(!decoder.setFile(path));
        QVERIFY(!decoder.isReady());
        if (reason.isEmpty())
            QVERIFY2(decoder.errorString().startsWith(QStringLiteral("firmware.elf: ")),
                     qPrintable(decoder.errorString()));
        else
            QCOMPARE(decoder.errorString(), reason);
        // The address is one that decodes with the fixture, so an empty answer can come only from
        // the file that failed to load. Both ways of asking have to cope with a decoder that is
        // not ready.
        QVERIFY(!decoder.decode(probes[QStringLiteral("plainProbe")][0]));
        QVERIFY(decoder.decodeLine(QStringLiteral("PC=0x%1").arg(
                                           probes[QStringLiteral("plainProbe")][0], 0, 16))
                        .isEmpty());
    }

    // A file that appears after it was given is read at the next look.
    void appearsLater()
    {
        QTemporaryDir here;
        const QString path = here.filePath(QStringLiteral("firmware.elf"));
        ElfDecoder decoder;
        QSignalSpy changed(&decoder, &ElfDecoder::fileChanged);
        // The failed call still leaves the path with the decoder, and no second setFile() follows.
        QVERIFY(!decoder.setFile(path));
        QVERIFY(QFile::copy(fixture, path));
        const quint64 address = probes[QStringLiteral("plainProbe")][0];
        // decode() itself leads to the new look at the file. It may not do so on the first call,
        // so the macro repeats it for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(decoder.decode(address).has_value(), 5000);
        QCOMPARE(decoder.errorString(), QString());
        // The spy was there before setFile(), so this also shows that the failed first attempt
        // sent no signal. Reading the file sent one, however often decode() was called.
        QCOMPARE(changed.size(), 1);
    }

    // A file cut short in place (a copy over it, same inode) while the decoder holds it: the
    // decoder answers from what it read until it reads the file again, and never touches the
    // pages that are gone.
    void overwrittenInPlace()
    {
        QTemporaryDir here;
        const QString path = here.filePath(QStringLiteral("firmware.elf"));
        QVERIFY(QFile::copy(fixture, path));
        ElfDecoder decoder;
        QVERIFY(decoder.setFile(path));
        QFile file(path);
        // Empties the file without replacing it, so anything still reading through the old file
        // would find nothing there.
        QVERIFY(file.resize(0));
        // Neither probe was decoded by this decoder before, so the answers cannot be remembered
        // ones: what they need must have been read in setFile(). The two come from different
        // source files, probes.c and main.cpp.
        for (const QString &probe : {QStringLiteral("nestedProbe"), QStringLiteral("Sensor::read")})
            QVERIFY(decoder.decode(probes[probe][0]));
        // The look has to be part of the repeated expression, as errorString() alone would go on
        // giving the old state.
        const auto reasonAtNextLook = [&] {
            decoder.checkForChange();
            return decoder.errorString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(
                reasonAtNextLook(), QStringLiteral("firmware.elf: not an ELF file"), 5000);
    }

    // A rebuild with the function renamed at the same address: the new name, not the one
    // remembered.
    void reloadAfterRebuild()
    {
        QTemporaryDir here;
        const QString source = here.filePath(QStringLiteral("app.c"));
        const QString path = here.filePath(QStringLiteral("app.elf"));
        auto build = [&](const char *name) {
            // One arg() fills in the name at all three places of %1, and "%p" and "%d" are left
            // for printf(). The noipa attribute keeps the function from being inlined or
            // specialised for its caller, so that it stays a function of its own.
            writeFile(source,
                      QStringLiteral("#include <stdio.h>\n"
                                     "__attribute__((noipa)) int %1(int x) { return x * 3; }\n"
                                     "int main(void) { printf(\"%p %d\\n\", (void *)&%1, "
                                     "%1(2)); return 0; }\n")
                              .arg(QLatin1String(name))
                              .toUtf8());
            const QString output = run(QStringLiteral(HOST_CC),
                                       {QStringLiteral("-g"),
                                        QStringLiteral("-O2"),
                                        QStringLiteral("-no-pie"),
                                        source,
                                        QStringLiteral("-o"),
                                        path});
            // The program prints its function's address and the result of x * 3 for 2, as in
            // "0x401136 6", and the first word is taken. A quiet compiler adds 0 to it. If the
            // program fails to run, the empty output gives 0, which the check of address catches.
            return run(path, {}).split(u' ').value(0).toULongLong(nullptr, 16) + output.size();
        };
        const quint64 address = build("beforeRebuild");
        QVERIFY(address);
        ElfDecoder decoder;
        QSignalSpy changed(&decoder, &ElfDecoder::fileChanged);
        QVERIFY(decoder.setFile(path));
        // Also makes the decoder remember the old name for this address, without which the rest of
        // the test would prove little.
        QCOMPARE(decoder.decode(address)->symbol, QStringLiteral("beforeRebuild"));

        // The test needs the address unchanged, or the new name could be found without the
        // remembered one being dropped. Both programs differ in the function's name alone.
        QCOMPARE(build("afterRebuild"), address);
        QTRY_COMPARE_WITH_TIMEOUT(
                decoder.decode(address)->symbol, QStringLiteral("afterRebuild"), 5000);
        // One rebuild is announced once, and neither the first setFile() nor the repeated calls
        // add a signal.
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(ElfDecoderTest)
#include "tst_elfdecoder.moc"
