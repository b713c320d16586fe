/*
 * Checks that symbols in button texts turn into plain words, first on bare strings from a table,
 * then on a live button once the fallback is installed.
 */
#include "buttonfont.h"

#include <QApplication>
#include <QPushButton>
#include <QtTest>

// Without the symbol font the buttons show plain words, also for texts set after they are shown.
class ButtonFontTest : public QObject
{
    Q_OBJECT

private slots:
    void plainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::newRow("start") << QString::fromUtf8("\u25B6") << "Go";
        QTest::newRow("freeze, two symbols") << QString::fromUtf8("\u275A\u275A") << "II";
        QTest::newRow("symbol before a word") << QString::fromUtf8("\U0001F4CB Copy") << "Copy";
        QTest::newRow("record") << QString::fromUtf8("\u23FA") << "Rec";
        QTest::newRow("words stay") << "Clear"
                                    << "Clear";
        // Only the symbol is replaced; the words and spaces on both sides stay.
        QTest::newRow("a user's label with text around")
                << QString::fromUtf8("Pause \U0001F50A now") << "Pause Snd now";
    }

    // QTEST compares the result with the "plain" column of the current row.
    void plainText()
    {
        QFETCH(QString, text);
        QTEST(plainButtonText(text), "plain");
    }

    void fallbackRewritesButtons()
    {
        QVERIFY(installPlainButtonTextFallback(true));
        QWidget window;
        auto *button = new QPushButton(QString::fromUtf8("\u25B6"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The text is polled, so the rewrite may come with a later event and need not happen
        // inside show() or setText(). The second text proves that the button is not handled just
        // once.
        QTRY_COMPARE(button->text(), QStringLiteral("Go"));
        button->setText(QString::fromUtf8("\u25A0"));
        QTRY_COMPARE(button->text(), QStringLiteral("Stop"));
    }

    // The check itself: on these machines the font is installed (scripts/deps.sh).
    void symbolFontFound() { QVERIFY(buttonSymbolFontInstalled()); }
};

QTEST_MAIN(ButtonFontTest)
#include "tst_buttonfont.moc"
