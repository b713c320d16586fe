#pragma once

#include <QImage>
#include <QRect>
#include <QScrollBar>
#include <QStyle>

// A scroll bar that is drawn anew only when what it shows changes. A text pane that grows by a
// line changes its bar's range and value with every line, while the handle of a long document
// stays on the same pixels for many lines; and the scroll area lays out (and so repaints) both of
// its bars after every range change. Qt 6.4's raster engine hands the tall gradient fills of a
// Fusion scroll bar to its thread pool, so that a plain QScrollBar under a pane taking 20 lines/s
// cost a third of a core. This bar asks for a repaint only when the handle or the state it is
// drawn in changed, and otherwise shows the picture it drew last; while the user hovers or
// presses it, it is drawn as a plain one.
class SteadyScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // How often the style drew the bar since construction.
    int drawCount() const { return draws; }

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the bar's picture depends on when nobody touches it.
    struct Look
    {
        QRect handle;
        QStyle::State state;
        bool atMinimum = false;
        bool atMaximum = false;
        QSize size;
        qreal pixelRatio = 1;
        qint64 palette = 0;
        const QStyle *style = nullptr;
        bool operator==(const Look &other) const = default;
    };

    static constexpr int stripRows = 64;
    static constexpr int handleMargin = 4;

    Look look() const;
    bool touched() const;
    void checkLook();
    void draw(QPainter &painter, const QRect &area);

    Look shown;
    bool shownOnce = false;
    bool checkQueued = false;
    QImage picture;
    Look pictureLook;
    int draws = 0;
};
