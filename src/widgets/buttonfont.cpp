#include "buttonfont.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

#include <utility>

namespace {

const QString symbolFamily = QStringLiteral("Symbola");

// The symbols the program's buttons carry, with the words shown in their place; short, for the
// narrow video buttons.
const std::pair<const char16_t *, const char16_t *> plainWords[] = {
        {u"\u25B2", u"Up"},       // ▲ previous match
        {u"\u25BC", u"Dn"},       // ▼ next match
        {u"\U0001F4CB ", u""},    // 📋 before "Copy"
        {u"\U0001F4CB", u"Copy"}, // 📋
        {u"\u2715", u"X"},        // ✕ close
        {u"\u21BB", u"Re"},       // ↻ refresh
        {u"\u25B6", u"Go"},       // ▶ start, resume
        {u"\u25A0", u"Stop"},     // ■ stop capture
        {u"\u275A\u275A", u"II"}, // ❚❚ freeze
        {u"\U0001F4F7", u"Shot"}, // 📷 screenshot
        {u"\u23FA", u"Rec"},      // ⏺ record
        {u"\u23F9", u"Stop"},     // ⏹ stop
        {u"\u25A3", u"End"},      // ▣ stop recording
        {u"\u26F6", u"Full"},     // ⛶ fullscreen
        {u"\U0001F50A", u"Snd"},  // 🔊 sound on
        {u"\U0001F508", u"Mute"}, // 🔈 sound off
};

// Rewrites a button's text before it is painted, so that a text set at any time is caught.
class PlainButtonText : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::Polish) {
            if (auto *button = qobject_cast<QAbstractButton *>(watched)) {
                const QString plain = plainButtonText(button->text());
                if (plain != button->text())
                    button->setText(plain);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QFont buttonSymbolFont(const QFont &base)
{
    QFont font = base;
    font.setFamilies({symbolFamily});
    return font;
}

QFont buttonTextFont(const QFont &base)
{
    QFont font = base;
    // The family the words are drawn in now: a requested name may be an alias ("Sans Serif")
    // that matches no installed family by itself and would leave the words to the symbol font.
    font.setFamilies({QFontInfo(base).family(), symbolFamily});
    return font;
}

bool buttonSymbolFontInstalled()
{
    static const bool installed = QFontDatabase::families().contains(symbolFamily);
    return installed;
}

QString plainButtonText(const QString &text)
{
    QString plain = text;
    for (const auto &[symbol, word] : plainWords)
        plain.replace(QString::fromUtf16(symbol), QString::fromUtf16(word));
    return plain;
}

bool installPlainButtonTextFallback(bool force)
{
    if (!force && buttonSymbolFontInstalled())
        return false;
    qApp->installEventFilter(new PlainButtonText(qApp));
    return true;
}
