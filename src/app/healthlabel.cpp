#include "healthlabel.h"

#include "linksession.h"
#include "rawview.h"
#include "serialworker.h"
#include "videowidget.h"

#include <QStringList>
#include <QTimer>

namespace {

QString byteRate(double perSecond)
{
    if (perSecond < 1000)
        return HealthLabel::tr("%1 B/s").arg(qRound(perSecond));
    if (perSecond < 1000 * 1000)
        return HealthLabel::tr("%1 kB/s").arg(perSecond / 1000, 0, 'f', 1);
    return HealthLabel::tr("%1 MB/s").arg(perSecond / 1e6, 0, 'f', 1);
}

} // namespace

HealthLabel::HealthLabel(std::function<Figures()> source, QWidget *parent)
    : QLabel(parent)
    , figures(std::move(source))
{
    setObjectName(QStringLiteral("healthLabel"));
    setStyleSheet(QStringLiteral("color: #9a9a9a;"));
    // A label of fixed size does not ask the status bar to be laid out again for each new
    // figure: a relayout repaints the whole bar, every second. It grows when a text needs more
    // room, fits its text again whenever it is shown anew, and keeps its text at its right end,
    // next to the link's name. Opaque, it repaints nothing behind it.
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setAutoFillBackground(true);
    setText(tr("%1 lines/s  %2").arg(0).arg(byteRate(0)));
    setFixedSize(sizeHint());
    clear();
    auto *timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &HealthLabel::tick);
    timer->start();
    clock.start();
}

void HealthLabel::tick()
{
    showFigures(figures(), clock.restart());
}

void HealthLabel::showFigures(const Figures &now, qint64 elapsedMs)
{
    const double seconds = qMax<qint64>(1, elapsedMs) / 1000.0;
    if (now.capturing && !last.capturing)
        droppedAtStart = last.droppedFrames;

    // A sum over several links falls when one of them goes (its session ended): that second
    // counts from the new sum rather than wrapping round.
    const auto grown
            = [](quint64 newer, quint64 older) { return newer > older ? newer - older : 0; };
    QStringList parts;
    if (now.linkOpen) {
        parts << tr("%1 lines/s  %2")
                         .arg(qRound(grown(now.linesReceived, last.linesReceived) / seconds))
                         .arg(byteRate(grown(now.bytesReceived, last.bytesReceived) / seconds));
        // Lines skipped on the way to the window have a label of their own ("Lines not shown");
        // here only what the tag filter keeps out of the raw view.
        if (now.hiddenLines > 0) {
            parts << (now.hiddenLines == 1
                              ? tr("1 line hidden by the tag filter")
                              : tr("%1 lines hidden by the tag filter").arg(now.hiddenLines));
        }
    }
    if (now.capturing) {
        parts << tr("%1 fps, %2 dropped")
                         .arg(qRound((now.shownFrames - last.shownFrames) / seconds))
                         .arg(now.droppedFrames - droppedAtStart);
    }
    last = now;
    const QString shown = parts.join(QStringLiteral("  ·  "));
    const bool shownAnew = !parts.isEmpty() && isHidden();
    if (shown != text() || shownAnew) {
        // QLabel's size hint is never below its minimum width: without this, a label once
        // widened would stay that wide for good.
        if (shownAnew)
            setMinimumWidth(0);
        setText(shown);
        const int needed = sizeHint().width();
        if (needed > width() || shownAnew)
            setFixedWidth(needed);
    }
    setVisible(!parts.isEmpty());
}

HealthLabel::Figures
HealthLabel::figuresOf(const LinkSession *session, const RawView *raw, const VideoWidget *video)
{
    return figuresOf(QList<const LinkSession *>{session}, raw, video);
}

HealthLabel::Figures HealthLabel::figuresOf(const QList<const LinkSession *> &sessions,
                                            const RawView *raw,
                                            const VideoWidget *video)
{
    Figures now;
    for (const LinkSession *session : sessions) {
        if (!session)
            continue;
        now.linkOpen = now.linkOpen || session->linkOpen();
        if (const SerialWorker *link = session->worker()) {
            now.linesReceived += link->linesReceived();
            now.bytesReceived += link->bytesReceived();
        }
    }
    if (raw)
        now.hiddenLines = raw->hiddenCount();
    if (video) {
        now.capturing = video->isCapturing();
        now.shownFrames = video->shownFrames();
        now.droppedFrames = video->droppedFrames();
    }
    return now;
}
