/*
 * Keeps the program's remembered values between runs. eachKey() pairs each key with its member,
 * and load() and save() walk that one list in opposite directions: load() passes stored values to
 * the read() overload for the member's type, save() turns members into variants with stored().
 * load() starts from the defaults and changes a member only if its key exists. The window layout
 * takes one more step: takeLayout() copies it from the widgets into the members and has to run
 * before save(), restoreLayout() applies it after load().
 */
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
    // The keys are the stored format: after renaming one, load() no longer finds the old value and
    // the member keeps its default. A member of a new type needs a read() overload, while stored()
    // has a generic version to fall back on.
    visit(QStringLiteral("window/geometry"), s.windowGeometry);
    visit(QStringLiteral("window/state"), s.windowState);
    visit(QStringLiteral("splitter/main"), s.mainSplitter);
    visit(QStringLiteral("splitter/right"), s.rightSplitter);
    visit(QStringLiteral("reconnect/enabled"), s.autoReconnect);
    visit(QStringLiteral("reconnect/interval"), s.reconnectInterval);
    visit(QStringLiteral("tagfilter/suppressed"), s.suppressedTags);
    // The key is asked from DialogFolder, so that it is spelled in one place.
    visit(DialogFolder::settingsKey(DialogFolder::AutoScreenshot), s.autoScreenshotDir);
    visit(QStringLiteral("sendbar/buttonLabel"), s.sendBar.buttonLabel);
    visit(QStringLiteral("sendbar/buttonCode"), s.sendBar.buttonCode);
    visit(QStringLiteral("sendbar/lineEnding"), s.sendBar.lineEnding);
    visit(QStringLiteral("sendbar/history"), s.sendBar.history);
    visit(QStringLiteral("sendbar/showSentLines"), s.showSentLines);
    visit(QStringLiteral("target/resetWiring"), s.targetControl.reset.wiring);
    visit(QStringLiteral("target/resetLine"), s.targetControl.reset.line);
    visit(QStringLiteral("target/resetAsserted"), s.targetControl.reset.asserted);
    visit(QStringLiteral("target/resetLength"), s.targetControl.reset.lengthMs);
    visit(QStringLiteral("target/breakLength"), s.targetControl.breakMs);
    visit(QStringLiteral("link/sharePort"), s.sharePort);
    visit(QStringLiteral("firmware/elfFiles"), s.firmwareElfFiles);
    visit(QStringLiteral("scrollback/residentMegabytes"), s.residentMegabytes);
    visit(QStringLiteral("link/lastSet"), s.lastLinks);
    visit(QStringLiteral("link/labels"), s.linkLabels);
}

// The pulse's choices are stored by name; a name not known leaves the default.
const QString oneLineName = QStringLiteral("oneLine");
const QString autoResetName = QStringLiteral("autoReset");
const QString dtrName = QStringLiteral("DTR");
const QString rtsName = QStringLiteral("RTS");

// The fields of a remembered link, each named once.
const QString kindField = QStringLiteral("kind");
const QString portNameField = QStringLiteral("portName");
const QString baudRateField = QStringLiteral("baudRate");
const QString dataBitsField = QStringLiteral("dataBits");
const QString parityField = QStringLiteral("parity");
const QString stopBitsField = QStringLiteral("stopBits");
const QString flowControlField = QStringLiteral("flowControl");
const QString hostField = QStringLiteral("host");
const QString portField = QStringLiteral("port");
const QString logPathField = QStringLiteral("logPath");
const QString elfPathField = QStringLiteral("elfPath");
const QString sharePortField = QStringLiteral("sharePort");
// The name and colour fields serve twice, in a remembered link and in a source label.
const QString nameField = QStringLiteral("name");
const QString colourField = QStringLiteral("colour");
const QString serialName = QStringLiteral("serial");
const QString tcpName = QStringLiteral("tcp");

// A stored serial parameter, when it is one of the values the link knows; else the default.
template<typename Value>
void readChoice(const QVariant &stored, std::initializer_list<Value> known, Value &value)
{
    // Without this flag, text that is no number would count as 0 and could be taken for a real
    // choice such as NoParity.
    bool ok = false;
    const int number = stored.toInt(&ok);
    // Only listed values are ever assigned. A stored 9 for the data bits matches none of 5 to 8,
    // so the value stays as it was.
    for (Value candidate : known) {
        if (ok && number == int(candidate))
            value = candidate;
    }
}

// A colour as 0xRRGGBB.
quint32 readColour(const QVariant &stored)
{
    // Drops whatever lies above the lower 24 bits: 0xff112233 becomes 0x112233. Text that is no
    // number gives 0, which is black.
    return stored.toUInt() & 0xffffffu;
}

QSettings store()
{
    // Loading and saving both open the store here and so cannot drift apart in its name.
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

// A stored value in the member's type, converted as QVariant converts it.
void read(const QVariant &stored, QByteArray &value)
{
    value = stored.toByteArray();
}

void read(const QVariant &stored, bool &value)
{
    // Also copes with backends that hand back text: "false" and "0" become false.
    value = stored.toBool();
}

void read(const QVariant &stored, int &value)
{
    // Text that is no number becomes 0 and not the default; the range is not checked here.
    value = stored.toInt();
}

void read(const QVariant &stored, QString &value)
{
    value = stored.toString();
}

void read(const QVariant &stored, QVariantMap &value)
{
    value = stored.toMap();
}

void read(const QVariant &stored, QStringList &value)
{
    value = stored.toStringList();
}

// Entries are taken as stored, but an empty one is no tag.
void read(const QVariant &stored, QSet<QString> &value)
{
    // The stored list replaces what the set held before and is not merged into it.
    value.clear();
    const QStringList names = stored.toStringList();
    for (const QString &name : names) {
        if (!name.isEmpty())
            value.insert(name);
    }
}

// A link that can be opened again, or nothing; what was not stored keeps its default.
bool read(const QVariantMap &fields, AppSettings::RememberedLink &link)
{
    LinkSettings &settings = link.settings;
    const QString kind = fields.value(kindField).toString();
    // An unknown kind rejects the whole entry, since it decides which of the other fields matter.
    if (kind != serialName && kind != tcpName)
        return false;
    settings.kind = kind == tcpName ? LinkSettings::Tcp : LinkSettings::Serial;
    settings.portName = fields.value(portNameField).toString();
    settings.host = fields.value(hostField).toString();
    const uint port = fields.value(portField).toUInt();
    // Checked before narrowing: 70000 would wrap to 4464 in 16 bits and name a different port. As
    // 0 it is rejected below for a TCP link.
    settings.port = port <= 65535 ? quint16(port) : 0;
    // TCP needs a host and a port, serial needs a port name; without them there is nothing to
    // open.
    if (settings.isTcp() ? settings.host.isEmpty() || settings.port == 0
                         : settings.portName.isEmpty())
        return false;
    // A missing or unreadable rate reads as 0 and so leaves the default in place.
    if (const int baud = fields.value(baudRateField).toInt(); baud > 0)
        settings.baudRate = baud;
    // The four serial parameters are read for TCP links too, since stored() writes them for both
    // kinds.
    readChoice(fields.value(dataBitsField),
               {QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7, QSerialPort::Data8},
               settings.dataBits);
    readChoice(fields.value(parityField),
               {QSerialPort::NoParity,
                QSerialPort::EvenParity,
                QSerialPort::OddParity,
                QSerialPort::SpaceParity,
                QSerialPort::MarkParity},
               settings.parity);
    readChoice(fields.value(stopBitsField),
               {QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop},
               settings.stopBits);
    readChoice(fields.value(flowControlField),
               {QSerialPort::NoFlowControl,
                QSerialPort::HardwareControl,
                QSerialPort::SoftwareControl},
               settings.flowControl);
    settings.logPath = fields.value(logPathField).toString();
    settings.elfPath = fields.value(elfPathField).toString();
    settings.sharePort = fields.value(sharePortField).toBool();
    link.name = fields.value(nameField).toString();
    link.colour = readColour(fields.value(colourField));
    return true;
}

void read(const QVariant &stored, QList<AppSettings::RememberedLink> &value)
{
    value.clear();
    const QVariantList entries = stored.toList();
    for (const QVariant &entry : entries) {
        // A fresh link for each entry, so fields that were not stored get defaults and not the
        // values of the previous entry. One rejected halfway is simply dropped, and the others
        // keep their order.
        AppSettings::RememberedLink link;
        if (read(entry.toMap(), link))
            value.append(link);
    }
}

// An entry without an address or a name is no label.
void read(const QVariant &stored, QMap<QString, SourceLabel> &value)
{
    value.clear();
    const QVariantMap entries = stored.toMap();
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        const QVariantMap fields = entry.value().toMap();
        SourceLabel label{fields.value(nameField).toString(),
                          readColour(fields.value(colourField))};
        // The map's key is the address the label belongs to; the colour plays no part in whether
        // an entry counts.
        if (!entry.key().isEmpty() && !label.name.isEmpty())
            value.insert(entry.key(), label);
    }
}

void read(const QVariant &stored, ResetPulse::Wiring &value)
{
    const QString name = stored.toString();
    // The outer test keeps the default for unknown names; without it they would all turn into
    // OneLine.
    if (name == oneLineName || name == autoResetName)
        value = name == autoResetName ? ResetPulse::AutoReset : ResetPulse::OneLine;
}

void read(const QVariant &stored, ResetPulse::Line &value)
{
    const QString name = stored.toString();
    if (name == dtrName || name == rtsName)
        value = name == dtrName ? ResetPulse::Dtr : ResetPulse::Rts;
}

QVariant stored(ResetPulse::Wiring value)
{
    // These names must match the ones read() compares with, or the choice falls back to the
    // default at the next start.
    return value == ResetPulse::AutoReset ? autoResetName : oneLineName;
}

QVariant stored(ResetPulse::Line value)
{
    return value == ResetPulse::Dtr ? dtrName : rtsName;
}

// Serves the types that QVariant holds directly. Enums, links, labels and tag sets have overloads
// of their own, which are preferred over this template.
template<typename T>
QVariant stored(const T &value)
{
    return QVariant::fromValue(value);
}

QVariant stored(const QList<AppSettings::RememberedLink> &value)
{
    QVariantList entries;
    for (const AppSettings::RememberedLink &link : value) {
        const LinkSettings &settings = link.settings;
        // Enums are written as plain numbers, which readChoice() compares with the known values.
        // Both kinds of link get the same fields, so a serial entry also carries host and port.
        entries.append(QVariantMap{{kindField, settings.isTcp() ? tcpName : serialName},
                                   {portNameField, settings.portName},
                                   {baudRateField, int(settings.baudRate)},
                                   {dataBitsField, int(settings.dataBits)},
                                   {parityField, int(settings.parity)},
                                   {stopBitsField, int(settings.stopBits)},
                                   {flowControlField, int(settings.flowControl)},
                                   {hostField, settings.host},
                                   {portField, uint(settings.port)},
                                   {logPathField, settings.logPath},
                                   {elfPathField, settings.elfPath},
                                   {sharePortField, settings.sharePort},
                                   {nameField, link.name},
                                   {colourField, uint(link.colour)}});
    }
    return entries;
}

QVariant stored(const QMap<QString, SourceLabel> &value)
{
    QVariantMap entries;
    for (auto entry = value.cbegin(); entry != value.cend(); ++entry) {
        // The address becomes the key of the inner map, so that read() finds it again through
        // entry.key().
        entries.insert(entry.key(),
                       QVariantMap{{nameField, entry->name}, {colourField, uint(entry->colour)}});
    }
    return entries;
}

// The links' keys are written only while there are links to remember, so that a store that
// never had several links holds the keys it always held.
template<typename T>
bool absent(const T &)
{
    // By default a value is written even when empty, so that a list the user has emptied stays
    // empty.
    return false;
}

bool absent(const QList<AppSettings::RememberedLink> &value)
{
    return value.isEmpty();
}

bool absent(const QMap<QString, SourceLabel> &value)
{
    return value.isEmpty();
}

QVariant stored(const QSet<QString> &value)
{
    // A QSet has no fixed order; sorting makes the same tags give the same stored list each time.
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
        // Without this test an invalid variant would reach read() and overwrite the default with
        // false, 0 or an empty value.
        if (from.contains(key))
            read(from.value(key), value);
    });
    return settings;
}

void AppSettings::save() const
{
    QSettings to = store();
    eachKey(*this, [&to](const QString &key, const auto &value) {
        // Removing the key matters, not just skipping it: links or labels from an earlier run
        // would otherwise come back at the next load().
        if (absent(value))
            to.remove(key);
        else
            to.setValue(key, stored(value));
    });
    to.sync();
}

void AppSettings::takeLayout(const QMainWindow *window,
                             const QSplitter *main,
                             const QSplitter *right)
{
    // Fills the members only; nothing is stored until save() runs.
    windowGeometry = window->saveGeometry();
    // The 0 is a version number that restoreLayout() has to repeat, as Qt refuses a state saved
    // under another one.
    windowState = window->saveState(0);
    mainSplitter = main->saveState();
    rightSplitter = right->saveState();
}

void AppSettings::restoreLayout(QMainWindow *window, QSplitter *main, QSplitter *right) const
{
    // An empty array means that nothing was remembered, as on the first start; that part then
    // keeps the layout it was built with.
    if (!windowGeometry.isEmpty())
        window->restoreGeometry(windowGeometry);
    if (!windowState.isEmpty())
        window->restoreState(windowState, 0);
    if (!mainSplitter.isEmpty())
        main->restoreState(mainSplitter);
    if (!rightSplitter.isEmpty())
        right->restoreState(rightSplitter);
}
