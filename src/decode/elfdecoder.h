#pragma once

#include "decodedaddress.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <sys/types.h>

class ElfImage;

// The firmware's ELF for a link: decodes the code addresses of received lines, remembers each
// answer, and reads the file again when a rebuild changed it (looked at once a second at most).
class ElfDecoder : public QObject
{
    Q_OBJECT

public:
    explicit ElfDecoder(QObject *parent = nullptr);
    ~ElfDecoder() override;

    // Reads the file; false with errorString() set when it cannot be decoded from. The file is
    // watched either way: one that appears or is mended later is read then. An empty path
    // clears.
    bool setFile(const QString &path);
    void clear();
    QString file() const { return path; }
    bool isReady() const { return image != nullptr; }
    // Why the file gives no decoding, naming it: "firmware.elf: not an ELF file"; empty when
    // ready.
    QString errorString() const { return error; }
    bool hasDebugInfo() const;

    // The decoding of an address in the ELF's code; nothing outside it or without a file.
    std::optional<DecodedAddress> decode(quint64 address);
    // Every address of the line that lies in the code, with where it stands in the line.
    QList<DecodedAddress> decodeLine(QStringView line);

    // Reads the file again if it changed since it was read; looks at most once a second.
    void checkForChange();

signals:
    // The file was read again after a change, or could no longer be read: decodings made
    // before may be stale.
    void fileChanged();

private:
    struct Stamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

    static Stamp stampOf(const QString &path);
    void load();

    QString path;
    QString error;
    std::unique_ptr<ElfImage> image;
    Stamp stamp;
    QElapsedTimer sinceCheck;
    // Answers by address, the ones outside the code too; emptied when it grows too large.
    QHash<quint64, std::optional<DecodedAddress>> cache;
};
