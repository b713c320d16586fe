#include "rawview.h"
#include "testwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

// Reads back what the raw view shows: the pane's blocks with their two runs and colours.
struct Shown
{
    QString stamp;
    QString text;
    QColor stampColor;
    QColor textColor;
};

class RawViewTest : public QObject
{
    Q_OBJECT

private:
    static QPlainTextEdit *pane(RawView &view) { return view.findChild<QPlainTextEdit *>(); }
    static QLineEdit *search(RawView &view) { return view.findChild<QLineEdit *>(); }
    static QString counterText(RawView &view)
    {
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Lines:")))
                return label->text();
        }
        return QString();
    }

    static QList<Shown> shownLines(RawView &view)
    {
        QList<Shown> lines;
        for (QTextBlock b = pane(view)->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text().isEmpty() && !b.next().isValid())
                break; // the empty block after the last line feed
            Shown s;
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (s.stamp.isEmpty()) {
                    s.stamp = f.text();
                    s.stampColor = f.charFormat().foreground().color();
                } else {
                    s.text += f.text();
                    s.textColor = f.charFormat().foreground().color();
                }
            }
            lines.append(s);
        }
        return lines;
    }

private slots:
    void suppression_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("suppressed");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("cyan");

        const QStringList wdg{QStringLiteral("WDG")};
        QTest::newRow("no filter, tag line") << "[WDG] kick" << QStringList() << true << true;
        QTest::newRow("no filter, plain") << "boot ok" << QStringList() << true << false;
        QTest::newRow("suppressed upper") << "[WDG] kick" << wdg << false << false;
        QTest::newRow("suppressed lower") << "[wdg] kick" << wdg << false << false;
        QTest::newRow("suppressed mid-line") << "boot ok [Wdg]" << wdg << false << false;
        QTest::newRow("longer name shown") << "[WDG2] kick" << wdg << true << true;
        QTest::newRow("first name decides") << "[TEMP] x [WDG]" << wdg << true << true;
        QTest::newRow("digit first is no tag") << "[1] value" << wdg << true << false;
        QTest::newRow("empty brackets") << "[] value" << wdg << true << false;
        QTest::newRow("hyphen underscore tag") << "[A-1_x] value" << wdg << true << true;
        QTest::newRow("empty line shown") << "" << wdg << true << false;
    }

    void suppression()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, suppressed);
        QFETCH(bool, shown);
        QFETCH(bool, cyan);

        RawView view;
        view.appendLine(line, QSet<QString>(suppressed.begin(), suppressed.end()));
        const QList<Shown> lines = shownLines(view);
        QCOMPARE(view.lineCount(), shown ? 1 : 0);
        QCOMPARE(counterText(view), QStringLiteral("Lines: %1").arg(shown ? 1 : 0));
        if (!shown) {
            QCOMPARE(pane(view)->document()->toPlainText(), QString());
            return;
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  $"))
                        .match(lines[0].stamp)
                        .hasMatch());
        QCOMPARE(lines[0].stampColor, QColor(0x60, 0x60, 0x60));
        if (!line.isEmpty()) {
            QCOMPARE(lines[0].text, line);
            QCOMPARE(lines[0].textColor,
                     cyan ? QColor(0x56, 0xb6, 0xc2) : QColor(0xd4, 0xd4, 0xd4));
        }
    }

    void counterRestartsAfterClear()
    {
        RawView view;
        view.appendLine(QStringLiteral("one"));
        view.appendLine(QStringLiteral("two"));
        QCOMPARE(counterText(view), QStringLiteral("Lines: 2"));
        view.clear();
        QCOMPARE(counterText(view), QStringLiteral("Lines: 0"));
        QCOMPARE(pane(view)->document()->toPlainText(), QString());
        view.appendLine(QStringLiteral("three"));
        QCOMPARE(counterText(view), QStringLiteral("Lines: 1"));
        QCOMPARE(shownLines(view).size(), 1);
        QCOMPARE(shownLines(view)[0].text, QStringLiteral("three"));
    }

    void copyPutsTimestampedText()
    {
        RawView view;
        view.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), QString());
        view.appendLine(QStringLiteral("hello ä€"));
        view.copyToClipboard();
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(QRegularExpression(
                         QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  hello ä€\\n$"))
                         .match(copied)
                         .hasMatch(),
                 qPrintable(copied));
    }

    void searchSelectsAndWraps()
    {
        RawView view;
        view.appendLine(QStringLiteral("first line"));
        view.appendLine(QStringLiteral("has ABC inside"));
        view.appendLine(QStringLiteral("last line"));
        QLineEdit *field = search(view);

        field->setText(QStringLiteral("abc"));
        QCOMPARE(pane(view)->textCursor().selectedText(), QStringLiteral("ABC"));
        const int first = pane(view)->textCursor().selectionStart();
        QCOMPARE(field->styleSheet(), QString());

        view.findNext(); // only one match: wraps to it again
        QCOMPARE(pane(view)->textCursor().selectionStart(), first);
        view.findPrevious();
        QCOMPARE(pane(view)->textCursor().selectionStart(), first);

        field->setText(QStringLiteral("line"));
        const int firstLine = pane(view)->textCursor().selectionStart();
        view.findNext();
        const int secondLine = pane(view)->textCursor().selectionStart();
        QVERIFY(secondLine > firstLine);
        view.findNext();
        QCOMPARE(pane(view)->textCursor().selectionStart(), firstLine);
        view.findPrevious();
        QCOMPARE(pane(view)->textCursor().selectionStart(), secondLine);

        field->setText(QStringLiteral("nowhere"));
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        field->clear();
        QCOMPARE(field->styleSheet(), QString());
    }

    void findNextWithEmptyFieldDoesNothing()
    {
        RawView view;
        view.appendLine(QStringLiteral("abc"));
        QLineEdit *field = search(view);
        field->setText(QStringLiteral("zzz"));
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        field->blockSignals(true);
        field->clear();
        field->blockSignals(false);
        const QTextCursor before = pane(view)->textCursor();
        view.findNext();
        view.findPrevious();
        QCOMPARE(field->styleSheet(), QStringLiteral("background: #5c2222;"));
        QCOMPARE(pane(view)->textCursor().position(), before.position());
    }

    void autoScrollFollowsAndStopsWhenUserScrollsUp()
    {
        RawView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = pane(view)->verticalScrollBar();
        auto *check = view.findChild<QCheckBox *>();

        for (int i = 0; i < 200; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 50, testWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);

        bar->setValue(bar->maximum() - 20);
        QVERIFY(!check->isChecked());
        QVERIFY(!view.autoScrollEnabled());
        const int held = bar->value();
        for (int i = 0; i < 50; ++i)
            view.appendLine(QStringLiteral("more %1").arg(i));
        QTest::qWait(20);
        QCOMPARE(bar->value(), held);

        bar->setValue(bar->maximum());
        QVERIFY(!check->isChecked());

        bar->setValue(0);
        check->setChecked(true);
        QCOMPARE(bar->value(), bar->maximum());
        view.appendLine(QStringLiteral("after"));
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
    }

    void smallScrollStepsKeepAutoScroll()
    {
        RawView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 200; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        QScrollBar *bar = pane(view)->verticalScrollBar();
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), testWaitMs);
        bar->setValue(bar->maximum() - 5);
        QVERIFY(view.autoScrollEnabled());
        bar->setValue(bar->maximum() - 6);
        QVERIFY(!view.autoScrollEnabled());
    }
};

QTEST_MAIN(RawViewTest)
#include "tst_rawview.moc"
