#pragma once

#include <QObject>
#include <QString>

class LineControl;
class QIODevice;

// One kind of link to the target, as the link worker holds it: the device it reads and writes
// while the link is up, and reports, in the link's own words, of the link coming up, failing to,
// and ending. Every report is a signal, emitted during the call that caused it or later.
class LinkTransport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Read and written while the link is up; after ended, what it still holds can be read
    // until close.
    virtual QIODevice *device() const = 0;
    // The link as messages name it: "/dev/ttyUSB0", "127.0.0.1:1234".
    virtual QString name() const = 0;
    // Opens the link of the settings the transport was made for: opened or openFailed follows.
    // Each call is a new request, with nothing kept from earlier opens.
    virtual void open() = 0;
    // Opens the same link again after it failed or ended, as a retry of the same request.
    virtual void reopen() = 0;
    // Closes the link and reports nothing; true when it was open or opening.
    virtual bool close() = 0;
    // An open or reopen is under way and not yet answered.
    virtual bool isOpening() const = 0;
    // The modem lines and break of the link while it is up; null for a kind of link that has
    // none.
    virtual LineControl *lineControl() { return nullptr; }
    // Why a kind of link without a line control has none, in a sentence that names the link.
    virtual QString noLineControl() const { return tr("%1 has no DTR, RTS or BREAK").arg(name()); }

signals:
    void readyRead();
    void opened();
    void openFailed(const QString &reason);
    // A link that was up ends with both of these, in the order its device tells them: ended
    // when no further bytes will come, lost with the reason.
    void ended();
    void lost(const QString &reason);
};
