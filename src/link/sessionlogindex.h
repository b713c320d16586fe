#pragma once

#include "linesource.h"
#include "sessionlogindexer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class QThread;
struct RecordWindow;

// A replayed file as the raw view shows it at the end of a replay at once, read from the file
// itself: opening it goes through the file on a thread of its own (SessionLogIndexer) and keeps
// only an 8-byte entry per shown line; the lines are read back from the file when drawn, with a
// small cache of the rows read last. The lines shown are those after the file's last clear (with
// the replay's heading while none has come); the index grows, block by block, while the file is
// gone through, and starts again where it finds a clear.
class SessionLogIndex : public QObject, public LineSource
{
    Q_OBJECT

public:
    struct Options
    {
        // Tags (upper case) whose lines the raw view leaves out.
        QSet<QString> suppressedTags;
        bool sentShown = true;
        // The line before the file's own while no clear has come; none when its text is empty.
        StoredLine heading;
        // How a link notice of the log is shown; %1 is the notice.
        QString noticeForm = QStringLiteral("%1");
    };

    explicit SessionLogIndex(QObject *parent = nullptr);
    ~SessionLogIndex() override;

    // Starts going through a regular file (closing any earlier one); false (see errorString)
    // when it cannot be read.
    bool open(const QString &path, const Options &options);
    QString errorString() const { return error; }
    // Stops going through the file; the lines found so far stay.
    void cancel();
    void close();
    bool isOpen() const { return fd >= 0; }
    bool isIndexing() const { return running; }
    bool isComplete() const { return complete; }
    bool wasCancelled() const { return cancelled; }
    bool isSessionLog() const { return sessionLog; }
    qint64 bytesIndexed() const { return bytesDone; }
    // The file's size when opened, or what was read of it if more.
    qint64 fileSize() const { return qMax(sizeAtOpen, bytesDone); }
    // Bytes held by the index entries.
    qint64 indexBytes() const;

    qint64 lineCount() const override;
    StoredLine line(qint64 index) const override;
    const std::vector<LongLine> &longLines() const override { return longList; }
    void scan(qint64 from,
              qint64 to,
              bool backward,
              const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit)
            const override;

signals:
    // More lines are there.
    void grew();
    // A clear was found: the lines shown so far are gone, the count starts again.
    void restarted();
    // The part of the file gone through has changed.
    void progressed();
    // The file has been gone through (completely, or as far as it was when cancelled).
    void finished();
    void readFailed(const QString &message);

private:
    static constexpr int pageBits = 16;
    static constexpr qint64 pageSize = qint64(1) << pageBits;
    static constexpr qint64 maxPages = qint64(1) << 16;

    void onBlock(int generation, IndexBlock &block);
    void onRunEnded(int generation, bool ok, const QString &message);
    void stopThread();
    quint64 entryAt(qint64 absolute) const;
    // Absolute entry of a shown line; -1 for the heading.
    qint64 absoluteOf(qint64 index) const;

    QString path;
    QString error;
    int fd = -1;
    Options options;
    QList<QByteArray> suppressed;
    QByteArray headingUtf8;
    QThread *thread = nullptr;
    std::atomic<bool> stopFlag{false};
    int generation = 0;
    bool running = false;
    bool complete = false;
    bool cancelled = false;
    bool sessionLog = false;
    qint64 sizeAtOpen = 0;
    qint64 bytesDone = 0;

    // The entries, in pages that never move once made, so that scan() may read them on another
    // thread while more come; the list of pages is reserved whole at the start.
    std::vector<std::unique_ptr<quint64[]>> pages;
    qint64 total = 0;
    // The first entry after the last clear, and whether the heading is shown before it.
    std::atomic<qint64> base{0};
    // The entries scan() may read: written before they are counted here.
    std::atomic<qint64> published{0};
    std::atomic<bool> headingShown{false};
    std::vector<LongLine> longList;

    struct CachedRow
    {
        qint64 absolute = -2;
        StoredLine line;
    };
    mutable std::array<CachedRow, 256> cache;
    mutable std::unique_ptr<RecordWindow> rowWindow;
};
