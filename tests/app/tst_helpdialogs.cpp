/*
 * Opens the format reference and the about dialog and checks what a user can see and do in them.
 * The wording is tested on the static reference text, while selecting, copying and closing are
 * tested on live widgets, which small helpers find by type or displayed text. Dialogs run with
 * exec() block the test, so a ModalDriver must be set up beforehand to press the button that ends
 * them.
 */
#include "aboutdialog.h"
#include "appsetup.h"
#include "formatreferencedialog.h"
#include "modaldriver.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

// The length counts: a line of the reference containing this character must equal the whole rule
// of 60.
const QString rule(60, QChar(0x2500));

// Returns the first button with exactly this text, or null if there is none, so callers check the
// result before clicking.
QPushButton *button(QWidget &dialog, const QString &text)
{
    const auto buttons = dialog.findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Callers use the result unchecked, so the dialog passed in must contain an editor.
QPlainTextEdit *editor(QWidget &dialog)
{
    return dialog.findChild<QPlainTextEdit *>();
}

// Matches the complete text of a label, not a part of it; null means no such label.
QLabel *labelWithText(QWidget &dialog, const QString &text)
{
    const auto labels = dialog.findChildren<QLabel *>();
    for (QLabel *l : labels) {
        if (l->text() == text)
            return l;
    }
    return nullptr;
}

const QString copyText = QStringLiteral("📋  Copy to clipboard");

} // namespace

class HelpDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void referenceOpensAtTitleLine()
    {
        FormatReferenceDialog dialog(nullptr);
        dialog.show();
        // The scroll position and the line at the top depend on the layout, which is settled once
        // the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tracewell – Format Reference"));
        const QString text = editor(dialog)->toPlainText();
        QVERIFY(text.startsWith(QStringLiteral("# Tracewell – Output Format Reference\n"
                                               "# Give this text to your AI assistant to "
                                               "generate compatible UART output.\n")));
        // The dialog shows the text trimmed, so it must not end in a newline. The check above has
        // already ruled out an empty text, for which back() would be invalid.
        QVERIFY(!text.back().isSpace());
        QCOMPARE(editor(dialog)->verticalScrollBar()->value(), 0);
        // Asks for the line under the top left corner: block 0 means the title line is really at
        // the top, beyond the scroll bar reading zero.
        QCOMPARE(editor(dialog)->cursorForPosition(QPoint(0, 0)).blockNumber(), 0);
    }

    void referenceHasTheSevenHeadingsBetweenRules()
    {
        const QStringList lines = FormatReferenceDialog::referenceText().trimmed().split(u'\n');
        const QStringList headings = {
                QStringLiteral("1. RAW OUTPUT  (always active)"),
                QStringLiteral("2. TAG MONITOR  (side panel, one widget per tag)"),
                QStringLiteral("3. TABLE VIEW  (structured / CSV data)"),
                QStringLiteral("4. LIVE LOGGING"),
                QStringLiteral("5. AUTOMATIC SCREENSHOT TRIGGER  (V4L2 / HDMI grabber tab)"),
                QStringLiteral("6. SENDING DATA BACK TO THE FIRMWARE  (debugging)"),
                QStringLiteral("7. COMPLETE EXAMPLE  (Ferrow / Amiga hardware emulation)"),
        };
        QList<int> ruleIndexes;
        for (int i = 0; i < lines.size(); ++i) {
            // A line with even one of these characters has to be a full rule, so they cannot be
            // used for drawing elsewhere in the text.
            if (lines.at(i).contains(QChar(0x2500))) {
                QCOMPARE(lines.at(i), rule);
                ruleIndexes.append(i);
            }
        }
        // Seven headings need 14 rules. The check also keeps the index lookups of the next loop
        // within the list.
        QCOMPARE(ruleIndexes.size(), 2 * headings.size());
        for (int h = 0; h < headings.size(); ++h) {
            // Heading h lies between rules 2h and 2h + 1, which must be two lines apart. For h = 1
            // these are rules 2 and 3. The section() helper of the format reference test cuts the
            // chapters by this same layout.
            const int above = ruleIndexes.at(2 * h);
            QCOMPARE(ruleIndexes.at(2 * h + 1), above + 2);
            QCOMPARE(lines.at(above + 1), headings.at(h));
        }
    }

    void referenceQuotesExactLines_data()
    {
        QTest::addColumn<QString>("line");
        // Compared as whole lines, so the indentation and the double spaces count. A doubled
        // backslash stands for the single one a reader sees in the C example.
        const char *exact[] = {
                // NOLINTBEGIN: one quoted line, written in two pieces.
                "    uart_printf(\"\\033[2J\\033[H\");   // standard VT100 clear-screen + cursor "
                "home",
                // NOLINTEND
                "    uart_printf(\"[TRACEWELLCLEAR]\\n\");",
                "    [TAGNAME] key1=value1 key2=value2 ...",
                "    uart_printf(\"[KICKSTART] Devs=trackdisk.device;input.device\\n\");",
                "    uart_printf(\"#time_ms,temperature,voltage,current\\n\");",
                "    uart_printf(\"%lu,%.2f,%.3f,%.4f\\n\",",
                "Supported delimiters (selectable in UI): , ; TAB | SPACE",
                "Every received line is appended with a  hh:mm:ss.zzz  timestamp.",
                "    uart_printf(\"[SCREENSHOT] memdump_%lu.png\\n\", HAL_GetTick());",
        };
        // The line also serves as the row's name, so a failure says which quote is gone.
        for (const char *line : exact)
            QTest::newRow(line) << QString::fromUtf8(line);
    }

    void referenceQuotesExactLines()
    {
        QFETCH(QString, line);
        const QStringList lines = FormatReferenceDialog::referenceText().split(u'\n');
        // On a list, contains() wants an entry equal to the line; a line that merely includes the
        // quote does not pass.
        QVERIFY2(lines.contains(line), qPrintable(line));
    }

    void referenceMentionsProtocolDetails_data()
    {
        QTest::addColumn<QString>("phrase");
        // These need to appear somewhere in the text, not as lines of their own, so the wording
        // around them may change.
        const char *phrases[] = {"\"Netzwerk (TCP)\"",
                                 "[SCREENSHOT] <filename>",
                                 "\"Einstellungen → Screenshot-Ordner…\"",
                                 "\"Verlauf\"",
                                 "_1, _2, …",
                                 ".png",
                                 "\"Pause\"",
                                 "\"Senden\"",
                                 "\\n \\r \\t \\xHH",
                                 "(none / LF / CRLF / CR)",
                                 "Col 1, Col 2, …",
                                 "uart_init(115200);"};
        for (const char *phrase : phrases)
            QTest::newRow(phrase) << QString::fromUtf8(phrase);
    }

    void referenceMentionsProtocolDetails()
    {
        QFETCH(QString, phrase);
        // A substring search over the whole text, unlike the whole-line check of
        // referenceQuotesExactLines().
        QVERIFY2(FormatReferenceDialog::referenceText().contains(phrase), qPrintable(phrase));
    }

    void referenceIsReadOnlyButSelectable()
    {
        FormatReferenceDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPlainTextEdit *edit = editor(dialog);
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->font().family(), QStringLiteral("Monospace"));
        QCOMPARE(edit->font().pointSize(), 9);
        const QString before = edit->toPlainText();
        // Typing, Delete and Backspace would each change an editable text; here they must leave it
        // as it was.
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("xyz"));
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->toPlainText(), before);

        // A mouse drag over the first line selects part of it, and the copy shortcut copies
        // just that part.
        QWidget *viewport = edit->viewport();
        // A cursor made from the document stands at its start, so its rectangle marks the
        // beginning of the first line. The rectangle is in viewport coordinates, which is why the
        // mouse events go to the viewport.
        const QRect firstLine = edit->cursorRect(QTextCursor(edit->document()));
        QTest::mousePress(viewport, Qt::LeftButton, {}, firstLine.center());
        QTest::mouseMove(viewport, firstLine.center() + QPoint(120, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, firstLine.center() + QPoint(120, 0));
        const QString selected = edit->textCursor().selectedText();
        QVERIFY(!selected.isEmpty());
        // The drag starts at the left edge and stays on one line, so the selection has to be a
        // beginning of the first line.
        QVERIFY(before.section(u'\n', 0, 0).startsWith(selected));
        // A known old value shows that the shortcut really wrote to the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
        QTest::keySequence(edit, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
        // Different limits mean the window can be resized, unlike the about dialog with its fixed
        // size.
        QVERIFY(dialog.minimumSize() != dialog.maximumSize());
        QCOMPARE(dialog.size(), QSize(720, 620));
    }

    void copyPutsWholeTextOnClipboardAndStaysOpen()
    {
        FormatReferenceDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
        QPlainTextEdit *edit = editor(dialog);
        QTextCursor cursor = edit->textCursor();
        // Selects characters 10 to 20. The button must copy the whole text despite the selection
        // and leave the selection in place.
        cursor.setPosition(10);
        cursor.setPosition(20, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        QPushButton *copy = button(dialog, copyText);
        QVERIFY(copy);
        // As the default button it also answers the Enter key in the dialog.
        QVERIFY(copy->isDefault());
        QTest::mouseClick(copy, Qt::LeftButton);
        // Names the ordinary clipboard, as some platforms keep a separate one for mouse
        // selections.
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
                 FormatReferenceDialog::referenceText().trimmed());
        QVERIFY(dialog.isVisible());
        QCOMPARE(edit->textCursor().selectionStart(), 10);
        QCOMPARE(edit->textCursor().selectionEnd(), 20);
    }

    void referenceIsBuiltOnce()
    {
        const QString &first = FormatReferenceDialog::referenceText();
        FormatReferenceDialog a(nullptr);
        FormatReferenceDialog b(nullptr);
        // Equal data pointers show that both calls give the same stored string; a text built anew
        // with equal content would have another address.
        QCOMPARE(FormatReferenceDialog::referenceText().constData(), first.constData());
        QCOMPARE(editor(a)->toPlainText(), editor(b)->toPlainText());
        QCOMPARE(editor(a)->toPlainText(), first.trimmed());
        // Keeps the comparisons above from passing on an empty or badly cut text.
        QVERIFY(first.size() > 3000);
    }

    void closeAcceptsModalReference()
    {
        auto *dialog = new FormatReferenceDialog(nullptr);
        // exec() runs its own event loop and returns when the dialog closes, so the click has to
        // come from this callback, set up beforehand.
        ModalDriver driver([](QWidget *modal) {
            QPushButton *close = button(*modal, QStringLiteral("Close"));
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
        });
        // The button accepts the dialog; closing it by rejection would return another code.
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        QVERIFY(driver.answered());
        QCOMPARE(driver.className(), QStringLiteral("FormatReferenceDialog"));
        // Created without a parent, so nothing else deletes it.
        delete dialog;
    }

    void aboutHasFixedSizeAndScaledLogo()
    {
        AboutDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Über Tracewell"));
        QCOMPARE(dialog.size(), QSize(400, 280));
        QCOMPARE(dialog.minimumSize(), QSize(400, 280));
        QCOMPARE(dialog.maximumSize(), QSize(400, 280));
        // With equal minimum and maximum sizes, a request for a larger size is cut back to the
        // fixed one.
        dialog.resize(600, 500);
        QCOMPARE(dialog.size(), QSize(400, 280));

        const QSize source = QImage(QStringLiteral(":/icons/TracewellLogo.png")).size();
        // A picture missing from the resources would load as an empty image and leave no size to
        // compare with.
        QVERIFY(!source.isEmpty());
        QLabel *logo = nullptr;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (!label->pixmap().isNull())
                logo = label;
        }
        QVERIFY(logo);
        QCOMPARE(logo->size(), QSize(72, 72));
        // The picture keeps its proportions inside the square label: a source of 144x72 would be
        // shown as 72x36.
        QCOMPARE(logo->pixmap().size(), source.scaled(72, 72, Qt::KeepAspectRatio));

        // Nothing is squeezed or cut off inside the fixed size.
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            // A wrapping label needs more height the narrower it is, so its height is asked for at
            // the present width. Other labels have one preferred size, and for them the width is
            // checked as well.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                                 : label->sizeHint().height();
            QVERIFY2(label->height() >= needed, qPrintable(label->text()));
            if (!label->wordWrap())
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        }
        QPushButton *close = button(dialog, QStringLiteral("Schließen"));
        QVERIFY(close);
        QVERIFY(close->height() >= close->sizeHint().height());

        QVERIFY(labelWithText(dialog, QStringLiteral("Tracewell")));
        QVERIFY(labelWithText(
                dialog, QStringLiteral("UART-Monitor & HDMI-Viewer für Baremetal-Entwicklung")));
    }

    void aboutRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // The expected version comes from the build's own macro, so this row follows a new version
        // without an edit.
        QTest::newRow("version") << 0 << "Version" << QStringLiteral(TRACEWELL_VERSION);
        QTest::newRow("developer") << 1 << "Entwickler"
                                   << "Ilka Morrow";
        QTest::newRow("project") << 2 << "Projekt"
                                 << "Projekt Sturmlaub";
        // The macro is a string literal joined to "Qt " by the compiler, so this is the Qt version
        // the test was built with.
        QTest::newRow("framework") << 3 << "Framework" << QStringLiteral("Qt " QT_VERSION_STR);
        QTest::newRow("language") << 4 << "Sprache"
                                  << "C++20";
    }

    void aboutRows()
    {
        QFETCH(int, row);
        QFETCH(QString, key);
        QFETCH(QString, value);
        AboutDialog dialog(nullptr);
        auto *grid = dialog.findChild<QGridLayout *>();
        QVERIFY(grid);
        // The data covers rows 0 to 4; a row added to the dialog fails here until it has a data
        // row too.
        QCOMPARE(grid->rowCount(), 5);
        // The key is in column 0 and its value in column 1. Both cells must be filled, since an
        // empty one gives a null item and widget() is called on it directly.
        auto *keyLabel = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        auto *valueLabel = qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget());
        QVERIFY(keyLabel && valueLabel);
        QCOMPARE(keyLabel->text(), key);
        QCOMPARE(valueLabel->text(), value);
        QCOMPARE(keyLabel->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }

    void schliessenClosesAbout()
    {
        auto *dialog = new AboutDialog(nullptr);
        ModalDriver driver([](QWidget *modal) {
            QPushButton *close = button(*modal, QStringLiteral("Schließen"));
            QVERIFY(close);
            // Being the default button, it also lets Enter close the dialog.
            QVERIFY(close->isDefault());
            QTest::mouseClick(close, Qt::LeftButton);
        });
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        QVERIFY(driver.answered());
        QCOMPARE(driver.className(), QStringLiteral("AboutDialog"));
        // The dialog object outlives exec(), so its state can still be read before it is deleted
        // below.
        QVERIFY(!dialog->isVisible());
        delete dialog;
    }
};

QTEST_MAIN(HelpDialogsTest)
#include "tst_helpdialogs.moc"
