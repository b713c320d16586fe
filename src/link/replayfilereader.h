#pragma once

#include "sessionlogparser.h"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>

#include <memory>

// Reads the file of a replay on its own thread, a chunk at a time, through a SessionLogParser,
// and hands each chunk's items on as a queued signal. It reads only as far ahead as the replay
// allows: a chunk goes out for each credit, and the replay gives one back for every chunk it
// has taken, so whatever the file's size only a few chunks are held. Beside that it counts the
// file's lines, in steps between the reads.
class ReplayFileReader : public QObject
{
    Q_OBJECT

public:
    // File bytes per chunk; a chunk of the shortest lines makes about 32,000 items.
    static constexpr qint64 chunkBytes = 64 * 1024;
    // File bytes per step of the line count.
    static constexpr qint64 countBytes = 1024 * 1024;

    ReplayFileReader();
    ~ReplayFileReader() override;

    // The calls below run on the reader's thread, invoked queued by the replay.
    // Takes the open descriptor of a regular file (closing any earlier one) and counts its
    // lines; reading waits for restart.
    void setFile(int descriptor, QDate fileDate);
    // Reads from the start again, with credit chunks ahead; chunks of an earlier generation are
    // no longer read.
    void restart(int generation, int credit);
    // The replay has taken one chunk of this generation: one more may go out.
    void readMore(int generation);

signals:
    // The items of the next chunk (possibly none); atEnd with the last.
    void chunkRead(int generation, const ReplayItems &items, bool sessionLog, bool atEnd);
    // Lines of the file counted so far; complete once the whole file is counted.
    void linesCounted(qint64 lines, bool complete);
    // A read failed; the chunk with atEnd follows.
    void readFailed(int generation, const QString &message);

private:
    void readChunks();
    void countStep();
    void closeFile();

    int fd = -1;
    QDate date;
    std::unique_ptr<SessionLogParser> parser;
    QByteArray buffer;
    int currentGeneration = -1;
    int credit = 0;
    qint64 offset = 0;
    bool ended = true;
    // The line count runs through the file on its own offset.
    int countFile = 0;
    qint64 countOffset = 0;
    qint64 counted = 0;
    char lastByte = '\n';
};
