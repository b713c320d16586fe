#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// Turns SIGTERM, SIGINT and SIGHUP into a queued quitRequested() on the user-interface thread, so
// that the program ends as closing its window does (settings saved, recording finished, session
// log ended, threads stopped). A second of these signals while that runs ends the program at once.
// One instance per process; the handlers stay installed until it is destroyed.
class QuitSignalNotifier : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignalNotifier(QObject *parent = nullptr);
    ~QuitSignalNotifier() override;

    // The signal that asked to quit, 0 while none has.
    int receivedSignal() const { return received; }
    // Ends the process by the signal that asked to quit, with its default action, so that the
    // parent sees it ended by that signal; returns when none did.
    void endBySignal() const;
    // On quitRequested: closes the open modal dialogs, then the window (which runs its
    // shutdown), and leaves the event loop.
    void closeOnRequest(QWidget *window);

signals:
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *notifier = nullptr;
    int received = 0;
};
