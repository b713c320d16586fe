#include "appsettings.h"

#include "dialogfolder.h"

#include <QMainWindow>
#include <QSettings>
#include <QSplitter>
#include <QStringList>

namespace {

// Every remembered value with its key, for loading and saving alike.
template<typename Settings, typename Visit>
void eachKey(Settings &s, Visit &&visit)
{
    visit(QStringLiteral("window/geometry"), s.windowGeometry);
    visit(QStringLiteral("window/state"), s.windowState);
    visit(QStringLiteral("splitter/main"), s.mainSplitter);
    visit(QStringLiteral("splitter/right"), s.rightSplitter);
    visit(QStringLiteral("reconnect/enabled"), s.autoReconnect);
    visit(QStringLiteral("reconnect/interval"), s.reconnectInterval);
    visit(QStringLiteral("tagfilter/suppressed"), s.suppressedTags);
    visit(DialogFolder::settingsKey(DialogFolder::AutoScreenshot), s.autoScreenshotDir);
    visit(QStringLiteral("sendbar/buttonLabel"), s.sendBar.buttonLabel);
    visit(QStringLiteral("sendbar/buttonCode"), s.sendBar.buttonCode);
    visit(QStringLiteral("sendbar/lineEnding"), s.sendBar.lineEnding);
    visit(QStringLiteral("sendbar/history"), s.sendBar.history);
    visit(QStringLiteral("sendbar/showSentLines"), s.showSentLines);
    visit(QStringLiteral("scrollback/residentMegabytes"), s.residentMegabytes);
}

QSettings store()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

// A stored value in the member's type, converted as QVariant converts it.
void read(const QVariant &stored, QByteArray &value)
{
    value = stored.toByteArray();
}

void read(const QVariant &stored, bool &value)
{
    value = stored.toBool();
}

void read(const QVariant &stored, int &value)
{
    value = stored.toInt();
}

void read(const QVariant &stored, QString &value)
{
    value = stored.toString();
}

void read(const QVariant &stored, QStringList &value)
{
    value = stored.toStringList();
}

// Entries are taken as stored, but an empty one is no tag.
void read(const QVariant &stored, QSet<QString> &value)
{
    value.clear();
    const QStringList names = stored.toStringList();
    for (const QString &name : names) {
        if (!name.isEmpty())
            value.insert(name);
    }
}

template<typename T>
QVariant stored(const T &value)
{
    return QVariant::fromValue(value);
}

QVariant stored(const QSet<QString> &value)
{
    QStringList names(value.cbegin(), value.cend());
    names.sort(Qt::CaseSensitive);
    return names;
}

} // namespace

AppSettings AppSettings::load()
{
    AppSettings settings;
    const QSettings from = store();
    eachKey(settings, [&from](const QString &key, auto &value) {
        if (from.contains(key))
            read(from.value(key), value);
    });
    return settings;
}

void AppSettings::save() const
{
    QSettings to = store();
    eachKey(*this,
            [&to](const QString &key, const auto &value) { to.setValue(key, stored(value)); });
    to.sync();
}

void AppSettings::takeLayout(const QMainWindow *window,
                             const QSplitter *main,
                             const QSplitter *right)
{
    windowGeometry = window->saveGeometry();
    windowState = window->saveState(0);
    mainSplitter = main->saveState();
    rightSplitter = right->saveState();
}

void AppSettings::restoreLayout(QMainWindow *window, QSplitter *main, QSplitter *right) const
{
    if (!windowGeometry.isEmpty())
        window->restoreGeometry(windowGeometry);
    if (!windowState.isEmpty())
        window->restoreState(windowState, 0);
    if (!mainSplitter.isEmpty())
        main->restoreState(mainSplitter);
    if (!rightSplitter.isEmpty())
        right->restoreState(rightSplitter);
}
