#include "appsetup.h"
#include "connectdialog.h"
#include "mainwindow.h"
#include "tagwidget.h"
#include "videowidget.h"

#include <QAbstractButton>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

namespace {

struct Glyph
{
    QString family;
    quint32 index = 0;
    qreal pixelSize = 0;
};

// The glyphs the button's own font draws for the characters at [from, from + length), as laid
// out: fallback fonts included.
QList<Glyph> glyphsOf(const QString &text, const QFont &font, int from, int length)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<Glyph> glyphs;
    for (const QGlyphRun &run : layout.glyphRuns(from, length)) {
        for (quint32 index : run.glyphIndexes())
            glyphs << Glyph{run.rawFont().familyName(), index, run.rawFont().pixelSize()};
    }
    return glyphs;
}

// Arrows, technical symbols, shapes, dingbats and pictographs; punctuation such as "…" is text.
bool isSymbol(char32_t c)
{
    return c >= 0x2190;
}

// Every button under the root whose text holds a symbol.
QList<QAbstractButton *> symbolButtons(QWidget *root)
{
    QList<QAbstractButton *> found;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        const QList<uint> text = button->text().toUcs4();
        if (std::any_of(text.begin(), text.end(), isSymbol))
            found << button;
    }
    return found;
}

} // namespace

class TestButtonGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void everySymbolHasAGlyph_data();
    void everySymbolHasAGlyph();
    void videoPanelSymbolsShareOneSize();
};

void TestButtonGlyphs::everySymbolHasAGlyph_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("main window") << "window";
    QTest::newRow("tag panel") << "tag";
    QTest::newRow("connect dialog") << "dialog";
    QTest::newRow("video panel, every state") << "states";
}

// Each symbol on a button is drawn from the symbol font with a real glyph (index 0 is the empty
// box), never from a colour emoji font or not at all.
void TestButtonGlyphs::everySymbolHasAGlyph()
{
    QFETCH(QString, where);
    MainWindow window;
    ConnectDialog dialog(&window);
    window.findChild<TagWidget *>()->handleTag("WDG", "uptime=1");
    QWidget *root = where == "dialog" ? static_cast<QWidget *>(&dialog) : &window;
    QList<QAbstractButton *> buttons = symbolButtons(root);
    auto *video = window.findChild<VideoWidget *>();
    if (where == "tag")
        buttons = symbolButtons(window.findChild<TagWidget *>());
    QStringList texts;
    if (where == "states") {
        // The faces the panel's buttons take as they change state.
        texts = {QString::fromUtf8("\u25A0"),
                 QString::fromUtf8("\u25B6"),
                 QString::fromUtf8("\U0001F50A"),
                 QString::fromUtf8("\u23F9"),
                 QString::fromUtf8("\u25A3")};
        buttons = {video->findChild<QAbstractButton *>("startStopButton")};
    }
    QVERIFY(!buttons.isEmpty());
    for (QAbstractButton *button : buttons) {
        const QStringList faces = texts.isEmpty() ? QStringList{button->text()} : texts;
        for (const QString &face : faces) {
            for (int i = 0; i < face.size();
                 i += QChar::isHighSurrogate(face.at(i).unicode()) ? 2 : 1) {
                const int length = QChar::isHighSurrogate(face.at(i).unicode()) ? 2 : 1;
                const char32_t c = face.mid(i, length).toUcs4().value(0);
                if (!isSymbol(c))
                    continue;
                const QList<Glyph> glyphs = glyphsOf(face, button->font(), i, length);
                const QString what = QStringLiteral("U+%1 on %2 (%3)")
                                             .arg(uint(c), 4, 16, QLatin1Char('0'))
                                             .arg(button->objectName(), button->toolTip());
                QVERIFY2(glyphs.size() == 1, qPrintable(what));
                QVERIFY2(glyphs.first().index != 0, qPrintable(what + " has no glyph"));
                QVERIFY2(glyphs.first().family == "Symbola",
                         qPrintable(what + " drawn from " + glyphs.first().family));
            }
        }
    }
}

void TestButtonGlyphs::videoPanelSymbolsShareOneSize()
{
    VideoWidget panel;
    QSet<qreal> sizes;
    for (QAbstractButton *button : symbolButtons(&panel)) {
        for (const Glyph &glyph :
             glyphsOf(button->text(), button->font(), 0, button->text().size()))
            sizes << glyph.pixelSize;
    }
    QCOMPARE(sizes.size(), 1);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The style, palette and fonts the program starts with.
    setUpApplication(app);
    TestButtonGlyphs test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_buttonglyphs.moc"
