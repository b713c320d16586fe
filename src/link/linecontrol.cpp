/*
 * Drives DTR, RTS and a timed break on a descriptor through ioctl. An action makes its first
 * change, notes it and leaves the closing step in afterWait, which onWaitOver() runs when the
 * single-shot timer fires. The running timer doubles as the busy flag, so an action called during
 * a wait returns without a marker. The level of both lines is cached in lines, and stateChanged
 * goes out when the cache changes. Actions do nothing until attach() has succeeded.
 */
#include "linecontrol.h"

#include "ptyguard.h"

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace {

// Whatever is not TIOCM_DTR is named RTS, so pass one single bit, not a mask of both.
QString lineName(int line)
{
    return line == TIOCM_DTR ? QStringLiteral("DTR") : QStringLiteral("RTS");
}

int clamped(int ms)
{
    // 0 or -5 becomes 1, and 60000 becomes 10000.
    return qBound(1, ms, LineControl::longestMs);
}

} // namespace

// The timer is a child, so it moves along when this object is moved to another thread.
LineControl::LineControl(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    qRegisterMetaType<ModemLines>();
    timer->setSingleShot(true);
    // A coarse timer may fire early by a twentieth of its interval.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &LineControl::onWaitOver);
}

void LineControl::attach(int descriptor, const QString &devicePath)
{
    // Ends a wait begun on the former port, so its closing step cannot run on the new descriptor.
    detach();
    path = devicePath;
    int bits = 0;
    // fd is stored only on success; after a refusal it stays -1, which keeps ready() false.
    if (::ioctl(descriptor, TIOCMGET, &bits) == 0) {
        fd = descriptor;
        lines.available = true;
        lines.dataTerminalReady = bits & TIOCM_DTR;
        lines.requestToSend = bits & TIOCM_RTS;
        emit stateChanged(lines);
        return;
    }
    // Copied at once, because the calls below may overwrite errno.
    const int error = errno;
    ModemLines none;
    // The kernel has no modem lines for a pseudo-terminal; it answers ENOTTY as for a file.
    none.reason = PtyGuard::ptyIndex(path) >= 0
                          ? tr("%1 is a pseudo-terminal: it has no DTR, RTS or BREAK").arg(path)
                          : tr("%1 has no modem lines: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(error)));
    lines = none;
    emit stateChanged(lines);
}

void LineControl::detach()
{
    timer->stop();
    afterWait = nullptr;
    // A refused attach() leaves fd at -1 but sets a reason, so that counts too and listeners learn
    // the reason is gone. A second detach() emits nothing.
    const bool wasAttached = fd >= 0 || lines.available || !lines.reason.isEmpty();
    fd = -1;
    lines = ModemLines();
    if (wasAttached)
        emit stateChanged(lines);
}

bool LineControl::isBusy() const
{
    // A single-shot timer has already stopped when its timeout is delivered, so the closing step
    // runs with this false.
    return timer->isActive();
}

bool LineControl::ready() const
{
    return fd >= 0 && !isBusy();
}

void LineControl::setDataTerminalReady(bool on)
{
    if (ready() && change(TIOCM_DTR, on))
        emit actionNoted(on ? tr("DTR on") : tr("DTR off"));
}

void LineControl::setRequestToSend(bool on)
{
    if (ready() && change(TIOCM_RTS, on))
        emit actionNoted(on ? tr("RTS on") : tr("RTS off"));
}

void LineControl::pulseReset(const ResetPulse &pulse)
{
    if (!ready())
        return;
    // Clamped before the marker is built, so the marker shows the time waited.
    const int ms = clamped(pulse.lengthMs);
    if (pulse.wiring == ResetPulse::AutoReset) {
        // Both lines in one change: the pair never passes through DTR asserted with RTS released,
        // which would pull the boot pin low.
        if (!setBoth(false, true))
            return;
        emit actionNoted(tr("reset pulse: RTS %1 ms with DTR off (auto-reset wiring)").arg(ms));
        waitThen(ms, [this] { setBoth(false, false); });
        return;
    }
    const int line = pulse.line == ResetPulse::Dtr ? TIOCM_DTR : TIOCM_RTS;
    // Copied out because the closing step runs after this call has returned, when the caller's
    // pulse may be gone.
    const bool asserted = pulse.asserted;
    if (!change(line, asserted))
        return;
    emit actionNoted(asserted ? tr("reset pulse: %1 %2 ms").arg(lineName(line)).arg(ms)
                              : tr("reset pulse: %1 off %2 ms").arg(lineName(line)).arg(ms));
    // Ends at the opposite level, not at the earlier one: with asserted false the line is off for
    // ms, then on, even if it was off before.
    waitThen(ms, [this, line, asserted] { change(line, !asserted); });
}

// TIOCSBRK and TIOCCBRK around a timer: TCSBRK would hold the thread for the whole break.
void LineControl::sendBreak(int ms)
{
    if (!ready())
        return;
    if (::ioctl(fd, TIOCSBRK) != 0) {
        const int error = errno;
        failed(error, QStringLiteral("BREAK"));
        return;
    }
    ms = clamped(ms);
    emit actionNoted(tr("BREAK %1 ms").arg(ms));
    waitThen(ms, [this] {
        if (::ioctl(fd, TIOCCBRK) != 0) {
            const int error = errno;
            failed(error, QStringLiteral("BREAK"));
        }
    });
}

bool LineControl::change(int line, bool on)
{
    // TIOCMBIS and TIOCMBIC touch only the bit passed, so the other line keeps its level.
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        const int error = errno;
        failed(error, lineName(line));
        return false;
    }
    // The new state is worked out from the cache, not read back: with DTR on and RTS off,
    // switching RTS on gives both bits, and switching DTR off then leaves RTS alone.
    int bits = (lines.dataTerminalReady ? TIOCM_DTR : 0) | (lines.requestToSend ? TIOCM_RTS : 0);
    takeBits(on ? bits | line : bits & ~line);
    return true;
}

bool LineControl::setBoth(bool dataTerminalReady, bool requestToSend)
{
    // The port's other output bits stay as they are.
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) {
        const int error = errno;
        failed(error, tr("reset pulse"));
        return false;
    }
    // Both bits are cleared first, since the OR below could not release a line that is asserted.
    bits &= ~(TIOCM_DTR | TIOCM_RTS);
    bits |= (dataTerminalReady ? TIOCM_DTR : 0) | (requestToSend ? TIOCM_RTS : 0);
    if (::ioctl(fd, TIOCMSET, &bits) != 0) {
        const int error = errno;
        failed(error, tr("reset pulse"));
        return false;
    }
    takeBits(bits);
    return true;
}

void LineControl::takeBits(int bits)
{
    // Starts from a copy so that available and reason survive, and the comparison keeps an
    // unchanged level silent.
    ModemLines next = lines;
    next.dataTerminalReady = bits & TIOCM_DTR;
    next.requestToSend = bits & TIOCM_RTS;
    if (next == lines)
        return;
    lines = next;
    emit stateChanged(lines);
}

// error is the errno of the call that failed.
void LineControl::failed(int error, const QString &action)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    emit actionNoted(tr("%1 failed on %2: %3").arg(action, path, reason));
}

void LineControl::waitThen(int ms, std::function<void()> then)
{
    // Callers have passed ready() first, so no pending step is overwritten here.
    afterWait = std::move(then);
    timer->start(ms);
}

void LineControl::onWaitOver()
{
    // Emptied before the call, so a step that led to a new waitThen() would not replace the
    // function being run.
    const std::function<void()> then = std::exchange(afterWait, nullptr);
    if (then && fd >= 0)
        then();
}
