#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QList>

#include <functional>

class LinkSession;
class RawView;
class VideoWidget;

// The status bar's health line, once a second: the links' lines/s and bytes/s and the lines the
// tag filter hides while a link is open, the video panel's frames/s and drops while it captures;
// hidden when there is nothing to say.
class HealthLabel : public QLabel
{
    Q_OBJECT

public:
    // What the line is made of, read once a second. The counters only grow.
    struct Figures
    {
        bool linkOpen = false;
        quint64 linesReceived = 0;
        quint64 bytesReceived = 0;
        // Lines of the open link the tag filter keeps out of the raw view.
        qsizetype hiddenLines = 0;
        bool capturing = false;
        quint64 shownFrames = 0;
        quint64 droppedFrames = 0;
    };

    explicit HealthLabel(std::function<Figures()> figures, QWidget *parent = nullptr);
    // What the window's links, raw view and video panel count now: the links' lines and bytes
    // summed, open while any of them is. Sessions, raw view and video panel may be null.
    static Figures figuresOf(const QList<const LinkSession *> &sessions,
                             const RawView *raw,
                             const VideoWidget *video);
    // The same for the window's one link.
    static Figures
    figuresOf(const LinkSession *session, const RawView *raw, const VideoWidget *video);

    // One showing: the rates over the given milliseconds since the last one.
    void showFigures(const Figures &now, qint64 elapsedMs);

private:
    void tick();

    std::function<Figures()> figures;
    QElapsedTimer clock;
    // The counts at the last showing.
    Figures last;
    // The drops counted before the current capture started: a capture shows only its own.
    quint64 droppedAtStart = 0;
};
