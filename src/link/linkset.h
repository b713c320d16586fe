#pragma once

#include "batchmerger.h"
#include "linksettings.h"
#include "receivedline.h"
#include "sourcelabel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>

class LinkSession;

// The window's links: up to four link sessions at once, each in a slot with a short name and a
// colour, and their batches merged into one timeline in the order their lines were read. Slot 0
// is the window's first link and always has a session; with one link the set passes that
// session's batches on as they come. Each session keeps its own reconnect, session log and state.
class LinkSet : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxLinks = 4;

    explicit LinkSet(QObject *parent = nullptr);
    ~LinkSet() override;

    // Starts slot 0's session.
    void start();
    // Ends every session (see LinkSession::shutdown). Safe to call twice.
    void shutdown();

    // The session of a slot; nullptr for a slot that never had one.
    LinkSession *session(int slot) const;
    // The slots whose session has a link in use (LinkSession::linkInUse), in slot order.
    QList<int> slotsInUse() const;
    int countInUse() const { return int(slotsInUse().size()); }
    bool anyInUse() const { return !slotsInUse().isEmpty(); }
    // The slot of the link opened last that is still in use; -1 for none.
    int newestSlot() const;

    // Opens a link in slot 0, replacing every link open or retried (the others are closed).
    void openLink(const LinkSettings &settings, const QString &name = {});
    // Opens a link beside those in use, in the lowest slot not in use; its name is the one
    // given, else defaultName(settings). Returns the slot, or -1 when four links are in use.
    int addLink(const LinkSettings &settings, const QString &name = {});
    // The user's Disconnect of one link; the others go on.
    void closeLink(int slot);
    void closeAll();
    // Bytes to one link (see LinkSession::write).
    void write(int slot, const QByteArray &bytes, bool asSent);

    // The name and colour each slot's lines are shown with, indexed by slot. A slot keeps its
    // name after its link has ended, until forgetUnused().
    SourceLabels labels() const;
    QString name(int slot) const;
    quint32 colour(int slot) const;
    void setName(int slot, const QString &name);
    void setColour(int slot, quint32 colour);
    // Drops the names of slots whose link is no longer in use (the views were cleared).
    void forgetUnused();
    // "ttyUSB0" for /dev/ttyUSB0, "127.0.0.1:1234" for a TCP link.
    static QString defaultName(const LinkSettings &settings);
    // The colour a slot starts with: distinct, and readable on the dark raw view.
    static quint32 defaultColour(int slot);

    // Applied to every session, present and later.
    void setAutoReconnect(bool enabled);
    void startWithoutAutoReconnect();
    void setReconnectInterval(int ms);

public slots:
    // The views hold nothing of the batches handed out: every session may send its next.
    void viewsCaughtUp();
    // The views skipped count received lines of that source.
    void countNotShown(int source, qint64 count);

signals:
    // The lines of every link in order of receipt; each item's source is its slot. Report
    // them with viewsCaughtUp once shown.
    void batchReady(const DisplayBatch &batch);
    // A slot got its session (the window connects to its signals).
    void sessionCreated(int slot, LinkSession *session);
    // A link was opened, added or closed, or a name or colour changed.
    void linksChanged();

private:
    // The slot's session, made (and started, with this set's reconnect settings) on first use.
    LinkSession *sessionFor(int slot);
    void onBatch(int slot, const DisplayBatch &batch);
    void flush();
    // A session's state changed: linksChanged if that changed which links are in use.
    void noteInUse();
    void changed();
    bool otherInUse(int slot) const;

    std::array<LinkSession *, maxLinks> sessions{};
    std::array<QString, maxLinks> names;
    std::array<quint32, maxLinks> colours{};
    // When each slot's link was asked for, counted up: the newest is the highest.
    std::array<quint64, maxLinks> requestOrder{};
    quint64 requests = 0;
    QList<int> inUseReported;
    // Inside an operation that reports linksChanged once at its end.
    int changing = 0;
    // The batches of several links waiting for the end of the event loop's pass.
    BatchMerger merger{maxLinks};
    bool flushQueued = false;
    bool started = false;
    bool ended = false;
    bool reconnect = true;
    bool reconnectOverridden = false;
    int interval = 2000;
};
