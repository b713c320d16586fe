/*
 * Manages the sessions by slot and joins their output into one stream. sessionFor() makes a
 * session on first use, gives it the stored reconnect settings and connects its signals here.
 * onBatch() passes a batch straight on or parks it in merger until a queued flush(), and
 * viewsCaughtUp() later tells the sessions how much was shown. State signals reach noteInUse(),
 * which reports linksChanged when the slots in use differ from inUseReported. Operations that
 * touch several things raise changing to mute this, then call changed() once.
 */
#include "linkset.h"

#include "linksession.h"

#include <QDir>
#include <QFileInfo>

LinkSet::LinkSet(QObject *parent)
    : QObject(parent)
{
    for (int slot = 0; slot < maxLinks; ++slot)
        colours[slot] = defaultColour(slot);
}

LinkSet::~LinkSet()
{
    shutdown();
}

void LinkSet::start()
{
    if (started)
        return;
    started = true;
    sessionFor(0);
}

void LinkSet::shutdown()
{
    if (ended)
        return;
    // Set before the sessions stop, so a flush() already queued sends nothing and sessionFor()
    // makes no new session. The stopped sessions stay in their slots.
    ended = true;
    for (LinkSession *s : sessions) {
        if (s)
            s->shutdown();
    }
    // What was still to be merged goes nowhere, as a shut-down session's batches do.
    merger.take();
}

LinkSession *LinkSet::session(int slot) const
{
    return slot >= 0 && slot < maxLinks ? sessions[slot] : nullptr;
}

// The slot must be within 0 to maxLinks - 1, as it is not checked here. After shutdown() the
// result is null for a slot that never had a session.
LinkSession *LinkSet::sessionFor(int slot)
{
    if (sessions[slot] || ended)
        return sessions[slot];
    auto *s = new LinkSession(this);
    s->setSource(slot);
    s->start();
    // This clears a session's override, so it has to come before startWithoutAutoReconnect(). With
    // reconnect true and overridden, the session ends up not reconnecting but still remembers
    // true.
    s->setAutoReconnect(reconnect);
    if (reconnectOverridden)
        s->startWithoutAutoReconnect();
    s->setReconnectInterval(interval);
    // Stored before sessionCreated goes out, so a handler that asks for session(slot) finds it.
    sessions[slot] = s;
    connect(s, &LinkSession::batchReady, this, [this, slot](const DisplayBatch &batch) {
        onBatch(slot, batch);
    });
    // What makes a link start or stop being in use.
    connect(s, &LinkSession::connectRequested, this, &LinkSet::noteInUse);
    connect(s, &LinkSession::opened, this, &LinkSet::noteInUse);
    connect(s, &LinkSession::closed, this, &LinkSet::noteInUse);
    connect(s, &LinkSession::retryCleared, this, &LinkSet::noteInUse);
    connect(s, &LinkSession::autoReconnectChanged, this, &LinkSet::noteInUse);
    emit sessionCreated(slot, s);
    return s;
}

QList<int> LinkSet::slotsInUse() const
{
    QList<int> inUse;
    for (int slot = 0; slot < maxLinks; ++slot) {
        if (sessions[slot] && sessions[slot]->linkInUse())
            inUse.append(slot);
    }
    return inUse;
}

int LinkSet::newestSlot() const
{
    int newest = -1;
    for (const int slot : slotsInUse()) {
        // Request numbers are unique, so there are no ties: slot 0 with number 5 beats slot 2 with
        // number 4.
        if (newest < 0 || requestOrder[slot] > requestOrder[newest])
            newest = slot;
    }
    return newest;
}

void LinkSet::openLink(const LinkSettings &settings, const QString &name)
{
    start();
    ++changing;
    // Slot 0 is left out because its session's openLink() replaces the old link itself.
    for (int slot = 1; slot < maxLinks; ++slot) {
        if (sessions[slot] && sessions[slot]->linkInUse())
            sessions[slot]->closeLink();
    }
    if (LinkSession *s = sessionFor(0)) {
        // Name and order are set before the session's openLink(), which emits connectRequested at
        // once, so its listeners see the new values.
        names[0] = name.isEmpty() ? defaultName(settings) : name;
        requestOrder[0] = ++requests;
        s->openLink(settings);
    }
    --changing;
    changed();
}

int LinkSet::addLink(const LinkSettings &settings, const QString &name)
{
    start();
    int slot = 0;
    // A slot without a session counts as free: with 0 and 2 in use the result is 1.
    while (slot < maxLinks && sessions[slot] && sessions[slot]->linkInUse())
        ++slot;
    // The test of ended also guarantees that sessionFor() below returns a session.
    if (slot == maxLinks || ended)
        return -1;
    // Without the counter, connectRequested would report linksChanged from within openLink(), and
    // changed() would then report it again.
    ++changing;
    names[slot] = name.isEmpty() ? defaultName(settings) : name;
    requestOrder[slot] = ++requests;
    sessionFor(slot)->openLink(settings);
    --changing;
    changed();
    return slot;
}

void LinkSet::closeLink(int slot)
{
    LinkSession *s = session(slot);
    if (!s)
        return;
    ++changing;
    s->closeLink();
    --changing;
    // An open link counts as in use until its worker reports the port closed, so the slot may
    // still be listed now. The later closed signal brings a second report through noteInUse().
    changed();
}

void LinkSet::closeAll()
{
    ++changing;
    for (LinkSession *s : sessions) {
        if (s)
            s->closeLink();
    }
    --changing;
    changed();
}

void LinkSet::write(int slot, const QByteArray &bytes, bool asSent)
{
    if (LinkSession *s = session(slot))
        s->write(bytes, asSent);
}

SourceLabels LinkSet::labels() const
{
    // Unnamed slots keep a default label, so the index still equals the slot.
    SourceLabels out(maxLinks);
    for (int slot = 0; slot < maxLinks; ++slot) {
        if (!names[slot].isEmpty())
            out[slot] = SourceLabel{names[slot], colours[slot]};
    }
    return out;
}

QString LinkSet::name(int slot) const
{
    return slot >= 0 && slot < maxLinks ? names[slot] : QString();
}

quint32 LinkSet::colour(int slot) const
{
    return slot >= 0 && slot < maxLinks ? colours[slot] : 0;
}

void LinkSet::setName(int slot, const QString &name)
{
    if (slot < 0 || slot >= maxLinks || names[slot] == name)
        return;
    names[slot] = name;
    changed();
}

void LinkSet::setColour(int slot, quint32 colour)
{
    if (slot < 0 || slot >= maxLinks || colours[slot] == colour)
        return;
    colours[slot] = colour;
    changed();
}

// Only the name goes; the slot's colour stays for its next link.
void LinkSet::forgetUnused()
{
    bool forgot = false;
    for (int slot = 0; slot < maxLinks; ++slot) {
        if (names[slot].isEmpty() || (sessions[slot] && sessions[slot]->linkInUse()))
            continue;
        names[slot].clear();
        forgot = true;
    }
    if (forgot)
        changed();
}

QString LinkSet::defaultName(const LinkSettings &settings)
{
    if (settings.isTcp())
        return settings.address();
    const QFileInfo device(settings.portName);
    const QString file = device.fileName();
    // A pseudo-terminal's number alone says little: "pts/3".
    if (device.dir().dirName() == QLatin1String("pts") && !file.isEmpty())
        return QStringLiteral("pts/%1").arg(file);
    // A path ending in a slash has no file name, so it is shown whole.
    return file.isEmpty() ? settings.portName : file;
}

quint32 LinkSet::defaultColour(int slot)
{
    return defaultSourceColour(slot);
}

void LinkSet::setAutoReconnect(bool enabled)
{
    // Kept here as well as in the sessions, for those made later.
    reconnect = enabled;
    reconnectOverridden = false;
    for (LinkSession *s : sessions) {
        if (s)
            s->setAutoReconnect(enabled);
    }
}

void LinkSet::startWithoutAutoReconnect()
{
    // A second pass would make the sessions remember the state already switched off, and the
    // user's choice would be lost. reconnect itself is left as it was.
    if (reconnectOverridden)
        return;
    reconnectOverridden = true;
    for (LinkSession *s : sessions) {
        if (s)
            s->startWithoutAutoReconnect();
    }
}

void LinkSet::setReconnectInterval(int ms)
{
    interval = ms;
    for (LinkSession *s : sessions) {
        if (s)
            s->setReconnectInterval(ms);
    }
}

void LinkSet::viewsCaughtUp()
{
    // A batch still waiting to be merged has not reached the views.
    for (int slot = 0; slot < maxLinks; ++slot) {
        // With 5 batches unreported and 2 of them waiting, the session reports 3 to its worker and
        // keeps counting 2.
        if (sessions[slot])
            sessions[slot]->viewsCaughtUpExcept(merger.batchesWaiting(slot));
    }
}

void LinkSet::countNotShown(int source, qint64 count)
{
    if (LinkSession *s = session(source))
        s->countNotShown(count);
}

bool LinkSet::otherInUse(int slot) const
{
    for (int other = 0; other < maxLinks; ++other) {
        if (other != slot && sessions[other] && sessions[other]->linkInUse())
            return true;
    }
    return false;
}

void LinkSet::onBatch(int slot, const DisplayBatch &batch)
{
    // One link delivering: its batch goes on as it came, at once.
    if (merger.isEmpty() && !otherInUse(slot)) {
        emit batchReady(batch);
        return;
    }
    // Several: the batches every link has already posted join in one merge, at the end of this
    // pass of the event loop (the call is queued behind them).
    merger.add(slot, batch);
    // One queued flush() serves the batches added before it runs.
    if (flushQueued)
        return;
    flushQueued = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared first, so a batch arriving while flush() emits queues a call of its own
                // instead of being left waiting.
                flushQueued = false;
                flush();
            },
            Qt::QueuedConnection);
}

void LinkSet::flush()
{
    if (merger.isEmpty() || ended)
        return;
    // Taken before it goes out: the views may report it shown at once.
    const DisplayBatch merged = merger.take();
    emit batchReady(merged);
}

void LinkSet::noteInUse()
{
    if (changing > 0)
        return;
    // Several signals can describe one step: opened after connectRequested leaves the list as it
    // was, and nothing is reported.
    if (slotsInUse() != inUseReported)
        changed();
}

void LinkSet::changed()
{
    if (changing > 0)
        return;
    // Recorded before the signal, so a handler that sets off noteInUse() is compared with the new
    // list.
    inUseReported = slotsInUse();
    emit linksChanged();
}
