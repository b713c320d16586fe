#pragma once

#include <QImage>
#include <QWidget>

// A top-level window that shows the live picture letterboxed on black over a whole screen; left
// with Esc, F11 or a double click.
class FullscreenVideoView : public QWidget
{
    Q_OBJECT

public:
    FullscreenVideoView();

    QImage frame;

signals:
    void closed();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};
