// Takes the README's picture: the main window connected to a target, with the first video
// device started, saved as a PNG after a while of live data.
//   readme-shot HOST:PORT OUT.png [SECONDS]
#include "appsetup.h"
#include "commandline.h"
#include "mainwindow.h"
#include "videowidget.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::fputs("usage: readme-shot HOST:PORT OUT.png [SECONDS]\n", stderr);
        return 2;
    }
    const StartupRequest request = parseCommandLine({arguments[0], arguments[1]});
    if (!request.openLink) {
        std::fputs(request.message.toLocal8Bit().constData(), stderr);
        return 2;
    }
    const QString &out = arguments[2];
    const int seconds = arguments.size() > 3 ? arguments[3].toInt() : 8;

    MainWindow window;
    window.show();
    window.openLink(request.connection);
    QTimer::singleShot(1000, &window, [&window] {
        if (auto *video = window.findChild<VideoWidget *>())
            QMetaObject::invokeMethod(video, "onStartStop");
    });
    int status = 0;
    QTimer::singleShot(seconds * 1000, &window, [&] {
        if (!window.grab().save(out)) {
            std::fprintf(stderr, "readme-shot: cannot write %s\n", qPrintable(out));
            status = 1;
        }
        window.close();
        app.quit();
    });
    app.exec();
    return status;
}
