#pragma once

#include "sendbar.h"

#include <QByteArray>
#include <QSet>
#include <QString>

class QMainWindow;
class QSplitter;

// What the window remembers between runs, as one plain value, and its one place in the settings
// store ("Brackwen", "Tracewell"). Each key is named once; a key that is absent leaves its
// member's default, which is what a first start shows.
class AppSettings
{
public:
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
    // Text of the raw view's scrollback kept in memory; beyond it the oldest goes to a spill file.
    int residentMegabytes = 64;

    static AppSettings load();
    // The window's layout: taken from it, and given back to it (what a restore rejects, or what
    // was never stored, leaves the layout as it is).
    void takeLayout(const QMainWindow *window, const QSplitter *main, const QSplitter *right);
    void restoreLayout(QMainWindow *window, QSplitter *main, QSplitter *right) const;
    // Writes every key and syncs the store at once.
    void save() const;
};
