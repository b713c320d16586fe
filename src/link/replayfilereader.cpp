#include "replayfilereader.h"

#include "replaymerge.h"
#include "sessionlogcodec.h"
#include "sessionlogindexer.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <unistd.h>

ReplayFileReader::ReplayFileReader()
{
    qRegisterMetaType<ReplayItems>();
}

ReplayFileReader::~ReplayFileReader()
{
    closeFiles();
}

void ReplayFileReader::closeFiles()
{
    for (File &file : files) {
        if (file.fd >= 0)
            ::close(file.fd);
    }
    files.clear();
    merge.reset();
    ended = true;
    ++countFile; // a count step still queued stops
}

void ReplayFileReader::setFile(int descriptor, QDate fileDate)
{
    setFiles({descriptor}, {fileDate});
}

void ReplayFileReader::setFiles(const QList<int> &descriptors, const QList<QDate> &fileDates)
{
    closeFiles();
    files.resize(descriptors.size());
    for (qsizetype i = 0; i < descriptors.size(); ++i) {
        files[i].fd = descriptors.at(i);
        files[i].date = fileDates.value(i);
    }
    countIndex = 0;
    countOffset = 0;
    counted = 0;
    lastByte = '\n';
    const int file = countFile;
    QMetaObject::invokeMethod(
            this,
            [this, file] {
                if (file == countFile)
                    countStep();
            },
            Qt::QueuedConnection);
}

QDate ReplayFileReader::startDate(int descriptor)
{
    // Empty lines, then the start marker: a few hundred bytes in any log the worker wrote.
    char head[1024];
    const qint64 n = SessionLogIndexer::readAt(descriptor, head, sizeof head, 0);
    QByteArrayView bytes(head, qMax<qint64>(0, n));
    while (bytes.startsWith('\n'))
        bytes = bytes.sliced(1);
    const qsizetype lf = bytes.indexOf('\n');
    if (lf < 0)
        return {};
    const SessionLogCodec::Record record = SessionLogCodec::read(bytes.first(lf));
    return record.kind == SessionLogCodec::Record::Start ? record.started.date() : QDate();
}

void ReplayFileReader::restart(int generation, int chunks)
{
    if (files.empty())
        return;
    currentGeneration = generation;
    credit = chunks;
    ended = false;
    if (files.size() == 1) {
        files[0].offset = 0;
        files[0].parser = std::make_unique<SessionLogParser>(files[0].date);
        readChunks();
        return;
    }
    // Stamps of a file without a start marker count from the first day of the timeline: the
    // earliest date a file begins with, or, when none carries a date, the day the first file
    // was last written. Such files line up with each other by their times of day.
    QDate dayZero;
    for (const File &file : files) {
        const QDate started = startDate(file.fd);
        if (started.isValid() && (!dayZero.isValid() || started < dayZero))
            dayZero = started;
    }
    if (!dayZero.isValid())
        dayZero = files[0].date;
    for (File &file : files) {
        file.offset = 0;
        file.parser = std::make_unique<SessionLogParser>(dayZero, mergedStepBack);
    }
    merge = std::make_unique<ReplayMerge>(int(files.size()));
    readMerged();
}

void ReplayFileReader::readMore(int generation)
{
    if (generation != currentGeneration)
        return;
    ++credit;
    if (files.size() == 1)
        readChunks();
    else
        readMerged();
}

bool ReplayFileReader::anySessionLog() const
{
    for (const File &file : files) {
        if (file.parser && file.parser->isSessionLog())
            return true;
    }
    return false;
}

void ReplayFileReader::readChunks()
{
    if (buffer.size() != chunkBytes)
        buffer.resize(chunkBytes);
    File &file = files[0];
    while (credit > 0 && !ended && file.parser) {
        --credit;
        ReplayItems items;
        if (readInto(0, items)) {
            emit chunkRead(currentGeneration, items, file.parser->isSessionLog(), false);
            continue;
        }
        ended = true;
        emit chunkRead(currentGeneration, items, file.parser->isSessionLog(), true);
    }
}

bool ReplayFileReader::readInto(int index, ReplayItems &items)
{
    File &file = files[index];
    const qint64 n = SessionLogIndexer::readAt(file.fd, buffer.data(), chunkBytes, file.offset);
    if (n > 0) {
        file.offset += n;
        file.parser->feed(QByteArrayView(buffer.constData(), n), items);
        return true;
    }
    if (n < 0)
        emit readFailed(currentGeneration, index, QString::fromLocal8Bit(std::strerror(errno)));
    file.parser->finish(items);
    return false;
}

// Each chunk out is what can be merged once every file has items waiting: at least the rest of
// the chunk of the file that ran out before.
void ReplayFileReader::readMerged()
{
    if (buffer.size() != chunkBytes)
        buffer.resize(chunkBytes);
    // Reads per chunk out at most: a file that gives no items for long (empty lines, markers
    // only) goes on in later chunks, so that the thread stays free for a stop.
    const int maxReads = 4 * int(files.size());
    while (credit > 0 && !ended && merge) {
        --credit;
        int reads = 0;
        for (int file = merge->starvedFile(); file >= 0 && reads < maxReads;
             file = merge->starvedFile(), ++reads) {
            ReplayItems items;
            const bool more = readInto(file, items);
            merge->append(file, std::move(items));
            if (!more)
                merge->finish(file);
        }
        ReplayItems items;
        merge->take(items);
        ended = merge->atEnd();
        emit chunkRead(currentGeneration, items, anySessionLog(), ended);
    }
}

void ReplayFileReader::countStep()
{
    if (countIndex >= files.size())
        return;
    QByteArray bytes(countBytes, Qt::Uninitialized);
    const qint64 n = SessionLogIndexer::readAt(
            files[countIndex].fd, bytes.data(), countBytes, countOffset);
    const int file = countFile;
    const auto nextStep = [this, file] {
        // Queued behind the reads asked for meanwhile.
        QMetaObject::invokeMethod(
                this,
                [this, file] {
                    if (file == countFile)
                        countStep();
                },
                Qt::QueuedConnection);
    };
    if (n <= 0) {
        // A last line without a line feed is a line too.
        counted += lastByte != '\n' ? 1 : 0;
        ++countIndex;
        countOffset = 0;
        lastByte = '\n';
        const bool complete = countIndex >= files.size();
        emit linesCounted(counted, complete);
        if (!complete)
            nextStep();
        return;
    }
    counted += QByteArrayView(bytes.constData(), n).count('\n');
    lastByte = bytes.at(n - 1);
    countOffset += n;
    emit linesCounted(counted, false);
    nextStep();
}
