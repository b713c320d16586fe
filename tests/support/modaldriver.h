#pragma once

#include "testwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal dialog or message box: once one is active (and, when a class name is
// given, inherits that class), hands it to the given function (which fills, accepts or closes
// it). Used around calls that run exec().
class ModalDriver : public QObject
{
public:
    explicit ModalDriver(std::function<void(QWidget *)> respond,
                         int timeoutMs = testWaitMs,
                         const char *className = nullptr)
        : answer(std::move(respond))
    {
        clock.start();
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this, timeoutMs, className] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && (!className || modal->inherits(className))) {
                timer.stop();
                seen = modal->metaObject()->className();
                title = modal->windowTitle();
                this->answer(modal);
            } else if (clock.elapsed() > timeoutMs) {
                timer.stop();
            }
        });
        timer.start();
    }

    bool answered() const { return !seen.isEmpty(); }
    QString className() const { return seen; }
    QString windowTitle() const { return title; }

private:
    std::function<void(QWidget *)> answer;
    QTimer timer;
    QElapsedTimer clock;
    QString seen;
    QString title;
};
