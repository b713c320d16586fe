/*
 * Exports one tag's history through the real button and file dialog, then checks the proposed
 * name, the title and the bytes written. Both sources send the same key with different values, so
 * a mix-up of sources shows in the file. The dialog's answer has to be set up before the click,
 * because the click returns only once the dialog has closed.
 */
#include "modaldriver.h"
#include "sourcelabel.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"
#include "viewexports.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

SourceLabels labels(const QStringList &names)
{
    // A name's position is its source number, which also picks its colour.
    SourceLabels result;
    for (int i = 0; i < names.size(); ++i)
        result.append({names.at(i), defaultSourceColour(i)});
    return result;
}

} // namespace

// A tag's history exported from the panel of one source: that source's values, and its name in
// the file name the dialog proposes while the sources are named.
class tst_HistoryExportSources : public QObject
{
    Q_OBJECT

private slots:
    void exportNamesTheSource_data();
    void exportNamesTheSource();
};

void tst_HistoryExportSources::exportNamesTheSource_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("title");

    // With a single source its name "app" is in neither the file name nor the title.
    QTest::newRow("one source") << QStringList{"app"} << 0 << "wdg-history.csv"
                                << "Export history of [WDG] as CSV";
    QTest::newRow("the second of two") << QStringList{"app", "dev"} << 1 << "wdg-dev-history.csv"
                                       << "Export history of [WDG] · dev as CSV";
    // For the file name "/dev/ttyUSB0 (A)" is lower-cased and each run of other characters becomes
    // one hyphen, with none left at the ends: "dev-ttyusb0-a". The title keeps the name as it is.
    QTest::newRow("a name that is no file name")
            << QStringList{"app", "/dev/ttyUSB0 (A)"} << 1 << "wdg-dev-ttyusb0-a-history.csv"
            << "Export history of [WDG] · /dev/ttyUSB0 (A) as CSV";
}

void tst_HistoryExportSources::exportNamesTheSource()
{
    QFETCH(QStringList, names);
    QFETCH(int, source);
    QFETCH(QString, proposed);
    QFETCH(QString, title);

    QWidget window;
    TagWidget tags(&window);
    ViewExports exports(&window, nullptr, nullptr, &tags);
    // As the window wires them.
    connect(&tags, &TagWidget::historyExportRequested, &exports, &ViewExports::exportTagHistory);
    tags.setSources(labels(names));
    tags.handleTagAt("WDG", "uptime=12", "09:00:00.000", 0);
    tags.handleTagAt("WDG", "uptime=99", "09:00:01.000", 1);

    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    QString shownName;
    ModalDriver dialog(
            [&](QWidget *modal) {
                auto *fileDialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(fileDialog);
                auto *edit = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(edit);
                // Read before the next line replaces the proposal with a path in the temporary
                // directory.
                shownName = edit->text();
                edit->setText(path);
                // QFileDialog makes accept() protected; through QDialog it is public, and the
                // virtual call still runs the file dialog's own.
                static_cast<QDialog *>(fileDialog)->accept();
            },
            testWaitMs,
            "QFileDialog");
    tags.panel("WDG", source)->findChild<QPushButton *>("exportButton")->click();
    QVERIFY(dialog.answered());
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(shownName, proposed);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString expected = source == 0 ? "time,key,value\r\n09:00:00.000,uptime,12\r\n"
                                         : "time,key,value\r\n09:00:01.000,uptime,99\r\n";
    QCOMPARE(QString::fromUtf8(file.readAll()), expected);
}

QTEST_MAIN(tst_HistoryExportSources)
#include "tst_historyexportsources.moc"
