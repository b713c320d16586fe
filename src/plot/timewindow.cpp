/*
 * Keeps a plot's time axis either moving with a clock or resting where the user put it. The clock
 * runs on from the newest time by elapsed time, and followedRange() turns it into a range without
 * applying it. The controls and the timer merely report; the axis moves through setRange(), whose
 * flag tells such moves from the user's. A user's move ends the following until resume(), after
 * which runClock() has to be called to start the timer again.
 */
#include "timewindow.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

namespace {

const QColor followColour(0x2e, 0x6e, 0x78);

} // namespace

TimeWindow::TimeWindow(QCPAxis *timeAxis, QWidget *parent)
    : QWidget(parent)
    , axis(timeAxis)
{
    // The system time is read once; from here the clock advances by elapsed time.
    clockBase = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    clock.start();
    newestTime = clockBase;

    // Spaced as the row of the plot tab it sits in.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    newestButton = new QRadioButton(tr("Newest"), this);
    newestButton->setObjectName(QStringLiteral("newestButton"));
    newestButton->setChecked(true);
    windowSeconds = new QSpinBox(this);
    windowSeconds->setObjectName(QStringLiteral("windowSeconds"));
    windowSeconds->setRange(1, 24 * 3600);
    windowSeconds->setValue(60);
    windowSeconds->setSuffix(tr(" s"));
    windowSeconds->setToolTip(tr("Seconds the x axis shows while it follows the newest values"));
    wholeButton = new QRadioButton(tr("Whole session"), this);
    wholeButton->setObjectName(QStringLiteral("wholeButton"));
    followButton = new QPushButton(tr("Follow"), this);
    followButton->setObjectName(QStringLiteral("followButton"));
    followButton->setToolTip(tr("While on, the x axis ends at the current time; a zoom or pan "
                                "turns it off"));
    followButton->setCheckable(true);
    // On, the button takes the tag colour's darker shade: Fusion's own pressed look is hard to
    // tell from the plain one on the dark palette.
    connect(followButton, &QPushButton::toggled, followButton, [this](bool on) {
        // A fresh palette sets no colours of its own, so applying it when off brings the inherited
        // ones back.
        QPalette look;
        if (on) {
            look.setColor(QPalette::Button, followColour);
            look.setColor(QPalette::ButtonText, Qt::white);
        }
        followButton->setPalette(look);
    });
    // Checked after the connection above, so that the button has its colour from the start.
    followButton->setChecked(true);
    layout->addWidget(newestButton);
    layout->addWidget(windowSeconds);
    layout->addWidget(wholeButton);
    layout->addSpacing(8);
    layout->addWidget(followButton);

    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    ticker->setDateTimeSpec(Qt::LocalTime);
    axis->setTicker(ticker);
    setRange(clockBase - windowSeconds->value(), clockBase);

    connect(axis,
            qOverload<const QCPRange &>(&QCPAxis::rangeChanged),
            this,
            &TimeWindow::onRangeChanged);
    // The two radio buttons exclude each other, so this one toggles whichever is picked;
    // connecting both would report each switch twice.
    connect(newestButton, &QRadioButton::toggled, this, &TimeWindow::followRequested);
    connect(windowSeconds, &QSpinBox::valueChanged, this, &TimeWindow::followRequested);
    // clicked, unlike toggled, stays silent when resume() or onRangeChanged() sets the button from
    // code.
    connect(followButton, &QPushButton::clicked, this, &TimeWindow::followRequested);

    clockTimer = new QTimer(this);
    clockTimer->setObjectName(QStringLiteral("clockTimer"));
    connect(clockTimer, &QTimer::timeout, this, &TimeWindow::clockTicked);
}

double TimeWindow::clockTime() const
{
    // With a newest time of 1000.0 and 250,000,000 ns since its arrival, this gives 1000.25.
    return newestTime + double(clock.nsecsElapsed() - newestArrival) * 1e-9;
}

bool TimeWindow::showsNewest() const
{
    return newestButton->isChecked();
}

bool TimeWindow::showsWholeSession() const
{
    return wholeButton->isChecked();
}

QCPRange TimeWindow::followedRange(std::optional<double> oldest) const
{
    const double now = clockTime();
    // At least one second wide, even when the oldest value is newer than the clock: 100.0 at 100.2
    // gives 100 to 101.
    if (oldest)
        return QCPRange(*oldest, qMax(now, *oldest + 1));
    return QCPRange(now - windowSeconds->value(), now);
}

void TimeWindow::setRange(double lower, double upper)
{
    // The axis emits rangeChanged during setRange(); without the flag onRangeChanged() would take
    // it for a zoom and stop following.
    settingRange = true;
    axis->setRange(lower, upper);
    settingRange = false;
    showMilliseconds(upper - lower < 10);
}

void TimeWindow::resume()
{
    following = true;
    followButton->setChecked(true); // a click while following would otherwise turn it off
}

void TimeWindow::runClock(bool onScreen, int columns)
{
    if (!following || !onScreen) {
        clockTimer->stop();
        return;
    }
    const double span = axis->range().size();
    // About one tick per pixel column: 120 s over 600 columns gives 200 ms, while an hour gives
    // 6000, cut to 1000.
    const int interval = int(qBound(100.0, span * 1000 / columns, 1000.0));
    // start() begins the interval anew, so restarting on each call could keep the timer from ever
    // firing.
    if (clockTimer->interval() != interval || !clockTimer->isActive())
        clockTimer->start(interval);
}

// Any change made to the axis other than through setRange() lands here as the user's, including
// one made by code.
void TimeWindow::onRangeChanged(const QCPRange &range)
{
    if (settingRange)
        return;
    // A zoom or pan by the user: the view stays where it was put until "Follow".
    following = false;
    followButton->setChecked(false);
    clockTimer->stop();
    showMilliseconds(range.size() < 10);
    emit zoomed(range);
}

void TimeWindow::showMilliseconds(bool withMs)
{
    auto ticker = axis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    if (ticker)
        ticker->setDateTimeFormat(withMs ? QStringLiteral("hh:mm:ss.zzz")
                                         : QStringLiteral("hh:mm:ss"));
}
