#pragma once

#include "fakev4l2.h"
#include "modaldriver.h"
#include "xdisplay.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <linux/videodev2.h>
#include <unistd.h>

// What the recording benchmarks share: the fake grabber's one node, the event loop while they
// wait, and the save dialog answered as a person would.

// Makes the process run on an X display (xvfb-run when DISPLAY is unset) with the fake V4L2
// device preloaded before libc, starting it again as needed; then the platform is xcb. False
// when the start again failed.
inline bool onXDisplayWithFakeDevice(int argc, char **argv, const char *name)
{
    runOnXDisplay(argc, argv, name);
    if (!fakev4l2_active()) {
        setenv("LD_PRELOAD", FAKEV4L2_LIBRARY, 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return false;
    }
    unsetenv("LD_PRELOAD");
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitFor(const std::function<bool()> &condition, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        spin(10);
    }
    return true;
}

// /dev/video0 alone, streaming YUYV of the size at the rate.
inline void streamYuyv(int width, int height, int fps)
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = V4L2_PIX_FMT_YUYV;
    config.formats[1] = config.formats[2] = 0;
    config.width = width;
    config.height = height;
    config.fps = fps;
    fakev4l2_reset();
    fakev4l2_add("/dev/video0", &config);
}

// Shows the panel at about the size the window's lower right gives it on a 1600x1000 screen and
// starts the capture of /dev/video0; false when no frames came.
inline bool showAndCapture(QWidget &panel, const char *name)
{
    panel.resize(720, 480);
    panel.show();
    auto *status = panel.findChild<QLabel *>("statusLabel");
    panel.findChild<QPushButton *>("startStopButton")->click();
    if (!waitFor([status] { return status->text().startsWith("/dev/video0"); })
        || !waitFor([] { return fakev4l2_stats("/dev/video0").framesDelivered >= 5; })) {
        std::fprintf(stderr, "%s: the capture did not start\n", name);
        return false;
    }
    return true;
}

// Answers the next save dialog with the file, typed in as a person would.
inline std::unique_ptr<ModalDriver> answerSaveDialog(const QString &file)
{
    return std::make_unique<ModalDriver>(
            [file](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                dialog->findChild<QLineEdit *>("fileNameEdit")->setText(file);
                static_cast<QDialog *>(dialog)->accept();
            },
            10000,
            "QFileDialog");
}
