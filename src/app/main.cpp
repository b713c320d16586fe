#include "appsetup.h"
#include "commandline.h"
#include "linkset.h"
#include "mainwindow.h"
#include "quitsignalnotifier.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

int printAndExit(const StartupRequest &request)
{
    std::fputs(request.message.toLocal8Bit().constData(), request.exitCode == 0 ? stdout : stderr);
    return request.exitCode;
}

QtMessageHandler qtHandler = nullptr;
// Qt's messages while QApplication starts, passed on once it has started.
QList<std::tuple<QtMsgType, QString>> heldMessages;

// While QApplication connects to the window system, a failure there is Qt's fatal message and
// would end in abort() after a few lines of detail: it becomes one line and exit status 1.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtFatalMsg) {
        heldMessages.append({type, text});
        return;
    }
    // The first detail says what failed ("could not connect to display :1").
    const QString reason = heldMessages.isEmpty() ? text.section(QLatin1Char('\n'), 0, 0).trimmed()
                                                  : std::get<1>(heldMessages.first());
    std::fprintf(stderr,
                 "tracewell: no window could be shown (%s); run it on a desktop or under "
                 "xvfb-run\n",
                 reason.toLocal8Bit().constData());
    std::_Exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything about the arguments is settled before any display is needed.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const SplitArguments split = splitQtArguments(arguments);
    const StartupRequest request = parseCommandLine(split.own);
    if (request.exitNow)
        return printAndExit(request);
    const QString noDisplay
            = missingDisplay(split.platform, QProcessEnvironment::systemEnvironment());
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", noDisplay.toLocal8Bit().constData());
        return 1;
    }

    // QApplication sees only Qt's own arguments; they point into argv, which outlives it.
    std::vector<char *> qtArgv;
    for (int i = 0, taken = 0; i < argc && taken < split.qt.size(); ++i) {
        if (arguments.at(i) == split.qt.at(taken)) {
            qtArgv.push_back(argv[i]);
            ++taken;
        }
    }
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArgv.size()) - 1;

    qtHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(qtArgc, qtArgv.data());
    qInstallMessageHandler(qtHandler);
    for (const auto &[type, text] : std::as_const(heldMessages)) {
        if (qtHandler)
            qtHandler(type, QMessageLogContext(), text);
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    heldMessages.clear();
    setUpApplication(app);

    QuitSignalNotifier quitSignals;
    int status = 0;
    {
        MainWindow window;
        // A signal ends the program as Ctrl+Q does: the window closes and runs its shutdown.
        quitSignals.closeOnRequest(&window);
        if (request.noReconnect)
            window.startWithoutAutoReconnect();
        window.show();
        if (request.openLink) {
            // The first link is the window's, in slot 0; the others open beside it, in their
            // order.
            window.openLink(request.connection);
            if (const QString name = request.names.value(0); !name.isEmpty())
                window.links()->setName(0, name);
            for (qsizetype i = 0; i < request.moreLinks.size(); ++i)
                window.addLink(request.moreLinks.at(i), request.names.value(i + 1));
        } else if (!request.connection.elfPath.isEmpty()) {
            window.useFirmwareElf(request.connection.elfPath);
        }
        if (!request.replayPath.isEmpty())
            window.replayFile(request.replayPath);
        status = app.exec();
    }
    quitSignals.endBySignal();
    return status;
}
