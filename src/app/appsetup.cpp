/*
 * Sets up the identity and the look that the whole process shares. setApplicationIdentity() works
 * without an application object, while setUpApplication() takes one, calls it first and then goes
 * on to leftover spill files, style, icon and colours. The palette is built in two passes, a
 * general one and one for disabled controls.
 */
#include "appsetup.h"
#include "buttonfont.h"
#include "linestore.h"
#include "spillfile.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QStyleFactory>

#include <cstdio>

namespace {

QPalette darkPalette()
{
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor &color) {
        palette.setBrush(QPalette::All, role, QBrush(color));
    };
    set(QPalette::Window, QColor(43, 43, 43));
    set(QPalette::WindowText, QColor(220, 220, 220));
    set(QPalette::Base, QColor(30, 30, 30));
    set(QPalette::AlternateBase, QColor(38, 38, 38));
    set(QPalette::ToolTipBase, QColor(255, 255, 220));
    set(QPalette::ToolTipText, QColor(0, 0, 0));
    set(QPalette::Text, QColor(220, 220, 220));
    set(QPalette::Button, QColor(60, 60, 60));
    set(QPalette::ButtonText, QColor(220, 220, 220));
    set(QPalette::BrightText, QColor(Qt::red));
    set(QPalette::Link, QColor(66, 165, 245));
    set(QPalette::Highlight, QColor(38, 89, 157));
    set(QPalette::HighlightedText, QColor(Qt::white));
    // Alike in every group, a disabled control would look enabled: its texts and faces are
    // dimmed.
    const auto setDisabled = [&palette](QPalette::ColorRole role, const QColor &color) {
        // Must run after the general pass: that one writes the Disabled group too, through
        // QPalette::All, and would overwrite these colours. Roles not dimmed here, such as Window,
        // keep their general colour when disabled.
        palette.setBrush(QPalette::Disabled, role, QBrush(color));
    };
    setDisabled(QPalette::WindowText, QColor(120, 120, 120));
    setDisabled(QPalette::Text, QColor(120, 120, 120));
    setDisabled(QPalette::ButtonText, QColor(120, 120, 120));
    setDisabled(QPalette::Button, QColor(48, 48, 48));
    setDisabled(QPalette::Base, QColor(36, 36, 36));
    setDisabled(QPalette::HighlightedText, QColor(160, 160, 160));
    return palette;
}

} // namespace

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tracewell"));
    // TRACEWELL_VERSION has to be a quoted string from the build, since QStringLiteral accepts
    // only a literal.
    QCoreApplication::setApplicationVersion(QStringLiteral(TRACEWELL_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Brackwen"));
}

void setUpApplication(QApplication &)
{
    setApplicationIdentity();
    LineStore::removeStaleSpillFiles(SpillFile::defaultFolder());
    // Lets a Wayland compositor match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.brackwen.Tracewell"));
    // Style before palette: switching the style can reset the application palette, which would
    // lose the dark colours if they were set first.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/TracewellLogo.png")));
    QApplication::setPalette(darkPalette());
    if (installPlainButtonTextFallback())
        std::fputs("tracewell: the button font Symbola is not installed (package fonts-symbola); "
                   "buttons show words instead of symbols\n",
                   stderr);
}
