#pragma once

#include "linksettings.h"
#include "sendbar.h"
#include "sourcelabel.h"
#include "targetcontrol.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

class QMainWindow;
class QSplitter;

// What the window remembers between runs, as one plain value, and its one place in the settings
// store ("Brackwen", "Tracewell"). Each key is named once; a key that is absent leaves its
// member's default, which is what a first start shows.
class AppSettings
{
public:
    // A link as the window last had it: what opens it again, and the name and colour (0xRRGGBB)
    // its lines were shown with.
    struct RememberedLink
    {
        LinkSettings settings;
        QString name;
        quint32 colour = 0;
    };

    // As QWidget::saveGeometry, QMainWindow::saveState(0) and QSplitter::saveState give them;
    // empty: none stored.
    QByteArray windowGeometry;
    QByteArray windowState;
    QByteArray mainSplitter;
    QByteArray rightSplitter;
    bool autoReconnect = true;
    int reconnectInterval = 2000;
    // Tag names hidden from the raw view; stored as a list in code-unit order.
    QSet<QString> suppressedTags;
    // The folder of tag-triggered screenshots; empty until the user chooses one.
    QString autoScreenshotDir;
    SendBar::Config sendBar;
    // Whether lines sent from the send bar are shown and logged as markers.
    bool showSentLines = true;
    // How "Reset target" pulses the lines and how long "Send BREAK" holds the break.
    TargetControl::Config targetControl;
    // "Share the port with other programs" in the connect dialog, as the user left it.
    bool sharePort = false;
    // The firmware ELF last used for each link, by device path or host:port.
    QVariantMap firmwareElfFiles;
    // Text of the raw view's scrollback kept in memory; beyond it the oldest goes to a spill file.
    int residentMegabytes = 64;
    // The links open when the window last closed, in the order of their slots. A link that names
    // nothing to open (no port, no host) or a kind not known is not taken from the store.
    QList<RememberedLink> lastLinks;
    // The name and colour last given to each link, by its address (LinkSettings::address()), so
    // that a link opened again gets them back.
    QMap<QString, SourceLabel> linkLabels;

    static AppSettings load();
    // The window's layout: taken from it, and given back to it (what a restore rejects, or what
    // was never stored, leaves the layout as it is).
    void takeLayout(const QMainWindow *window, const QSplitter *main, const QSplitter *right);
    void restoreLayout(QMainWindow *window, QSplitter *main, QSplitter *right) const;
    // Writes every key and syncs the store at once.
    void save() const;
};
