#include "tagfilterdialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

// The tag filter's editor: what it shows of a set of tags and the set it makes of what was typed.
class tst_TagFilterDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTheTagsSortedOnePerLine()
    {
        TagFilterDialog dialog(QSet<QString>{"WDG", "ADC", "a-b", "Z_1"});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tag filter – Raw view"));
        QVERIFY(dialog.findChild<QLabel *>()->text().contains(
                QLatin1String("<b>hidden from the Raw view</b>")));
        // Code-unit order: upper case before lower case.
        QCOMPARE(dialog.findChild<QPlainTextEdit *>()->toPlainText(),
                 QStringLiteral("ADC\nWDG\nZ_1\na-b"));
        QCOMPARE(TagFilterDialog({}).findChild<QPlainTextEdit *>()->toPlainText(), QString());
    }

    void typedNamesBecomeTags_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QSet<QString>>("tags");

        QTest::newRow("trimmed, upper case, once")
                << "  wdg \nWDG\n\n\tWdg\t" << QSet<QString>{"WDG"};
        QTest::newRow("several") << "video\nadc\n" << QSet<QString>{"VIDEO", "ADC"};
        QTest::newRow("CR LF line ends") << "wdg\r\nadc\r\n" << QSet<QString>{"WDG", "ADC"};
        QTest::newRow("empty clears the filter") << "" << QSet<QString>{};
        QTest::newRow("blank lines only") << "\n   \n\t\n" << QSet<QString>{};
        // Brackets are not taken off: such a name matches no tag.
        QTest::newRow("brackets stay") << "[wdg]" << QSet<QString>{"[WDG]"};
    }

    void typedNamesBecomeTags()
    {
        QFETCH(QString, typed);
        QFETCH(QSet<QString>, tags);
        TagFilterDialog dialog(QSet<QString>{"OLD"});
        dialog.findChild<QPlainTextEdit *>()->setPlainText(typed);
        QCOMPARE(dialog.tags(), tags);
    }
};

QTEST_MAIN(tst_TagFilterDialog)
#include "tst_tagfilterdialog.moc"
