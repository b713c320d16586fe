/*
 * Drives the main window through its CSV exports and compares what Python's csv module reads back
 * with the cells expected. Each test feeds lines to a view, arms a ModalDriver with the answer for
 * the file dialog, triggers the export and then parses the written file. The driver has to exist
 * before the trigger, and initTestCase has to find python3 before either test can read anything.
 * The files go into one temporary folder that the tests share.
 */
#include "appsetup.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers the next file dialog with the path.
std::function<void(QWidget *)> chooseFile(const QString &path)
{
    // Captures by value, so the handler keeps its own copy of the path and can run after
    // chooseFile has returned.
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so the file dialog's own accept still runs.
        static_cast<QDialog *>(dialog)->accept();
    };
}

// The cells of a CSV file as Python's csv module reads them, which is how a spreadsheet's
// import sees the quoting; empty with *error set when it cannot be read.
QList<QStringList> readWithPython(const QString &python, const QString &path, QString *error)
{
    QProcess p;
    // The path arrives as sys.argv[1]. With newline='' the csv module sees the line endings
    // untouched, and strict=True turns malformed quoting into an exception, hence a non-zero exit
    // code.
    p.start(python,
            {QStringLiteral("-c"),
             QStringLiteral("import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                            "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)\n"),
             path});
    if (!p.waitForFinished(testWaitMs) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QList<QStringList> rows;
    const QJsonArray array = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    for (const auto &row : array) {
        QStringList cells;
        for (const auto &cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

} // namespace

// Exported CSV files, read back as a spreadsheet would: no value opens as a formula, numbers
// stay numbers.
class tst_CsvExport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString python;

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        // A skip in initTestCase skips the whole class, so the tests can rely on a non-empty
        // interpreter path.
        if (python.isEmpty())
            QSKIP("python3 is not installed; its csv module reads the files back");
    }

    void tableExport()
    {
        MainWindow w;
        w.show();
        auto *table = w.findChild<TableView *>();
        // Splitting at semicolons keeps the comma of the HYPERLINK line inside one cell. Python
        // splits at commas, so that cell only survives if the export quotes it and doubles its
        // inner quotes.
        table->findChild<QComboBox *>()->setCurrentIndex(1); // semicolon
        for (const char *line : {"#@who;=what;-how",
                                 "=1+2;-3.5;plain",
                                 "+SUM(A1:A9);+7;-2+3",
                                 "@SUM(A1);-1e3;=HYPERLINK(\"http://x\",\"a,b\")",
                                 "-;-inf;-0x1F",
                                 "=cmd|' /C calc'!A0;.5;a=b"})
            table->appendLine(QString::fromLatin1(line));
        const QString path = dir.filePath(QStringLiteral("table.csv"));
        ModalDriver dialog(chooseFile(path), testWaitMs, "QFileDialog");
        w.findChild<QAction *>(QStringLiteral("exportTableAction"))->trigger();
        QVERIFY(dialog.answered());

        QString error;
        const QList<QStringList> cells = readWithPython(python, path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A cell starting with =, +, - or @ gets an apostrophe unless it is a plain decimal
        // number: -3.5, +7 and -1e3 stay, while -2+3, a lone -, -inf and -0x1F are prefixed. In
        // a=b the sign is not first, so nothing changes.
        const QList<QStringList> expected{
                {"'@who", "'=what", "'-how"},
                {"'=1+2", "-3.5", "plain"},
                {"'+SUM(A1:A9)", "+7", "'-2+3"},
                {"'@SUM(A1)", "-1e3", "'=HYPERLINK(\"http://x\",\"a,b\")"},
                {"'-", "'-inf", "'-0x1F"},
                {"'=cmd|' /C calc'!A0", ".5", "a=b"},
        };
        QCOMPARE(cells, expected);
    }

    void tagHistoryExport()
    {
        MainWindow w;
        w.show();
        auto *tags = w.findChild<TagWidget *>();
        // Three key=value pairs in one message become three rows with the same time.
        tags->handleTagAt(QStringLiteral("CALC"),
                          QStringLiteral("t=-40.25 f=@SUM(1) g=+7"),
                          QStringLiteral("09:41:08.512"));
        tags->handleTagAt(QStringLiteral("CALC"),
                          QStringLiteral("=1+2 as text"),
                          QStringLiteral("09:41:09.000"));
        const QString path = dir.filePath(QStringLiteral("calc.csv"));
        ModalDriver dialog(chooseFile(path), testWaitMs, "QFileDialog");
        tags->panel(QStringLiteral("CALC"))
                ->findChild<QPushButton *>(QStringLiteral("exportButton"))
                ->click();
        QVERIFY(dialog.answered());

        QString error;
        const QList<QStringList> cells = readWithPython(python, path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The message without a pair gives one row with an empty key and its whole text as the
        // value, prefixed because it starts with =.
        QCOMPARE(cells,
                 (QList<QStringList>{{"time", "key", "value"},
                                     {"09:41:08.512", "t", "-40.25"},
                                     {"09:41:08.512", "f", "'@SUM(1)"},
                                     {"09:41:08.512", "g", "+7"},
                                     {"09:41:09.000", "", "'=1+2 as text"}}));
    }
};

QTEST_MAIN(tst_CsvExport)
#include "tst_csvexport.moc"
