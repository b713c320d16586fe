#pragma once

// How "Reset target" drives the modem lines of a serial port: one line held at a level for a
// time, or the auto-reset wiring of ESP-family boards, whose USB bridge has RTS on the enable
// pin (EN) and DTR on the boot pin (IO0) through a pair of transistors: RTS asserted with DTR
// released holds EN low while IO0 stays high, and releasing RTS starts the firmware.
struct ResetPulse
{
    enum Wiring { OneLine, AutoReset };
    enum Line { Dtr, Rts };

    Wiring wiring = OneLine;
    // The line a one-line pulse drives, and whether it is asserted (on) during the pulse and
    // released after it, or the other way round.
    Line line = Rts;
    bool asserted = true;
    int lengthMs = 100;

    bool operator==(const ResetPulse &) const = default;
};
