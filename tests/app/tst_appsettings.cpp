/*
 * Checks AppSettings against a real QSettings store that is redirected into a temporary directory.
 * The redirection in initTestCase has to come first, because every later test clears and rewrites
 * whatever store() opens. The tests put raw keys into the store or set fields, go through load()
 * and save(), and then compare fields, keys or the bytes of the file. They share the one store, so
 * each clears it before use and none depends on what another left. Links and labels are compared
 * as text made by describe(), so a failure prints the differing values.
 */
#include "appsettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Lets QVariant carry the list, which is how QTest hands a data column to QFETCH. It has to stand
// outside the namespaces.
Q_DECLARE_METATYPE(QList<AppSettings::RememberedLink>)

namespace {

// A new object on each call, returned without a copy, since QSettings cannot be copied. The two
// names must match those AppSettings opens, because the tests read here what save() wrote and the
// other way round.
QSettings store()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

// The raw bytes of the settings file, for comparing how values are written and not just what they
// load as. An unreadable file gives an empty array, so a caller has to check for that before it
// compares two results.
QByteArray storeFile()
{
    QFile file(store().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A store as an earlier run of the program wrote it: every key, each value in the type the
// window handed to QSettings.
void writeEarlierStore()
{
    QSettings s = store();
    s.clear();
    // The length is given because the data holds a zero byte: without it QByteArray would stop
    // there and keep 4 of the 6 bytes. The splitter values below add '=' and ',', which have a
    // meaning of their own in an INI file.
    s.setValue(QStringLiteral("window/geometry"), QByteArray("\x01\xd9\xd0\xcb\0\x03", 6));
    s.setValue(QStringLiteral("window/state"), QByteArray("\0\0\0\xff\0\0", 6));
    s.setValue(QStringLiteral("splitter/main"), QByteArray("main\0=", 6));
    s.setValue(QStringLiteral("splitter/right"), QByteArray("right,", 6));
    s.setValue(QStringLiteral("reconnect/enabled"), false);
    // Differs from the first-start value, as do the other numbers here (4500 against 2000, 128
    // against 64, 50 against 100), so a key that load() skipped would show as a failed comparison.
    s.setValue(QStringLiteral("reconnect/interval"), 4500);
    // Already in code-unit order, the order save() writes; any other order here would break the
    // byte comparison. "WDG" and "wdg" are two tags, as case counts.
    s.setValue(QStringLiteral("tagfilter/suppressed"), QStringList{"ADC", "WDG", "wdg"});
    // The comma has to come back as part of one string, not as a separator between two list items.
    s.setValue(QStringLiteral("screenshot/autoDir"), QStringLiteral("/tmp/shots, with comma"));
    s.setValue(QStringLiteral("scrollback/residentMegabytes"), 128);
    s.setValue(QStringLiteral("sendbar/buttonLabel"), QStringLiteral("Reset"));
    // Seven characters with real backslashes: the escapes are stored as typed, not as the control
    // bytes they stand for.
    s.setValue(QStringLiteral("sendbar/buttonCode"), QStringLiteral("R\\r\\x00"));
    s.setValue(QStringLiteral("sendbar/lineEnding"), 3);
    s.setValue(QStringLiteral("sendbar/history"), QStringList{"help", "reboot now"});
    s.setValue(QStringLiteral("sendbar/showSentLines"), false);
    s.setValue(QStringLiteral("target/resetWiring"), QStringLiteral("autoReset"));
    s.setValue(QStringLiteral("target/resetLine"), QStringLiteral("DTR"));
    s.setValue(QStringLiteral("target/resetAsserted"), false);
    s.setValue(QStringLiteral("target/resetLength"), 50);
    s.setValue(QStringLiteral("target/breakLength"), 500);
    s.setValue(QStringLiteral("link/sharePort"), true);
    // Stored as one value, so the slashes in the map's keys stay plain text. In a settings key
    // QSettings would take them as group separators.
    s.setValue(QStringLiteral("firmware/elfFiles"),
               QVariantMap{{"/dev/ttyUSB0", "/src/fw/build/app.elf"},
                           {"127.0.0.1:1234", "/tmp/qemu fw.elf"}});
    // Puts the values on disk now, where storeFile() reads them past QSettings.
    s.sync();
}

// Every field of a remembered link, to compare as one value.
QString describe(const AppSettings::RememberedLink &link)
{
    const LinkSettings &s = link.settings;
    // Each arg() fills the lowest numbers still open, so the order of the calls must follow the
    // numbering. A text holding something like "%9" would be filled by a later call, so test
    // values must not contain one. The colour is padded to six hex digits: 0x0000ff gives
    // "0000ff".
    return QStringLiteral("%1 port=%2 %3 %4 %5 %6 %7 host=%8:%9 log=%10 elf=%11 share=%12 "
                          "name=%13 colour=%14")
            .arg(s.isTcp() ? "tcp" : "serial", s.portName)
            .arg(s.baudRate)
            .arg(int(s.dataBits))
            .arg(int(s.parity))
            .arg(int(s.stopBits))
            .arg(int(s.flowControl))
            .arg(s.host)
            .arg(s.port)
            .arg(s.logPath, s.elfPath)
            .arg(s.sharePort)
            .arg(link.name)
            .arg(link.colour, 6, 16, QLatin1Char('0'));
}

QStringList describe(const QList<AppSettings::RememberedLink> &links)
{
    // Keeps the order of the links, so comparing two lists also checks that none changed places.
    QStringList out;
    for (const AppSettings::RememberedLink &link : links)
        out << describe(link);
    return out;
}

QStringList describe(const QMap<QString, SourceLabel> &labels)
{
    // QMap goes through its keys in sorted order, so the order in which labels were added does not
    // matter. The colour is not padded here: 0x0000ff gives "ff" and black gives "0".
    QStringList out;
    for (auto label = labels.cbegin(); label != labels.cend(); ++label)
        out << QStringLiteral("%1 %2 %3").arg(label.key(), label->name).arg(label->colour, 0, 16);
    return out;
}

AppSettings::RememberedLink serialLink()
{
    // Parameters away from the common 8N1 setup, so that one lost on the way and replaced by a
    // usual value is noticed. The kind is not set and stays at its default, serial.
    AppSettings::RememberedLink link;
    LinkSettings &s = link.settings;
    s.portName = QStringLiteral("/dev/ttyUSB0");
    s.baudRate = 250000;
    s.dataBits = QSerialPort::Data7;
    s.parity = QSerialPort::MarkParity;
    s.stopBits = QSerialPort::OneAndHalfStop;
    s.flowControl = QSerialPort::HardwareControl;
    s.logPath = QStringLiteral("/tmp/logs, with comma/cpu.log");
    s.elfPath = QStringLiteral("/src/fw/app.elf");
    s.sharePort = true;
    link.name = QStringLiteral("cpu");
    link.colour = 0xc678dd;
    return link;
}

AppSettings::RememberedLink tcpLink(const QString &host, quint16 port, const QString &name)
{
    // Only the TCP fields are set; the serial ones keep their defaults and are still compared by
    // describe().
    AppSettings::RememberedLink link;
    link.settings.kind = LinkSettings::Tcp;
    link.settings.host = host;
    link.settings.port = port;
    link.name = name;
    link.colour = 0x61afef;
    return link;
}

} // namespace

// The remembered values in the settings store: a store of an earlier run loads into the same
// values, and saving them writes the same file again.
class tst_AppSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir config;

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // QSettings looks this variable up on Unix when it first needs its paths and keeps the
        // result, so it must be set before the first call of store().
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // Stops the run if the redirection did not take effect: when initTestCase fails, QTest
        // runs no test function, so the user's own settings are not cleared.
        QVERIFY(store().fileName().startsWith(config.path()));
    }

    void earlierStoreLoadsAndIsWrittenBackAsItWas()
    {
        writeEarlierStore();
        // Taken before load() and save() touch the store, as the reference for the last
        // comparison.
        const QByteArray written = storeFile();
        QVERIFY(!written.isEmpty());

        const AppSettings loaded = AppSettings::load();
        QCOMPARE(loaded.windowGeometry, QByteArray("\x01\xd9\xd0\xcb\0\x03", 6));
        QCOMPARE(loaded.windowState, QByteArray("\0\0\0\xff\0\0", 6));
        QCOMPARE(loaded.mainSplitter, QByteArray("main\0=", 6));
        QCOMPARE(loaded.rightSplitter, QByteArray("right,", 6));
        QCOMPARE(loaded.autoReconnect, false);
        QCOMPARE(loaded.reconnectInterval, 4500);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(loaded.suppressedTags, (QSet<QString>{"ADC", "WDG", "wdg"}));
        QCOMPARE(loaded.autoScreenshotDir, QStringLiteral("/tmp/shots, with comma"));
        QCOMPARE(loaded.residentMegabytes, 128);
        QCOMPARE(loaded.sendBar.buttonLabel, QStringLiteral("Reset"));
        QCOMPARE(loaded.sendBar.buttonCode, QStringLiteral("R\\r\\x00"));
        QCOMPARE(loaded.sendBar.lineEnding, 3);
        QCOMPARE(loaded.sendBar.history, (QStringList{"help", "reboot now"}));
        QCOMPARE(loaded.showSentLines, false);
        // The names in the store, "autoReset" and "DTR", have to arrive as enum values, both
        // different from the defaults OneLine and Rts.
        QCOMPARE(loaded.targetControl.reset.wiring, ResetPulse::AutoReset);
        QCOMPARE(loaded.targetControl.reset.line, ResetPulse::Dtr);
        QCOMPARE(loaded.targetControl.reset.asserted, false);
        QCOMPARE(loaded.targetControl.reset.lengthMs, 50);
        QCOMPARE(loaded.targetControl.breakMs, 500);
        QCOMPARE(loaded.sharePort, true);
        QCOMPARE(loaded.firmwareElfFiles,
                 (QVariantMap{{"/dev/ttyUSB0", "/src/fw/build/app.elf"},
                              {"127.0.0.1:1234", "/tmp/qemu fw.elf"}}));

        // Without this, a key that save() forgot would still be there from writeEarlierStore() and
        // the files would match all the same.
        store().clear();
        loaded.save();
        // Equal bytes also show that each value is written in the same form, which comparing
        // loaded fields would not tell.
        QCOMPARE(storeFile(), written);
    }

    // A first start: every value as the window shows it without a store, and saving it writes
    // every key.
    void emptyStoreGivesFirstStartValues()
    {
        store().clear();
        const AppSettings first = AppSettings::load();
        QVERIFY(first.windowGeometry.isEmpty() && first.windowState.isEmpty());
        QVERIFY(first.mainSplitter.isEmpty() && first.rightSplitter.isEmpty());
        QCOMPARE(first.autoReconnect, true);
        QCOMPARE(first.reconnectInterval, 2000);
        QVERIFY(first.suppressedTags.isEmpty());
        QVERIFY(first.autoScreenshotDir.isEmpty());
        QCOMPARE(first.residentMegabytes, 64);
        QCOMPARE(first.sendBar.buttonLabel, QStringLiteral("Pause"));
        QCOMPARE(first.sendBar.buttonCode, QStringLiteral("PAUSE\\n"));
        QCOMPARE(first.sendBar.lineEnding, 1);
        QVERIFY(first.sendBar.history.isEmpty());
        QCOMPARE(first.showSentLines, true);
        // Compares the whole configuration with a default one. The literal checks below are still
        // needed: if a default in Config changed, this line would go on passing.
        QVERIFY(first.targetControl == TargetControl::Config());
        QCOMPARE(first.targetControl.reset.line, ResetPulse::Rts);
        QCOMPARE(first.targetControl.reset.lengthMs, 100);
        QCOMPARE(first.targetControl.breakMs, 250);
        QCOMPARE(first.sharePort, false);
        QVERIFY(first.firmwareElfFiles.isEmpty());

        first.save();
        QStringList keys = store().allKeys();
        // Sorted so that the comparison does not hang on the order allKeys() returns.
        keys.sort();
        // The same 21 keys that writeEarlierStore() sets. The two link keys are not among them,
        // since save() writes none for empty links and labels. A new setting that is always saved
        // has to be added here.
        QCOMPARE(keys, (QStringList{"firmware/elfFiles",     "link/sharePort",
                                    "reconnect/enabled",     "reconnect/interval",
                                    "screenshot/autoDir",    "scrollback/residentMegabytes",
                                    "sendbar/buttonCode",    "sendbar/buttonLabel",
                                    "sendbar/history",       "sendbar/lineEnding",
                                    "sendbar/showSentLines", "splitter/main",
                                    "splitter/right",        "tagfilter/suppressed",
                                    "target/breakLength",    "target/resetAsserted",
                                    "target/resetLength",    "target/resetLine",
                                    "target/resetWiring",    "window/geometry",
                                    "window/state"}));
        // Read past AppSettings, to show that the backslash and the n are stored as two
        // characters.
        QCOMPARE(store().value(QStringLiteral("sendbar/buttonCode")).toString(),
                 QStringLiteral("PAUSE\\n"));
        QCOMPARE(store().value(QStringLiteral("reconnect/interval")).toInt(), 2000);
    }

    // Values an earlier run or a hand-edited file may hold: converted as QVariant converts them;
    // an empty tag name is dropped; the tag list is written in code-unit order.
    void storedValuesAreTakenWithTheirRules()
    {
        {
            // The block ends this object before load() runs, so its changes have been written out
            // by then.
            QSettings s = store();
            s.clear();
            s.setValue(QStringLiteral("reconnect/interval"), QStringLiteral("soon"));
            // Out of order and with an empty name in the middle, for the checks on dropping and
            // sorting below.
            s.setValue(QStringLiteral("tagfilter/suppressed"),
                       QStringList{"wdg", QString(), "WDG", "ADC"});
            s.setValue(QStringLiteral("sendbar/buttonLabel"), QString());
            s.setValue(QStringLiteral("sendbar/buttonCode"), QString());
            s.setValue(QStringLiteral("sendbar/lineEnding"), 7);
            s.setValue(QStringLiteral("target/resetWiring"), QStringLiteral("sideways"));
            s.setValue(QStringLiteral("target/resetLine"), QStringLiteral("CTS"));
        }
        AppSettings loaded = AppSettings::load();
        // A key that is present but not a number converts to 0; the default of 2000 is for a key
        // that is absent.
        QCOMPARE(loaded.reconnectInterval, 0);
        QCOMPARE(loaded.suppressedTags, (QSet<QString>{"wdg", "WDG", "ADC"}));
        // The send bar applies its own rules to these (an empty label is "Pause", an ending
        // beyond its choices is not taken).
        QCOMPARE(loaded.sendBar.buttonLabel, QString());
        QCOMPARE(loaded.sendBar.buttonCode, QString());
        QCOMPARE(loaded.sendBar.lineEnding, 7);
        // A pulse named in a way the program does not know keeps the default.
        QCOMPARE(loaded.targetControl.reset.wiring, ResetPulse::OneLine);
        QCOMPARE(loaded.targetControl.reset.line, ResetPulse::Rts);

        loaded.save();
        // Capitals come before small letters in code units ('W' is 0x57, 'w' is 0x77), and the
        // empty name is gone.
        QCOMPARE(store().value(QStringLiteral("tagfilter/suppressed")).toStringList(),
                 (QStringList{"ADC", "WDG", "wdg"}));
    }

    // The last set of links and the labels by address come back as they were saved, every
    // parameter, name and colour, in their order; one link as well as four (a list of one is
    // stored differently from a longer one).
    void linksRoundTrip_data()
    {
        // The type named here must be the same as in QFETCH, or the fetch fails at run time.
        QTest::addColumn<QList<AppSettings::RememberedLink>>("links");
        QTest::newRow("one link") << QList<AppSettings::RememberedLink>{serialLink()};
        AppSettings::RememberedLink pty;
        pty.settings.portName = QStringLiteral("/dev/pts/7");
        // The equals sign, comma and quotes all mean something in an INI file and have to survive
        // as plain text. Its other parameters stay at their defaults, next to the fully set serial
        // link.
        pty.name = QStringLiteral("pty=7, \"quoted\"");
        pty.colour = 0x98c379;
        // Ports 65535 and 1 are the two ends of the accepted range, "::1" is a host that itself
        // holds colons, and the last link has no name, which must not cause it to be dropped.
        QTest::newRow("four links")
                << QList<AppSettings::RememberedLink>{tcpLink("::1", 65535, "qemu"),
                                                      serialLink(),
                                                      pty,
                                                      tcpLink("127.0.0.1", 1, QString())};
    }

    void linksRoundTrip()
    {
        QFETCH(QList<AppSettings::RememberedLink>, links);
        store().clear();
        AppSettings settings = AppSettings::load();
        // An empty store gives no links, so what is compared below can only come from the save in
        // this test.
        QVERIFY(settings.lastLinks.isEmpty());
        QVERIFY(settings.linkLabels.isEmpty());
        settings.lastLinks = links;
        // Includes a colour with leading zeros and plain black, whose value 0 must be kept like
        // any other.
        settings.linkLabels = QMap<QString, SourceLabel>{{"/dev/ttyUSB0", {"cpu", 0xc678dd}},
                                                         {"127.0.0.1:1234", {"radio", 0x0000ff}},
                                                         {"/dev/pts/7", {"pty 7", 0x000000}}};
        settings.save();

        const AppSettings loaded = AppSettings::load();
        // A new load() is compared with what was handed in, so the values have gone through the
        // store and back.
        QCOMPARE(describe(loaded.lastLinks), describe(links));
        QCOMPARE(describe(loaded.linkLabels), describe(settings.linkLabels));
        // The rest of the store is as a first start left it.
        QCOMPARE(loaded.firmwareElfFiles, QVariantMap());
        QCOMPARE(loaded.reconnectInterval, 2000);
    }

    // Saved without links, the keys go, so that the next start has no links to open again.
    void noLinksLeaveNoKeys()
    {
        store().clear();
        AppSettings settings;
        settings.lastLinks = {serialLink()};
        settings.linkLabels = {{"/dev/ttyUSB0", {"cpu", 0xc678dd}}};
        settings.save();
        // Shows that the keys were there first; otherwise the checks after the second save would
        // also pass if they were never written.
        QVERIFY(store().contains(QStringLiteral("link/lastSet")));
        QVERIFY(store().contains(QStringLiteral("link/labels")));
        settings.lastLinks.clear();
        settings.linkLabels.clear();
        // Saves over a store that still holds both keys, so save() has to remove them; just not
        // writing them would leave the old links in place.
        settings.save();
        QVERIFY(!store().contains(QStringLiteral("link/lastSet")));
        QVERIFY(!store().contains(QStringLiteral("link/labels")));
        QVERIFY(AppSettings::load().lastLinks.isEmpty());
    }

    // A hand-edited or foreign store: a link that opens nothing or is of a kind not known is
    // dropped, a parameter the link does not know keeps its default, a label without a name is
    // none.
    void storedLinksAreTakenWithTheirRules()
    {
        {
            QSettings s = store();
            s.clear();
            // Of the six entries only the fifth is kept. The others have an unknown kind, an empty
            // port name, port 0, port 70000, which would turn into 4464 if cut to 16 bits, and a
            // string in place of a map. In the fifth, just the flow control and the colour hold
            // something usable beside the port name.
            s.setValue(QStringLiteral("link/lastSet"),
                       QVariantList{QVariantMap{{"kind", "bluetooth"}, {"portName", "rfcomm0"}},
                                    QVariantMap{{"kind", "serial"}, {"portName", ""}},
                                    QVariantMap{{"kind", "tcp"}, {"host", "h"}, {"port", 0}},
                                    QVariantMap{{"kind", "tcp"}, {"host", "h"}, {"port", 70000}},
                                    QVariantMap{{"kind", "serial"},
                                                {"portName", "/dev/ttyS0"},
                                                {"baudRate", -5},
                                                {"dataBits", 9},
                                                {"parity", 1},
                                                {"stopBits", "two"},
                                                {"flowControl", 2},
                                                {"colour", 0x12345678u}},
                                    "not a link"});
            // The first label has an empty name and the second an empty address, so both go. The
            // third has no colour and gets 0.
            s.setValue(QStringLiteral("link/labels"),
                       QVariantMap{{"/dev/ttyS0", QVariantMap{{"name", ""}, {"colour", 1}}},
                                   {"", QVariantMap{{"name", "nowhere"}}},
                                   {"h:1", QVariantMap{{"name", "h"}}}});
        }
        const AppSettings loaded = AppSettings::load();
        AppSettings::RememberedLink expected;
        expected.settings.portName = QStringLiteral("/dev/ttyS0");
        // The stored 2 is the value of SoftwareControl, so it is taken, while the baud rate -5,
        // data bits 9, parity 1 and stop bits "two" leave the defaults in place.
        expected.settings.flowControl = QSerialPort::SoftwareControl;
        // Only the low 24 bits of a stored colour count: 0x12345678 becomes 0x345678.
        expected.colour = 0x345678;
        QCOMPARE(describe(loaded.lastLinks), QStringList{describe(expected)});
        QCOMPARE(describe(loaded.linkLabels), QStringList{"h:1 h 0"});
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_AppSettings)
#include "tst_appsettings.moc"
