#pragma once

#include "decodedaddress.h"

#include <QList>
#include <QWidget>

class QLabel;
class QTreeWidget;

// The frames of the last crash: each decoded address of the last fault dump with its function,
// offset and source line, the calls inlined into it indented beneath.
class DecodedPanel : public QWidget
{
    Q_OBJECT

public:
    explicit DecodedPanel(QWidget *parent = nullptr);

    // A received line and what its addresses decode to, with the time it was received (ms). A
    // decoding more than a second after the one before begins a new crash; lines without one
    // leave the list as it is.
    void addLine(qint64 timeMs, const QString &line, const QList<DecodedAddress> &decoded);
    // Why nothing can be decoded ("firmware.elf: no such file"), or "" when the ELF is read.
    void setStatus(const QString &text);
    void clear();

    int addressCount() const;

private:
    void addAddress(const DecodedAddress &decoded);

    QLabel *status = nullptr;
    QTreeWidget *tree = nullptr;
    qint64 lastDecodedMs = -1;
};
