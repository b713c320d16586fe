#pragma once

#include <QMetaType>
#include <QString>

// Whether the link's modem lines can be driven, and where DTR and RTS stand. Unavailable with
// no reason while no link is up; with a reason for a link that has none (a TCP link, a
// pseudo-terminal).
struct ModemLines
{
    bool available = false;
    QString reason;
    bool dataTerminalReady = false;
    bool requestToSend = false;

    bool operator==(const ModemLines &) const = default;
};
Q_DECLARE_METATYPE(ModemLines)
