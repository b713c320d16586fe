#pragma once

#include "sessionlogparser.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class ReplayMerge;

// Reads the files of a replay on its own thread, a chunk at a time, through a SessionLogParser
// each, and hands each chunk's items on as a queued signal; the items of several files go out
// merged into one timeline (ReplayMerge). It reads only as far ahead as the replay allows: a
// chunk goes out for each credit, and the replay gives one back for every chunk it has taken,
// so whatever the files' sizes only a few chunks are held. Beside that it counts the files'
// lines, in steps between the reads.
class ReplayFileReader : public QObject
{
    Q_OBJECT

public:
    // File bytes per chunk; a chunk of the shortest lines makes about 32,000 items.
    static constexpr qint64 chunkBytes = 64 * 1024;
    // File bytes per step of the line count.
    static constexpr qint64 countBytes = 1024 * 1024;
    // Files merged into one timeline: a stamp further before the one above it than an hour is on
    // the next day. A clock set back is set back by at most that (daylight saving time ends an
    // hour back; a time server's step is seconds), while a target quiet over midnight is common,
    // and a day taken wrongly would misplace the rest of the file against the others.
    static constexpr int mergedStepBack = 3600 * 1000;

    ReplayFileReader();
    ~ReplayFileReader() override;

    // The calls below run on the reader's thread, invoked queued by the replay.
    // Takes the open descriptor of a regular file (closing any earlier one) and counts its
    // lines; reading waits for restart.
    void setFile(int descriptor, QDate fileDate);
    // The same for several files (each with the day it was last written), replayed as one
    // timeline.
    void setFiles(const QList<int> &descriptors, const QList<QDate> &fileDates);
    // Reads from the start again, with credit chunks ahead; chunks of an earlier generation are
    // no longer read.
    void restart(int generation, int credit);
    // The replay has taken one chunk of this generation: one more may go out.
    void readMore(int generation);

    // The date of the start marker a file begins with (after empty lines); invalid for none.
    static QDate startDate(int descriptor);

signals:
    // The items of the next chunk (possibly none); atEnd with the last.
    void chunkRead(int generation, const ReplayItems &items, bool sessionLog, bool atEnd);
    // Lines of the files counted so far; complete once every file is counted.
    void linesCounted(qint64 lines, bool complete);
    // A read of the file at this place failed; the chunk with atEnd follows.
    void readFailed(int generation, int file, const QString &message);

private:
    struct File
    {
        int fd = -1;
        QDate date;
        std::unique_ptr<SessionLogParser> parser;
        qint64 offset = 0;
    };

    void readChunks();
    void readMerged();
    // Reads the file's next chunk into the merge; false once the file has ended.
    bool readInto(int file, ReplayItems &items);
    bool anySessionLog() const;
    void countStep();
    void closeFiles();

    std::vector<File> files;
    std::unique_ptr<ReplayMerge> merge;
    QByteArray buffer;
    int currentGeneration = -1;
    int credit = 0;
    bool ended = true;
    // The line count runs through the files on its own offset.
    int countFile = 0;
    std::size_t countIndex = 0;
    qint64 countOffset = 0;
    qint64 counted = 0;
    char lastByte = '\n';
};
