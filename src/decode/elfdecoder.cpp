/*
 * Keeps one ELF image in step with its file on disk and answers address lookups through a cache.
 * Each decode first looks whether the file changed, which may replace the image and empty the
 * cache, and only then consults them. fileChanged() can therefore be emitted from within decode()
 * and decodeLine().
 */
#include "elfdecoder.h"

#include "addressscanner.h"
#include "elfimage.h"

#include <QFile>

#include <sys/stat.h>

namespace {

constexpr qint64 checkIntervalMs = 1000;
constexpr qsizetype cacheLimit = 20000;

} // namespace

ElfDecoder::ElfDecoder(QObject *parent)
    : QObject(parent)
{}

// Defined here because the unique_ptr needs the complete ElfImage to delete it.
ElfDecoder::~ElfDecoder() = default;

bool ElfDecoder::setFile(const QString &file)
{
    if (file.isEmpty()) {
        clear();
        return false;
    }
    path = file;
    load();
    return isReady();
}

void ElfDecoder::clear()
{
    path.clear();
    error.clear();
    image.reset();
    cache.clear();
    stamp = Stamp();
}

bool ElfDecoder::hasDebugInfo() const
{
    return image && image->hasDebugInfo();
}

ElfDecoder::Stamp ElfDecoder::stampOf(const QString &file)
{
    Stamp s;
    struct stat st;
    // A missing file keeps the default stamp, so it compares equal at each look until the file
    // appears.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

void ElfDecoder::load()
{
    cache.clear();
    image.reset();
    error.clear();
    sinceCheck.start();
    // The stamp first: a write after it shows as a change at the next look.
    stamp = stampOf(path);
    image = ElfImage::open(path, &error);
}

void ElfDecoder::checkForChange()
{
    if (path.isEmpty() || (sinceCheck.isValid() && sinceCheck.elapsed() < checkIntervalMs))
        return;
    sinceCheck.start();
    if (stampOf(path) == stamp)
        return;
    load();
    emit fileChanged();
}

std::optional<DecodedAddress> ElfDecoder::decode(quint64 address)
{
    checkForChange();
    if (!image)
        return std::nullopt;
    auto known = cache.constFind(address);
    // An empty answer counts as known too, so numbers outside the code are not looked up again.
    if (known != cache.constEnd())
        return *known;
    if (cache.size() >= cacheLimit)
        cache.clear();
    std::optional<DecodedAddress> decoded = image->lookup(address);
    cache.insert(address, decoded);
    return decoded;
}

QList<DecodedAddress> ElfDecoder::decodeLine(QStringView line)
{
    QList<DecodedAddress> found;
    // With a path but no image the scan goes on, since decode() may find the file readable by now.
    if (!image && path.isEmpty())
        return found;
    for (const AddressScanner::Match &match : AddressScanner::scan(line)) {
        std::optional<DecodedAddress> decoded = decode(match.value);
        if (!decoded)
            continue;
        // The position is set on this copy; the cached answer serves other lines as well.
        decoded->start = match.start;
        decoded->length = match.length;
        found.append(*decoded);
    }
    return found;
}
