/*
 * Chooses the transport by the settings' kind: TCP for Tcp, serial for everything else.
 */
#include "linktransport.h"

#include "serialtransport.h"
#include "tcptransport.h"

LinkTransport *LinkTransport::create(const LinkSettings &settings, QObject *parent)
{
    if (settings.isTcp())
        return new TcpTransport(settings, parent);
    return new SerialTransport(settings, parent);
}
