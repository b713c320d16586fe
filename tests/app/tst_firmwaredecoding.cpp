#include "decodedpanel.h"
#include "elfdecoder.h"
#include "linerouter.h"
#include "logpane.h"
#include "mainwindow.h"
#include "plotview.h"
#include "rawview.h"
#include "tableview.h"
#include "tagwidget.h"
#include "testwait.h"
#include "timestamp.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>

#include <dlfcn.h>
#include <elf.h>

// A function of this program that the decoder must find in the program's own ELF, and the
// lines of its source.
constexpr int probeFirstLine = __LINE__ + 1;
extern "C" __attribute__((noinline)) int tracewellProbeFunction(int value)
{
    asm volatile("" ::: "memory");
    return value * 3 + 1;
}
constexpr int probeLastLine = __LINE__ - 1;

namespace {

// Where the probe function lies in the ELF file: a position-independent program is loaded
// at a base its file does not know.
quint64 probeAddressInFile()
{
    Dl_info info{};
    const auto address = reinterpret_cast<quintptr>(&tracewellProbeFunction);
    if (!dladdr(reinterpret_cast<const void *>(&tracewellProbeFunction), &info))
        return 0;
    QFile file(QCoreApplication::applicationFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    Elf64_Ehdr header{};
    if (file.read(reinterpret_cast<char *>(&header), sizeof header) != sizeof header)
        return 0;
    const bool loadedAnywhere = header.e_type == ET_DYN;
    return address - (loadedAnywhere ? reinterpret_cast<quintptr>(info.dli_fbase) : 0);
}

ReceivedLine received(const QString &text, const QString &tag = {})
{
    ReceivedLine item;
    item.text = text;
    item.tag = tag;
    item.timeOfDay = 10 * 3600 * 1000;
    item.time = 1'800'000'000'000;
    return item;
}

// The views and the router, decoding against this program's own ELF.
struct Views
{
    RawView raw;
    TableView table;
    TagWidget tags;
    PlotView plot;
    DecodedPanel panel;
    ElfDecoder decoder;
    LineRouter router{&raw, &table, &tags, &plot};

    Views()
    {
        raw.resize(900, 400);
        raw.show();
        router.setDecoding(&decoder, &panel);
    }

    QStringList rows()
    {
        QStringList shown;
        if (!QTest::qWaitFor([this] { return !raw.pane()->updatePending(); }, testWaitMs))
            return shown;
        for (qint64 row = 0; row < raw.pane()->rowCount(); ++row)
            shown << raw.pane()->rowText(row);
        return shown;
    }
};

} // namespace

// Code addresses of received lines on their way into the views: decoded under their line in
// the raw view and listed in the panel; values outside the code and hidden lines left alone.
class tst_FirmwareDecoding : public QObject
{
    Q_OBJECT

    quint64 probe = 0;

private slots:
    void initTestCase()
    {
        tracewellProbeFunction(1);
        probe = probeAddressInFile();
        QVERIFY(probe != 0);
    }

    void addressDecodedUnderItsLine()
    {
        Views v;
        QVERIFY2(v.decoder.setFile(QCoreApplication::applicationFilePath()),
                 qPrintable(v.decoder.errorString()));
        const QString fault = QStringLiteral("HardFault: PC=0x%1 LR=0x0000ffff")
                                      .arg(probe, 8, 16, QLatin1Char('0'));
        v.router.showLive({received(fault), received(QStringLiteral("next line"))});

        const QStringList rows = v.rows();
        QCOMPARE(rows.size(), 3);
        QVERIFY2(rows.at(0).endsWith(fault), qPrintable(rows.at(0)));
        // Under the line, indented past the stamp, the one address of the code: not 0x0000ffff.
        const QString &decoded = rows.at(1);
        QVERIFY2(decoded.startsWith(QString(shownStampLength, u' ')), qPrintable(decoded));
        QVERIFY2(decoded.contains(QStringLiteral("tracewellProbeFunction")), qPrintable(decoded));
        const QRegularExpressionMatch place
                = QRegularExpression(QStringLiteral("tst_firmwaredecoding\\.cpp:(\\d+)"))
                          .match(decoded);
        QVERIFY2(place.hasMatch(), qPrintable(decoded));
        QVERIFY2(place.captured(1).toInt() >= probeFirstLine
                         && place.captured(1).toInt() <= probeLastLine,
                 qPrintable(decoded));
        QVERIFY2(!decoded.contains(QStringLiteral("0x0000ffff")), qPrintable(decoded));
        QVERIFY(rows.at(2).endsWith(QStringLiteral("next line")));
        // The decoding is no line of the target's.
        QCOMPARE(v.raw.lineCount(), 2);
        QCOMPARE(v.panel.addressCount(), 1);
        // Copy carries it.
        QVERIFY(v.raw.exportText().contains(QStringLiteral("tracewellProbeFunction")));

        // The mouse resting on the address shows its decoding; beside it, nothing.
        v.raw.setDecoder(&v.decoder);
        const QString address = QStringLiteral("0x%1").arg(probe, 8, 16, QLatin1Char('0'));
        const qsizetype at = rows.at(0).indexOf(address);
        const auto toolTipAt = [&v](qsizetype column) {
            QWidget *viewport = v.raw.pane()->viewport();
            const QPoint point
                    = v.raw.pane()->columnsRect(0, column, column + 1).center().toPoint();
            QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
            QCoreApplication::sendEvent(viewport, &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QVERIFY2(toolTipAt(at + 3).contains(QStringLiteral("tracewellProbeFunction")),
                 qPrintable(toolTipAt(at + 3)));
        toolTipAt(at - 4);
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), testWaitMs);
    }

    void nothingDecodedWhereNothingIsCode_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("elf");
        QTest::newRow("a value outside the code") << "status=0x0000ffff"
                                                  << ""
                                                  << "self";
        QTest::newRow("a hidden line") << "[FAULT] pc=0x%1"
                                       << "FAULT"
                                       << "self";
        QTest::newRow("no ELF") << "pc=0x%1"
                                << ""
                                << "";
        QTest::newRow("an ELF that cannot be read") << "pc=0x%1"
                                                    << ""
                                                    << "/nonexistent/fw.elf";
    }

    void nothingDecodedWhereNothingIsCode()
    {
        QFETCH(QString, line);
        QFETCH(QString, tag);
        QFETCH(QString, elf);
        Views v;
        v.decoder.setFile(elf == QLatin1String("self") ? QCoreApplication::applicationFilePath()
                                                       : elf);
        v.router.setSuppressedTags({QStringLiteral("FAULT")});
        const QString text = line.contains(QLatin1String("%1"))
                                     ? line.arg(probe, 8, 16, QLatin1Char('0'))
                                     : line;
        v.router.showLive({received(text, tag), received(QStringLiteral("after"))});
        const QStringList rows = v.rows();
        QCOMPARE(rows.size(), tag.isEmpty() ? 2 : 1);
        QVERIFY(rows.last().endsWith(QStringLiteral("after")));
        // The panel lists what the ELF knows, whatever the raw view hides.
        QCOMPARE(v.panel.addressCount(), tag.isEmpty() ? 0 : 1);
    }

    // The window says in its status bar why an ELF gives nothing, naming the file.
    void windowNamesAnUnreadableElf()
    {
        MainWindow w;
        w.useFirmwareElf(QStringLiteral("/nonexistent/fw.elf"));
        const QString shown = w.statusBar()->currentMessage();
        QVERIFY2(shown.contains(QStringLiteral("fw.elf"))
                         && shown.contains(QStringLiteral("no such file")),
                 qPrintable(shown));
    }
};

QTEST_MAIN(tst_FirmwareDecoding)
#include "tst_firmwaredecoding.moc"
