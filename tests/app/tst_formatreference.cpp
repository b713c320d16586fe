/*
 * Turns the example lines of the format reference into the bytes a firmware would send and plays
 * them over a local TCP connection into a real main window. section() cuts out a chapter,
 * functionBody() narrows it to one C function, and printed() makes the bytes; the tests then
 * compare the raw view, the table and the tag panels with what those lines should give. The window
 * must be connected before the stream is written, and as the bytes arrive through the event loop,
 * results are mostly polled with a timeout. A last test holds the names and limits quoted in the
 * reference against the widgets and constants themselves.
 */
#include "appsetup.h"
#include "connectdialog.h"
#include "formatreferencedialog.h"
#include "logpane.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

const QString &reference()
{
    return FormatReferenceDialog::referenceText();
}

// The part of the reference from the heading starting with the given text to the next rule
// after it.
QStringList section(const QString &heading)
{
    const QStringList lines = reference().split(u'\n');
    QStringList out;
    bool inside = false;
    // The heading's own line and the rule below it are left out: the extra step passes the rule,
    // and continue then moves on to the first line of text. A heading that is not found gives an
    // empty list.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(heading)) {
            inside = true;
            ++i; // the rule below the heading
            continue;
        }
        // A rule ends the section when the next line starts with a digit, which marks it as the
        // rule above the next numbered heading. The last section has no such rule after it and
        // runs to the end of the text.
        if (inside && lines[i].contains(QChar(0x2500)) && i + 1 < lines.size()
            && !lines[i + 1].isEmpty() && lines[i + 1].at(0).isDigit())
            break;
        if (inside)
            out.append(lines[i]);
    }
    return out;
}

// The body of a C function of the complete example, "void name(...)" to its closing brace.
QStringList functionBody(const QStringList &lines, const QString &name)
{
    // An opening brace on a line of its own ends up in the body, which does no harm: printed()
    // returns nothing for lines without a call.
    QStringList body;
    bool inside = false;
    for (const QString &line : lines) {
        if (line.trimmed().startsWith(QStringLiteral("void %1(").arg(name))) {
            inside = true;
            continue;
        }
        // The first line holding just a closing brace ends the body, whatever its indentation, so
        // the example functions must not have nested blocks closed on a line of their own.
        if (inside && line.trimmed() == QLatin1String("}"))
            break;
        if (inside)
            body.append(line);
    }
    return body;
}

// What a firmware's printf would send for the format string of one uart_printf line: the C
// escapes decoded and every conversion replaced by a number of its kind.
QByteArray printed(const QString &call, int run)
{
    const qsizetype open = call.indexOf(QLatin1String("uart_printf(\""));
    // Lines without a call and calls that are commented out send nothing, so callers can pass
    // whole sections and bodies without filtering them first.
    if (open < 0 || call.trimmed().startsWith(QLatin1String("//")))
        return {};
    QByteArray out;
    // 13 is the length of the text searched for above, including the opening quote, so i starts at
    // the first character of the format string.
    qsizetype i = open + 13;
    int conversion = 0;
    // Stops at the first quote that is not escaped, as the backslash branch consumes escaped ones.
    // The arguments after the format string are never read, which is why the numbers have to be
    // made up.
    while (i < call.size() && call[i] != u'"') {
        const QChar c = call[i];
        if (c == u'\\') {
            const QChar e = call[i + 1];
            if (e == u'n') {
                out += '\n';
                i += 2;
            } else if (e == u'0') {
                // Takes exactly three octal digits: "033" gives 27, the escape character. The step
                // of 4 passes the backslash and the digits.
                out += char(call.mid(i + 1, 3).toInt(nullptr, 8)); // \033
                i += 4;
            } else {
                // Any other escape gives the character after the backslash, which suits an escaped
                // quote or backslash.
                out += e.toLatin1();
                i += 2;
            }
        } else if (c == u'%') {
            // The conversion runs up to its type letter, so a precision or a length such as the l
            // of %lu becomes part of spec and is not printed.
            qsizetype end = i + 1;
            while (end < call.size() && !QStringLiteral("dufs").contains(call[end]))
                ++end;
            const QString spec = call.mid(i + 1, end - i);
            ++conversion;
            // The values depend on the run and on the position in the line, so a mixed-up report
            // or column shows in a comparison. With run 1, "%lu,%.2f,%.3f,%.4f" gives
            // 1001,12.50,13.500,14.5000; for ".2f" the middle part "2" is the number of decimals.
            if (spec.endsWith(u'f')) {
                const int decimals = spec.mid(1, spec.size() - 2).toInt();
                out += QByteArray::number(run * 10 + conversion + 0.5, 'f', decimals);
            } else {
                out += QByteArray::number(run * 1000 + conversion);
            }
            i = end + 1;
        } else {
            out += QString(c).toUtf8();
            ++i;
        }
    }
    return out;
}

QByteArray printedBody(const QStringList &body, int run)
{
    // The conversion count starts anew for each line, as it is local to printed(); lines of the
    // same run therefore repeat the same numbers.
    QByteArray out;
    for (const QString &line : body)
        out += printed(line, run);
    return out;
}

QStringList rawLines(MainWindow &w)
{
    const LogPane *pane = w.findChild<RawView *>()->pane();
    QStringList lines;
    for (qint64 row = 0; row < pane->rowCount(); ++row)
        lines.append(pane->rowText(row).mid(16)); // "[hh:mm:ss.zzz]  "
    return lines;
}

QList<QStringList> tableRows(TagPanel *panel)
{
    // Reads key and value as displayed. Both cells of each row must hold an item, since they are
    // used without a check.
    QTableWidget *table = panel->findChild<QTableWidget *>(QStringLiteral("currentTable"));
    QList<QStringList> rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows.append({table->item(r, 0)->text(), table->item(r, 1)->text()});
    return rows;
}

} // namespace

// The format reference's own examples, sent as a firmware would print them, must come out of
// the program the way the reference says.
class FormatReferenceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        // Settings stay on disk between runs; clearing them keeps values stored by an earlier run
        // out of these tests.
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
    }

    void completeExampleBootsIntoEveryView()
    {
        const QStringList example = section(QStringLiteral("7. COMPLETE EXAMPLE"));
        const QStringList init = functionBody(example, QStringLiteral("debug_init"));
        const QStringList status = functionBody(example, QStringLiteral("report_status"));
        const QStringList dump = functionBody(example, QStringLiteral("show_memory_dump"));
        // An empty list means that the heading or the function name no longer matches the
        // reference.
        QVERIFY(!init.isEmpty() && !status.isEmpty() && !dump.isEmpty());

        // What the previous run left: text and rows of other columns before the reset.
        QByteArray stream("leftover from the last run\n1,2\n[WDG] uptime=999\n");
        // Each call gets its own run number, 0 for the start, 1 to 3 for the reports and 4 for the
        // dump, so the numbers printed tell the runs apart.
        stream += printedBody(init, 0);
        for (int run = 1; run <= 3; ++run)
            stream += printedBody(status, run);
        stream += printedBody(dump, 4);
        // The expected lines come from the very bytes that are sent. Skipping empty parts drops
        // the piece after the final newline, which is not a line.
        const QStringList sent = QString::fromUtf8(stream).split(u'\n', Qt::SkipEmptyParts);
        const qsizetype boot = sent.indexOf(QStringLiteral("[TRACEWELLCLEAR]"));
        // The clear line must not come first, or there would be nothing before it for the reset to
        // remove.
        QVERIFY(boot > 0);

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        // Has to exist before the action is triggered: the callback fills in the connect dialog
        // while it is open, and answered() is checked as soon as trigger() returns.
        ModalDriver driver([&server](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            QVERIFY(dialog);
            dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
            dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
            // listen() was given no port, so the system picked a free one and the dialog has to be
            // told which.
            dialog->findChild<QSpinBox *>("portSpin")->setValue(server.serverPort());
            dialog->accept();
        });
        w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
        QVERIFY(driver.answered());
        QVERIFY(server.waitForNewConnection(testWaitMs));
        QTcpSocket *peer = server.nextPendingConnection();
        peer->write(stream);

        // Raw output: after the reset, the clear line first, then every line verbatim.
        const QStringList expectedRaw = sent.mid(boot);
        // One row more than was sent, for the program's own notice. Waiting for the count first
        // means the exact comparison below runs on the complete list.
        QTRY_COMPARE_WITH_TIMEOUT(rawLines(w).size(), expectedRaw.size() + 1, testWaitMs);
        QStringList shown = rawLines(w);
        // The screenshot request's outcome is reported right after its line.
        const QString notice = shown.takeLast();
        QVERIFY2(notice.startsWith(QLatin1String("[TRACEWELL] [SCREENSHOT] tag received")),
                 qPrintable(notice));
        QCOMPARE(shown, expectedRaw);

        // Table: the header's columns and one row per report, nothing else.
        auto *table = w.findChild<TableView *>();
        // The column header has to follow the clear line directly, as the table's names are
        // compared with this one line.
        const QString &header = sent.at(boot + 1);
        QVERIFY(header.startsWith(u'#'));
        QCOMPARE(table->columnNames(), header.mid(1).split(u','));
        QList<QStringList> rows;
        for (const QString &line : expectedRaw) {
            // Data rows are recognised by having neither a header nor a tag mark and three commas,
            // thus four fields. The leftover "1,2" lies before the boot line and is not in this
            // list.
            if (!line.startsWith(u'#') && !line.startsWith(u'[') && line.count(u',') == 3)
                rows.append(line.split(u','));
        }
        // One row for each status report; it also keeps the comparison below from passing with two
        // empty lists.
        QCOMPARE(rows.size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(table->storedRows(), rows, testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
                w.findChild<TableView *>()->findChild<QTableWidget *>()->rowCount(), 3, testWaitMs);

        // Tag monitor: one panel per tag, updated in place, lists below their key; the
        // leftover WDG panel of before the reset is gone.
        auto *tags = w.findChild<TagWidget *>();
        QStringList titles;
        for (TagPanel *panel : tags->panelsInOrder())
            titles.append(panel->tagName());
        QCOMPARE(titles, (QStringList{"WDG", "VIDEO", "KICKSTART", "SCREENSHOT"}));
        TagPanel *wdg = tags->panel(QStringLiteral("WDG"));
        // The three status reports. Had the panel outlived the reset, the leftover uptime=999
        // would make it four.
        QCOMPARE(wdg->historyCount(), 3);
        // On a string list the pattern has to match a whole entry, hence the trailing ".*". The
        // last match is the report of run 3, whose values the panel must show.
        const QString lastWdg = expectedRaw.at(
                expectedRaw.lastIndexOf(QRegularExpression(QStringLiteral("\\[WDG\\] .*"))));
        // Six characters are the tag and its space. For a line "[WDG] uptime=3001 free=3002" this
        // leaves two pairs, and section() takes what follows the first equals sign.
        const QStringList pairs = lastWdg.mid(6).split(u' ');
        QTRY_COMPARE_WITH_TIMEOUT(tableRows(wdg),
                                  (QList<QStringList>{{"uptime", pairs[0].section(u'=', 1)},
                                                      {"free", pairs[1].section(u'=', 1)}}),
                                  testWaitMs);
        // The value of Devs is a list separated by a semicolon: each item gets a row, and the key
        // stands beside the first one only.
        QTRY_COMPARE_WITH_TIMEOUT(tableRows(tags->panel(QStringLiteral("KICKSTART"))),
                                  (QList<QStringList>{{"version", "3.1"},
                                                      {"rev", "40.68"},
                                                      {"Devs", "trackdisk.device"},
                                                      {"", "input.device"}}),
                                  testWaitMs);
        QCOMPARE(tags->panel(QStringLiteral("SCREENSHOT"))->historyCount(), 2);

        // The clear-screen example empties every view.
        const QStringList first = section(QStringLiteral("1. RAW OUTPUT"));
        QByteArray clear;
        for (const QString &line : first) {
            // Looks for the escape as the reference spells it, a backslash and digits; printed()
            // then turns it into the real control character.
            if (line.contains(QLatin1String("\\033[2J")))
                clear = printed(line, 0);
        }
        QCOMPARE(clear, QByteArray("\x1b[2J\x1b[H"));
        // The clear codes end without a newline, so this text continues the same line. The raw
        // view must show the text alone, without the codes.
        peer->write(clear + "after the clear\n");
        QTRY_COMPARE_WITH_TIMEOUT(
                rawLines(w), QStringList{QStringLiteral("after the clear")}, testWaitMs);
        // The text has no delimiter and no header came since the clear, so it forms a single row
        // under a default column name. These two are read without waiting, so the table must be up
        // to date once the raw line shows.
        QCOMPARE(table->storedRows().size(), 1);
        QCOMPARE(table->columnNames(), QStringList{QStringLiteral("Col 1")});
        QTRY_VERIFY_WITH_TIMEOUT(tags->panelsInOrder().isEmpty(), testWaitMs);
    }

    void tagExamplesShowAsTheReferenceSays()
    {
        QByteArray stream;
        for (const QString &line : section(QStringLiteral("2. TAG MONITOR")))
            stream += printed(line, 1);
        // Makes sure the example without pairs is in the stream, since the label check below
        // depends on it.
        QVERIFY(stream.contains("[KICKSTART] booting from DF0:\n"));

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        ModalDriver driver([&server](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
            dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
            dialog->findChild<QSpinBox *>("portSpin")->setValue(server.serverPort());
            dialog->accept();
        });
        w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
        QVERIFY(driver.answered());
        QVERIFY(server.waitForNewConnection(testWaitMs));
        server.nextPendingConnection()->write(stream);

        auto *tags = w.findChild<TagWidget *>();
        // The panel does not exist until its first line has arrived, so the pointer is tested
        // before the history is read.
        QTRY_VERIFY_WITH_TIMEOUT(tags->panel(QStringLiteral("KICKSTART"))
                                         && tags->panel(QStringLiteral("KICKSTART"))->historyCount()
                                                    == 3,
                                 testWaitMs);
        TagPanel *kick = tags->panel(QStringLiteral("KICKSTART"));
        // Without pairs the raw string after the tag is shown; the list keeps its two rows.
        auto *label = kick->findChild<QLabel *>(QStringLiteral("rawLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("booting from DF0:"), testWaitMs);
        // isHidden() reads the label's own state. The window is never shown here, so isVisible()
        // would be false whatever the label does.
        QVERIFY(!label->isHidden());
        // Compares the first two rows and ignores any that follow them.
        QCOMPARE(tableRows(kick).mid(0, 2),
                 (QList<QStringList>{{"Devs", "trackdisk.device"}, {"", "input.device"}}));
        TagPanel *video = tags->panel(QStringLiteral("VIDEO"));
        QVERIFY(video);
        QTRY_COMPARE_WITH_TIMEOUT(
                tableRows(video),
                (QList<QStringList>{{"mode", "PAL"}, {"res", "320x256"}, {"fps", "50"}}),
                testWaitMs);
        QVERIFY(tags->panel(QStringLiteral("WDG")));
    }

    // Names of controls the reference points to exist under those names.
    void namedControlsExist()
    {
        MainWindow w;
        QAction *folder = nullptr;
        // The menu and its entry are found by their displayed text, because that is what the
        // reference quotes; renaming either one means changing the text too.
        for (QAction *menu : w.menuBar()->actions()) {
            if (menu->text() != QLatin1String("Einstellungen"))
                continue;
            for (QAction *entry : menu->menu()->actions()) {
                if (entry->text() == QStringLiteral("Screenshot-Ordner…"))
                    folder = entry;
            }
        }
        QVERIFY(folder);
        QVERIFY(reference().contains(QStringLiteral("\"Einstellungen → Screenshot-Ordner…\"")));

        ConnectDialog dialog(nullptr);
        QStringList labels;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            labels.append(label->text());
        QVERIFY(labels.contains(QStringLiteral("Log file:")));
        QVERIFY(reference().contains(QStringLiteral("(\"Log file:\")")));
        // The connection tests above choose this tab by its index 1, so its position matters as
        // well as its name.
        QCOMPARE(dialog.findChild<QTabWidget *>("tabs")->tabText(1),
                 QStringLiteral("Netzwerk (TCP)"));

        auto *box = w.findChild<TableView *>()->findChild<QComboBox *>();
        QString delimiters;
        // Each entry carries its delimiter as a character code. Joined in order they must be
        // comma, semicolon, tab, bar and space, the same sequence as in the quoted sentence.
        for (int i = 0; i < box->count(); ++i)
            delimiters += QChar(box->itemData(i).toInt());
        QCOMPARE(delimiters, QStringLiteral(",;\t| "));
        QVERIFY(reference().contains(
                QStringLiteral("Supported delimiters (selectable in UI): , ; TAB | SPACE")));
        QVERIFY(reference().contains(QStringLiteral("newest 500 rows")));
        QCOMPARE(w.findChild<TableView *>()->rowLimit(), 500);
        // From here on the expected phrases are built from the widgets' constants, so changing a
        // limit fails the test until the reference names the new number.
        QVERIFY(reference().contains(QStringLiteral("last %1 values").arg(TagPanel::historyLimit)));
        QVERIFY(reference().contains(QStringLiteral("up to %1 panels").arg(TagWidget::maxPanels)));
        QVERIFY(reference().contains(
                QStringLiteral("first %1 keys of its tag and the first %2 items")
                        .arg(TagPanel::maxKeys)
                        .arg(TagPanel::maxPieces)));
        QVERIFY(reference().contains(
                QStringLiteral("first %1 characters").arg(TagPanel::maxHistoryChars)));
    }
};

QTEST_MAIN(FormatReferenceTest)
#include "tst_formatreference.moc"
