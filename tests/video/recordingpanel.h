#pragma once

#include "fakev4l2.h"
#include "modaldriver.h"
#include "testwait.h"
#include "videowidget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSize>
#include <QStringList>
#include <QtTest>

#include <linux/videodev2.h>

// The video panel with handles on the controls recording uses.
struct RecordingPanel
{
    // The size of the frames the fake grabber streams for a recording.
    static constexpr QSize frameSize{320, 240};

    RecordingPanel()
    {
        widget.resize(480, 325);
        record = widget.findChild<QPushButton *>("recordButton");
        freeze = widget.findChild<QPushButton *>("freezeButton");
        startStop = widget.findChild<QPushButton *>("startStopButton");
        status = widget.findChild<QLabel *>("statusLabel");
        sound = widget.findChild<QPushButton *>("audioButton");
        soundDevices = widget.findChild<QComboBox *>("audioDeviceCombo");
    }

    QProcess *process() const { return widget.findChild<QProcess *>("recordProcess"); }
    // ffmpeg has ended and its process is released.
    bool processGone() const { return !process(); }

    // Switches the sound on from the ALSA device, as the user picks it from the box.
    void playSound(const QString &device)
    {
        if (soundDevices->findText(device) < 0)
            soundDevices->addItem(device);
        soundDevices->setCurrentText(device);
        sound->click();
    }

    VideoWidget widget;
    QPushButton *record = nullptr;
    QPushButton *freeze = nullptr;
    QPushButton *startStop = nullptr;
    QLabel *status = nullptr;
    QPushButton *sound = nullptr;
    QComboBox *soundDevices = nullptr;
};

// What the save dialog showed when it was answered.
struct SaveDialog
{
    bool shown = false;
    QString title;
    QStringList filters;
    QString proposed;
};

// Presses record and answers the save dialog with the path, as typed by a person (empty: cancel).
inline SaveDialog pressRecord(RecordingPanel &panel, const QString &path)
{
    SaveDialog seen;
    ModalDriver driver(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                seen.shown = true;
                seen.title = dialog->windowTitle();
                seen.filters = dialog->nameFilters();
                seen.proposed = dialog->directory().absolutePath() + "/"
                                + dialog->selectedFiles().value(0).section('/', -1);
                if (path.isEmpty()) {
                    dialog->reject();
                    return;
                }
                dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
                static_cast<QDialog *>(dialog)->accept();
            },
            testWaitMs,
            "QFileDialog");
    panel.record->click();
    return seen;
}

inline FakeV4l2Config streaming(int fps)
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    config.formats[0] = V4L2_PIX_FMT_YUYV;
    config.formats[1] = config.formats[2] = 0;
    config.width = RecordingPanel::frameSize.width();
    config.height = RecordingPanel::frameSize.height();
    config.fps = fps;
    return config;
}

// Starts capture from the fake node and waits for the first frames to reach the panel.
inline bool startCapture(RecordingPanel &panel, int fps = 30)
{
    const FakeV4l2Config config = streaming(fps);
    if (fakev4l2_add("/dev/video0", &config) != 0)
        return false;
    panel.widget.refreshDeviceList();
    panel.startStop->click();
    return QTest::qWaitFor(
            [&] {
                return panel.startStop->toolTip() == "Stop capture"
                       && fakev4l2_stats("/dev/video0").framesDelivered >= 3;
            },
            testWaitMs);
}
