#include "replayfilereader.h"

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
    closeFile();
}

void ReplayFileReader::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    parser.reset();
    ended = true;
    ++countFile; // a count step still queued stops
}

void ReplayFileReader::setFile(int descriptor, QDate fileDate)
{
    closeFile();
    fd = descriptor;
    date = fileDate;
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

void ReplayFileReader::restart(int generation, int chunks)
{
    if (fd < 0)
        return;
    currentGeneration = generation;
    credit = chunks;
    offset = 0;
    ended = false;
    parser = std::make_unique<SessionLogParser>(date);
    readChunks();
}

void ReplayFileReader::readMore(int generation)
{
    if (generation != currentGeneration)
        return;
    ++credit;
    readChunks();
}

void ReplayFileReader::readChunks()
{
    if (buffer.size() != chunkBytes)
        buffer.resize(chunkBytes);
    while (credit > 0 && !ended && parser) {
        --credit;
        ReplayItems items;
        const qint64 n = SessionLogIndexer::readAt(fd, buffer.data(), chunkBytes, offset);
        if (n > 0) {
            offset += n;
            parser->feed(QByteArrayView(buffer.constData(), n), items);
            emit chunkRead(currentGeneration, items, parser->isSessionLog(), false);
            continue;
        }
        if (n < 0)
            emit readFailed(currentGeneration, QString::fromLocal8Bit(std::strerror(errno)));
        parser->finish(items);
        ended = true;
        emit chunkRead(currentGeneration, items, parser->isSessionLog(), true);
    }
}

void ReplayFileReader::countStep()
{
    if (fd < 0)
        return;
    QByteArray bytes(countBytes, Qt::Uninitialized);
    const qint64 n = SessionLogIndexer::readAt(fd, bytes.data(), countBytes, countOffset);
    if (n <= 0) {
        // A last line without a line feed is a line too.
        emit linesCounted(counted + (lastByte != '\n' ? 1 : 0), true);
        return;
    }
    counted += QByteArrayView(bytes.constData(), n).count('\n');
    lastByte = bytes.at(n - 1);
    countOffset += n;
    emit linesCounted(counted, false);
    const int file = countFile;
    // Queued behind the reads asked for meanwhile.
    QMetaObject::invokeMethod(
            this,
            [this, file] {
                if (file == countFile)
                    countStep();
            },
            Qt::QueuedConnection);
}
