#pragma once

#include "displaybacklog.h"
#include "receivedline.h"
#include "sessionlogparser.h"
#include "sourcelabel.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class QTimer;
class ReplayFileReader;

// Plays a file back as if its text arrived on a link: a session log written by the link worker
// gives its lines with the time stamps it recorded, at once or at the pace they were recorded
// (sped up, paused, from any line on); any other file is read as plain received text without
// time stamps. Several files play as one timeline, their lines merged by their stamps, each
// line with its file's place as its source. The files are read on a thread of their own, a few
// chunks ahead of what the receiver has shown, so neither a huge file nor a slow one holds the
// window or fills the memory.
class SessionReplay : public QObject
{
    Q_OBJECT

public:
    using Item = ReplayItem;

    // Items, and characters of their lines, handed out per step at most: the bounds of a live
    // link's batches, which the views take in a pass of the event loop each, so that the window
    // paints between two steps also while a file plays at once.
    static constexpr qsizetype itemsPerStep = DisplayBacklog::batchLines;
    static constexpr qsizetype charsPerStep = DisplayBacklog::batchChars;
    // Steps handed out and not yet reported shown (batchesShown) at most.
    static constexpr int batchesInFlight = DisplayBacklog::batchesInFlight;
    // Chunks of the file read ahead of the steps at most.
    static constexpr int chunksAhead = 4;
    // Files played together at most: one source each.
    static constexpr int maxFiles = 4;

    explicit SessionReplay(QObject *parent = nullptr);
    ~SessionReplay() override;

    // Opens a regular file for replay, without blocking on it: a FIFO, a device or a folder is
    // refused. False (see errorString) when it cannot be replayed.
    bool open(const QString &filePath);
    // Opens up to maxFiles files to be played as one timeline; one file is opened as above.
    // Nothing is opened when one of them cannot be replayed: errorString names it.
    bool open(const QStringList &filePaths);
    // The (first) file.
    QString fileName() const { return path; }
    QStringList fileNames() const { return paths; }
    // The files by their names without folders, as "a.log + b.log".
    QString displayName() const;
    // Per source (the file's place): its name without folders and its colour.
    SourceLabels labels() const;
    QString errorString() const { return error; }
    // Whether the file (one of the files) was written by the link worker (start marker or
    // stamped lines first); known once its first line has been read.
    bool isSessionLog() const { return sessionLog; }

    // Plays from the start (again). speed 0 hands everything on as fast as the receiver takes
    // it, otherwise the recorded gaps between lines are kept, divided by speed. Text without
    // time stamps is always played at once. Emits restarted first.
    void start(int speed);
    void setSpeed(int speed);
    int speed() const { return pace; }
    void setPaused(bool paused);
    bool isPaused() const { return paused; }
    void stop();
    bool isRunning() const { return running; }
    // Everything of the file has been handed on.
    bool atEnd() const;

    // Plays up to the given line of the file at once (from the start again, with restarted,
    // when the line was passed already), then goes on at the chosen speed; paused, it stays
    // paused there.
    void seekToLine(qint64 line);
    bool isCatchingUp() const { return catchUpTo >= 0; }
    // The line of the file the last item handed on came from; 0 before the first. Of several
    // files: the sum of the lines each has reached, as a line of all their lines.
    qint64 position() const { return positionLine; }
    // Lines of the file (of all files); while they are still counted, the count so far.
    qint64 lineCount() const { return totalLines; }
    bool isLineCountComplete() const { return totalComplete; }
    // What the replay holds of the file's items, read ahead and not handed on yet.
    qint64 bufferedBytes() const { return buffered; }

    // The receiver has shown the oldest count steps of itemsReady.
    void batchesShown(int count);
    // The receiver has shown every step handed out.
    void allBatchesShown();

    // A replayed item as the views take it: its logged stamp read as a time of day.
    static ReceivedLine receivedLine(const ReplayItem &item);

signals:
    void itemsReady(const DisplayBatch &items);
    // The file plays from its start again: what it showed before is to go.
    void restarted();
    // The whole file has been handed on (not emitted by stop()).
    void finished();
    // The position, the line count or the state has changed.
    void progressed();
    // The file could not be read on; what was read is still handed on.
    void readFailed(const QString &message);

private:
    struct Chunk
    {
        QList<Item> items;
        // Every item's due time on the replay clock.
        QList<qint64> dues;
        qsizetype head = 0;
        qint64 bytes = 0;
    };

    void ensureReader();
    void stopReader();
    void restartReading();
    void onChunkRead(int generation, const ReplayItems &items, bool sessionLog, bool atEnd);
    void onLinesCounted(qint64 lines, bool complete);
    void dropTakenChunks();
    void step();
    qint64 nextDue() const;
    qint64 replayClock() const;

    QString path;
    QStringList paths;
    QString error;
    bool sessionLog = false;
    // The last open() succeeded: the reader has that file.
    bool fileOpen = false;
    QThread *thread = nullptr;
    ReplayFileReader *reader = nullptr;
    // Chunks from an earlier start, still on their way, are told apart by this.
    int generation = 0;
    QList<Chunk> chunks;
    bool readerEnded = false;
    qint64 buffered = 0;
    int inFlight = 0;
    qint64 catchUpTo = -1;
    qint64 positionLine = 0;
    // The due time of the last item handed on; -1 before the first.
    qint64 takenDue = -1;
    qint64 totalLines = 0;
    bool totalComplete = false;

    // Pacing: every item gets a due time on the replay clock (milliseconds of recorded time),
    // the recorded gaps kept and the pause between two sessions of one file left out.
    qint64 lastTime = -1;
    int lastSession = 0;
    qint64 dueClock = 0;

    QTimer *timer = nullptr;
    QElapsedTimer wallClock;
    qint64 clockBase = 0;
    int pace = 0;
    bool running = false;
    bool paused = false;
};
