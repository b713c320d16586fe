// Decoding figures: how long an ELF takes to load (the example firmware's, and a generated
// 20 MB one with DWARF), how long one address takes the first time and from the cache, and what
// a line costs the scan. Each figure is the median of three runs, with _min and _max beside it.
#include "elfdecoder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gelf.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int runs = 3;
constexpr int sampleCount = 2000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void figure(const std::string &name, const std::vector<double> &values, const char *unit)
{
    std::printf("%s = %.3f %s\n", name.c_str(), median(values), unit);
    std::printf("%s_min = %.3f %s\n",
                name.c_str(),
                *std::min_element(values.begin(), values.end()),
                unit);
    std::printf("%s_max = %.3f %s\n",
                name.c_str(),
                *std::max_element(values.begin(), values.end()),
                unit);
}

// Addresses spread over the ELF's code, read from its section headers with libelf (not through
// the decoder), in an order that jumps about as a dump does.
std::vector<quint64> codeAddresses(const QString &path, int count)
{
    std::vector<std::pair<quint64, quint64>> ranges;
    elf_version(EV_CURRENT);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    Elf *elf = fd >= 0 ? elf_begin(fd, ELF_C_READ, nullptr) : nullptr;
    quint64 total = 0;
    for (Elf_Scn *scn = elf ? elf_nextscn(elf, nullptr) : nullptr; scn;
         scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) && (shdr.sh_flags & SHF_EXECINSTR) && shdr.sh_size) {
            ranges.emplace_back(shdr.sh_addr, shdr.sh_size);
            total += shdr.sh_size;
        }
    }
    if (elf)
        elf_end(elf);
    if (fd >= 0)
        ::close(fd);
    std::vector<quint64> addresses;
    quint64 state = 12345;
    for (int i = 0; i < count && total; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        quint64 at = (state >> 17) % total;
        for (const auto &[start, size] : ranges) {
            if (at < size) {
                addresses.push_back(start + at);
                break;
            }
            at -= size;
        }
    }
    return addresses;
}

void measure(const char *label, const QString &path)
{
    const std::vector<quint64> addresses = codeAddresses(path, sampleCount);
    std::vector<double> load, firstAddress, first, cached;
    int decodedCount = 0;
    for (int run = 0; run < runs; ++run) {
        ElfDecoder decoder;
        QElapsedTimer clock;
        clock.start();
        if (!decoder.setFile(path)) {
            std::fprintf(stderr, "bench_decode: %s\n", qPrintable(decoder.errorString()));
            return;
        }
        load.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        decodedCount = decoder.decode(addresses.front()) ? 1 : 0;
        firstAddress.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        for (size_t i = 1; i < addresses.size(); ++i)
            decodedCount += decoder.decode(addresses[i]) ? 1 : 0;
        first.push_back(clock.nsecsElapsed() / 1e3 / double(addresses.size() - 1));

        clock.restart();
        for (quint64 address : addresses)
            decoder.decode(address);
        cached.push_back(clock.nsecsElapsed() / 1e3 / double(addresses.size()));
    }
    std::printf("# %s: %s, %.2f MB, %d of %zu sampled code addresses decoded\n",
                label,
                qPrintable(QFileInfo(path).fileName()),
                QFileInfo(path).size() / 1e6,
                decodedCount,
                addresses.size());
    const std::string suffix = std::string(".") + label;
    figure("decode.load_ms" + suffix, load, "ms");
    figure("decode.first_address_ms" + suffix, firstAddress, "ms");
    figure("decode.us_per_address_first" + suffix, first, "us");
    figure("decode.us_per_address_cached" + suffix, cached, "us");
    // The plain names carry the figures of the large ELF, the case a real firmware meets.
    if (std::string(label) == "generated_20mb") {
        figure("decode.load_ms", load, "ms");
        figure("decode.us_per_address", first, "us");
    }

    // Lines as the raw view would hand them over: a fault dump's backtrace from the cache, and
    // a line without addresses (the scan alone).
    ElfDecoder decoder;
    decoder.setFile(path);
    QString dump = QStringLiteral("Backtrace:");
    for (size_t i = 0; i < 5 && i < addresses.size(); ++i)
        dump += QStringLiteral(" 0x%1").arg(addresses[i], 8, 16, QChar(u'0'));
    const QString plain = QStringLiteral("[WDG] uptime=12 free=20480 state=running load=42%");
    decoder.decodeLine(dump);
    constexpr int lines = 100000;
    std::vector<double> dumpLine, plainLine;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        qsizetype found = 0;
        for (int i = 0; i < lines; ++i)
            found += decoder.decodeLine(dump).size();
        dumpLine.push_back(clock.nsecsElapsed() / 1e3 / lines);
        clock.restart();
        for (int i = 0; i < lines; ++i)
            found += decoder.decodeLine(plain).size();
        plainLine.push_back(clock.nsecsElapsed() / double(lines));
        if (found != qsizetype(lines) * 5)
            std::printf("# %s: %lld addresses found in the dump lines, %lld expected\n",
                        label,
                        qlonglong(found),
                        qlonglong(lines) * 5);
    }
    figure("decode.us_per_dump_line_cached" + suffix, dumpLine, "us");
    figure("decode.ns_per_plain_line" + suffix, plainLine, "ns");

    // The reference: what a monitor that runs addr2line once per address pays, the process's
    // start and its reading of the file included.
    const QString addr2line = QStandardPaths::findExecutable(QStringLiteral("addr2line"));
    if (addr2line.isEmpty()) {
        std::printf("# addr2line not found: no reference\n");
        return;
    }
    constexpr int processes = 10;
    std::vector<double> perProcess;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < processes; ++i) {
            QProcess process;
            process.start(addr2line,
                          {QStringLiteral("-f"),
                           QStringLiteral("-i"),
                           QStringLiteral("-C"),
                           QStringLiteral("-e"),
                           path,
                           QStringLiteral("0x%1").arg(addresses[size_t(i)], 0, 16)});
            process.waitForFinished(60000);
        }
        perProcess.push_back(clock.nsecsElapsed() / 1e6 / processes);
    }
    figure("decode.reference_addr2line_process_ms_per_address" + suffix, perProcess, "ms");
}

} // namespace

int main()
{
    const QString example = QStringLiteral(EXAMPLE_ELF);
    if (example.isEmpty())
        std::printf("# the example firmware was not built (no arm-none-eabi-gcc): no figure\n");
    else
        measure("example", example);
    std::printf("# generated ELF: %s and gcc -g -O1 at bench build time\n", "gen_bigelf");
    measure("generated_20mb", QStringLiteral(BIG_ELF));
    return 0;
}
