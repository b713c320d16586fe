#pragma once

#include "modemlines.h"
#include "resetpulse.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// The modem lines and the break of an open serial port, driven on the link's thread: DTR and
// RTS set, a reset pulse, a break held for a time. The wait of a pulse or a break is a timer,
// never a sleep, so the port is read on meanwhile; while one runs, further actions are left
// alone. Whether the port has modem lines the device itself answers when it is attached (a
// pseudo-terminal refuses TIOCMGET).
class LineControl : public QObject
{
    Q_OBJECT

public:
    // The longest pulse or break.
    static constexpr int longestMs = 10000;

    explicit LineControl(QObject *parent);

    // Takes the descriptor of the port just opened at path, and asks the device where its lines
    // stand.
    void attach(int fd, const QString &path);
    // The port is closing: a pulse or break under way ends where it stands.
    void detach();
    const ModemLines &state() const { return lines; }
    bool isBusy() const;

    void setDataTerminalReady(bool on);
    void setRequestToSend(bool on);
    void pulseReset(const ResetPulse &pulse);
    void sendBreak(int ms);

signals:
    void stateChanged(const ModemLines &state);
    // What an action did, as a marker of the link ("reset pulse: RTS 100 ms").
    void actionNoted(const QString &marker);

private:
    bool ready() const;
    bool change(int line, bool on);
    bool setBoth(bool dataTerminalReady, bool requestToSend);
    void takeBits(int bits);
    void failed(int error, const QString &action);
    void waitThen(int ms, std::function<void()> then);
    void onWaitOver();

    int fd = -1;
    QString path;
    ModemLines lines;
    QTimer *timer = nullptr;
    std::function<void()> afterWait;
};
