#include "quitsignalnotifier.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe: the handler may only write to it; the notifier reads it on the
// user-interface thread.
int pipeEnds[2] = {-1, -1};
volatile sig_atomic_t pending = 0;
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void restoreDefault(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

void onQuitSignal(int signalNumber)
{
    if (pending) {
        // The orderly end is already under way and was asked for again: end now.
        restoreDefault(signalNumber);
        raise(signalNumber);
        return;
    }
    pending = signalNumber;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignalNotifier::QuitSignalNotifier(QObject *parent)
    : QObject(parent)
{
    if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    pending = 0;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignalNotifier::onReadable);
    for (int signalNumber : quitSignals) {
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls are resumed; the user-interface thread must not see EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

QuitSignalNotifier::~QuitSignalNotifier()
{
    if (!notifier)
        return;
    for (int signalNumber : quitSignals)
        restoreDefault(signalNumber);
}

void QuitSignalNotifier::endBySignal() const
{
    if (received == 0)
        return;
    restoreDefault(received);
    raise(received);
}

void QuitSignalNotifier::closeOnRequest(QWidget *window)
{
    connect(this, &QuitSignalNotifier::quitRequested, window, [window] {
        QWidget *previous = nullptr;
        while (QWidget *modal = QApplication::activeModalWidget()) {
            if (modal == previous)
                break; // it refuses to close; leaving the event loop ends it all the same
            modal->close();
            previous = modal;
        }
        window->close();
        QCoreApplication::quit();
    });
}

void QuitSignalNotifier::onReadable()
{
    unsigned char byte = 0;
    while (read(pipeEnds[0], &byte, 1) == 1) {
        if (received == 0) {
            received = byte;
            emit quitRequested(received);
        }
    }
}
