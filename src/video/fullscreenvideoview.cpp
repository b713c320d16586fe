/*
 * Paints the public frame image centred on black in a window of its own, or a "No signal" text
 * while that image is null. Escape, F11 and a double click all end in close(), which reaches
 * closeEvent.
 */
#include "fullscreenvideoview.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

FullscreenVideoView::FullscreenVideoView()
    : QWidget(nullptr, Qt::Window)
{
    setWindowTitle(tr("tracewell - Video (Fullscreen)"));
    // Closing also deletes the object, so it has to be created with new, and a pointer to it must
    // not be used after closed() has been handled.
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::BlankCursor);
    QPalette black = palette();
    black.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black));
    setPalette(black);
    setAutoFillBackground(true);
}

void FullscreenVideoView::mouseDoubleClickEvent(QMouseEvent *)
{
    close();
}

void FullscreenVideoView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F11) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FullscreenVideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull()) {
        painter.setPen(QColor(68, 68, 68));
        painter.setFont(QFont(QStringLiteral("Sans"), 14));
        painter.drawText(rect(), Qt::AlignCenter, tr("No signal"));
        return;
    }
    // A 640x480 frame in a 1920x1080 window becomes 1440x1080, drawn from x = 240.
    const QImage scaled = frame.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}

void FullscreenVideoView::closeEvent(QCloseEvent *event)
{
    emit closed();
    QWidget::closeEvent(event);
}
