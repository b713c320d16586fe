#pragma once

#include "receivepipeline.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

// Plays a file back through a receive pipeline, as if its text arrived on a link: a session log
// written by the link worker gives its lines with the time stamps it recorded, at once or at the
// pace they were recorded (sped up, paused); any other file is read as plain received text
// without time stamps.
class SessionReplay : public QObject
{
    Q_OBJECT

public:
    // One thing the pipeline found, with the time its line was logged.
    struct Item
    {
        ReceivePipeline::Event event;
        // "hh:mm:ss.zzz" as logged; empty for text without a time stamp.
        QString stamp;
        // Milliseconds since the epoch; -1 without a time stamp.
        qint64 time = -1;
        // The event's line is a note the link worker made in the log (logging resumed after a
        // write error), not a received line.
        bool notice = false;
    };

    // Items handed out per step of a replay at once. A step is one pass of the event loop; the
    // raw view takes about as many lines in a pass while its pane is hidden.
    static constexpr qsizetype itemsPerStep = 16000;

    explicit SessionReplay(QObject *parent = nullptr);

    // Reads the whole file; false (see errorString) when it cannot be read.
    bool open(const QString &filePath);
    QString fileName() const { return path; }
    QString errorString() const { return error; }
    // Whether the file was written by the link worker (start marker or stamped lines first).
    bool isSessionLog() const { return sessionLog; }

    // Plays from the start. speed 0 hands everything on as fast as the receiver takes it,
    // otherwise the recorded gaps between lines are kept, divided by speed. Text without time
    // stamps is always played at once.
    void start(int speed);
    void setSpeed(int speed);
    int speed() const { return pace; }
    void setPaused(bool paused);
    bool isPaused() const { return paused; }
    void stop();
    bool isRunning() const;

    // Up to maxItems of what comes next, regardless of pace; empty at the end.
    QList<Item> takeNext(qsizetype maxItems);
    bool atEnd() const;

signals:
    void itemsReady(const QList<SessionReplay::Item> &items);
    // The whole file has been handed on (not emitted by stop()).
    void finished();

private:
    struct Entry
    {
        QByteArrayView text;
        const char *stamp = nullptr;
        bool sessionStart = false;
        bool clearScreen = false; // the record of an ESC [ 2 J
        bool resumed = false;     // the record of logging resumed; text is what it says
        QDate date;
        int timeOfDay = -1;
    };

    void step();
    QList<Item> takeItems(qsizetype maxItems, QList<qint64> *dues);
    bool readEntry(Entry &entry);
    qint64 timeOf(const char *stamp);
    qint64 replayClock() const;

    QString path;
    QString error;
    QByteArray content;
    qsizetype position = 0;
    bool sessionLog = false;
    bool finishFed = false;
    ReceivePipeline pipeline;

    // Date of the session being read and its last time of day, to tell a new day.
    QDate sessionDate;
    int dayOffset = 0;
    int lastTimeOfDay = -1;
    // Local offset from UTC, looked up once per hour of the log.
    qint64 offsetHour = -1;
    qint64 offsetMs = 0;

    // Pacing: every item gets a due time on the replay clock (milliseconds of recorded time),
    // the recorded gaps kept and the pause between two sessions of one file left out.
    qint64 lastTime = -1;
    qint64 dueClock = 0;
    QList<Item> queue;
    QList<qint64> queueDue;
    qsizetype queueHead = 0;

    QTimer *timer = nullptr;
    QElapsedTimer wallClock;
    qint64 clockBase = 0;
    int pace = 0;
    bool running = false;
    bool paused = false;
};
