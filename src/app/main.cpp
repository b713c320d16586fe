#include "appsetup.h"
#include "commandline.h"
#include "mainwindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);

    // QApplication has taken its own arguments (-platform, -style, …); the rest are ours.
    const StartupRequest request = parseCommandLine(QApplication::arguments());
    if (request.exitNow) {
        std::fputs(request.message.toLocal8Bit().constData(),
                   request.exitCode == 0 ? stdout : stderr);
        return request.exitCode;
    }

    MainWindow window;
    window.show();
    if (request.openLink)
        window.openLink(request.connection);
    return app.exec();
}
