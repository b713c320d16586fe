#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <optional>

class QCPAxis;
class QCPRange;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

// The time window of the plot's x axis and its choice: the newest seconds or the whole session,
// following the clock until a zoom or pan and again after "Follow". The clock it follows runs on
// from the newest value's time, so that a replayed log keeps its own clock.
class TimeWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TimeWindow(QCPAxis *axis, QWidget *parent = nullptr);

    // Notes a value that arrived at the time (seconds since the epoch).
    void noteValue(double time)
    {
        newestTime = time;
        newestArrival = clock.nsecsElapsed();
    }
    // The time of a value that arrives now, noted as the newest.
    double stampNow()
    {
        newestArrival = clock.nsecsElapsed();
        newestTime = clockBase + double(newestArrival) * 1e-9;
        return newestTime;
    }
    // The newest value's time plus the time since it arrived.
    double clockTime() const;

    bool isFollowing() const { return following; }
    bool showsNewest() const;
    bool showsWholeSession() const;
    // The range to follow now: the newest seconds up to the clock, or, for the whole session,
    // from the oldest value given on.
    QCPRange followedRange(std::optional<double> oldest) const;
    // Sets the axis to the range, which is not taken for a zoom or pan.
    void setRange(double lower, double upper);
    // Follows again after a zoom or pan.
    void resume();
    // While following on screen, the clock slides the axis about one pixel column a tick.
    void runClock(bool onScreen, int columns);

signals:
    // "Follow" was clicked or the window was changed.
    void followRequested();
    void clockTicked();
    // The user zoomed or panned the axis to the range: following has stopped.
    void zoomed(const QCPRange &range);

private:
    void onRangeChanged(const QCPRange &range);
    void showMilliseconds(bool shown);

    QCPAxis *axis = nullptr;
    QTimer *clockTimer = nullptr;
    QElapsedTimer clock;
    double clockBase = 0;
    double newestTime = 0;    // of the newest value, seconds since the epoch
    qint64 newestArrival = 0; // on the clock, in nanoseconds
    QRadioButton *newestButton = nullptr;
    QRadioButton *wholeButton = nullptr;
    QSpinBox *windowSeconds = nullptr;
    QPushButton *followButton = nullptr;
    bool following = true;
    bool settingRange = false; // the window sets the range, which is no zoom or pan
};
