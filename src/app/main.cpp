#include "appsetup.h"
#include "commandline.h"
#include "mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

int printAndExit(const StartupRequest &request)
{
    std::fputs(request.message.toLocal8Bit().constData(), request.exitCode == 0 ? stdout : stderr);
    return request.exitCode;
}

// --help and --version print text only and must work where no display is reachable.
bool asksForTextOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        setApplicationIdentity();
        const StartupRequest request = parseCommandLine(QCoreApplication::arguments());
        // Anything else (Qt's own -platform, a bad argument) is judged beside QApplication's.
        if (request.exitNow && request.exitCode == 0)
            return printAndExit(request);
    }

    QApplication app(argc, argv);
    setUpApplication(app);

    // QApplication has taken its own arguments (-platform, -style, …); the rest are ours.
    const StartupRequest request = parseCommandLine(QApplication::arguments());
    if (request.exitNow)
        return printAndExit(request);

    MainWindow window;
    window.show();
    if (request.openLink)
        window.openLink(request.connection);
    if (!request.replayPath.isEmpty())
        window.replayFile(request.replayPath);
    return app.exec();
}
