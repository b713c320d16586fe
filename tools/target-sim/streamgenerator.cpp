/*
 * Produces the target's output from a seed, so the same seed and profile give the same lines
 * however the caller splits its requests. The realistic profile sends a fixed boot banner, then
 * picks the kind of each line from its index and fills in random values. The flood profile builds
 * a cycle of lines once in the constructor; afterwards it only copies runs of them and writes in
 * the sequence numbers, which keeps the cost per line low. Both count in produced, which carries
 * over between calls.
 */
#include "streamgenerator.h"

#include <cmath>

namespace {

// Each row holds 112 bytes with its closing zero, counted in UTF-8; a longer text does not
// compile.
constexpr char bootBanner[][112] = {
        "[TRACEWELLCLEAR]",
        // The table fixes its columns from the first line after a clear.
        "#time_ms,temperature,voltage,current",
        "\x1b[1;36m==== SimBoard M7 ROM bootloader v2.4.1 ====\x1b[0m",
        // One line of the banner, written in two pieces.
        // NOLINTBEGIN
        "\x1b[32mCPU\x1b[0m Cortex-M7 r1p2 @ 480 MHz  \x1b[32mRAM\x1b[0m 1024 KiB  "
        "\x1b[32mFlash\x1b[0m 2048 KiB",
        // NOLINTEND
        "\x1b[33mHinweis:\x1b[0m Temperaturfühler nicht kalibriert, Toleranz ±2 °C",
        "Clocks: HSE 25 MHz → PLL 480 MHz, µs-Timer läuft",
        "[BOOT] stage=rom t=12",
        "[BOOT] stage=kernel t=87",
        "boot: [net] link=up speed=100",
        "[KICKSTART] Devs=uart0;i2c1;spi2",
        "[VIDEO] mode=1920x1080 fps=60 frames=0",
        "\x1b[1;32mSystem bereit.\x1b[0m Grüße aus der Firmware – Größe 4,2 € · Maß 3 µm",
};
constexpr qint64 bootLines = sizeof(bootBanner) / sizeof(bootBanner[0]);

// Each pair is a range for QRandomGenerator::bounded, whose upper end is excluded: 1, 4 gives 1 to
// 3, and 8192, 8193 always gives 8192.
struct PlainMessage
{
    const char *text;
    int low1, high1, low2, high2;
};

constexpr PlainMessage plainMessages[] = {
        {"Sensor %1: Messwert übernommen (µ=0.%2 V)", 1, 9, 100, 999},
        {"Lüfter auf %1 % geregelt, Drehzahl %2 U/min", 20, 100, 800, 4200},
        {"Größe des Empfangspuffers: 4096 B, belegt %1 B, Spitze %2 B", 0, 2048, 2048, 4096},
        {"Außentemperatur %1.%2 °C", 15, 30, 0, 9},
        {"task idle, load %1 %, switches %2", 1, 95, 100, 9000},
        {"i2c1: device 0x%1 answers after %2 µs", 10, 99, 20, 400},
        {"Fehlerzähler zurückgesetzt (%1 → 0), Block %2", 1, 20, 0, 1024},
        {"\x1b[33mWARN\x1b[0m spi2: slow response %1 ms (limit %2 ms)", 11, 40, 10, 11},
        {"\x1b[31mERROR\x1b[0m dma%1: transfer aborted, retry %2/3", 0, 8, 1, 4},
        {"12:00 [ERR-2_b] disk full, sector %1 of %2", 4000, 8000, 8192, 8193},
        {"heap: largest block %1 B, fragments %2", 1024, 65536, 1, 40},
        {"Preis pro Einheit %1,%2 € · Stückzahl ≥ 1", 1, 10, 10, 99},
};

constexpr const char *kickstartDevices[]
        = {"uart0", "i2c1", "spi2", "usb0", "eth0", "gpio", "adc3", "can1", "sdmmc", "rtc"};

// Each body takes a six-digit and a two-digit number.
constexpr const char *floodBodies[] = {
        " [WDG] uptime=%1 free=%2144 state=run",
        " [VIDEO] mode=1920x1080 fps=60 frames=%1%2",
        " [TEMP] cpu=%2.5 board=36.8 fan=%1",
        ",%1,41.%2,3.301,0.1520,17,ok,0",
        ",%1,39.%2,3.298,0.1498,21,ok,1",
        " log: poll sensor %1 ok, queue depth %2",
        " Messwert übernommen: %1 µs, Lüfter %2 %",
        " rx frame %1 crc ok, length %2 bytes",
};

} // namespace

// The seed is folded to 32 bits by XOR of its halves, so both count in the realistic profile;
// seeds 1 and 2^32 give the same stream there. The flood takes its randomness from
// buildFloodTemplates instead.
StreamGenerator::StreamGenerator(Profile kind, quint64 seed)
    : profile(kind)
    , random(quint32(seed ^ (seed >> 32)))
{
    if (profile == Profile::Flood)
        buildFloodTemplates(seed);
}

void StreamGenerator::appendLines(QByteArray &out, qint64 n)
{
    if (profile == Profile::Flood) {
        appendFlood(out, n);
        return;
    }
    for (qint64 i = 0; i < n; ++i) {
        // Text and ending draw from the same random sequence, so one draw more or less in a line
        // shifts the values of the lines after it.
        out += realisticLine(produced);
        out += lineEnding();
        ++produced;
    }
}

QByteArray StreamGenerator::lineEnding()
{
    return random.bounded(6) == 0 ? QByteArray("\n") : QByteArray("\r\n");
}

QByteArray StreamGenerator::bootLine(qint64 index) const
{
    return QByteArray(bootBanner[index]);
}

// After the banner the first matching test wins, so their order matters: k = 37 fits both k % 30
// == 7 and k % 4 == 1 and becomes a [VIDEO] line.
QByteArray StreamGenerator::realisticLine(qint64 index)
{
    if (index < bootLines)
        return bootLine(index);

    // The simulated clock advances 50 ms per line, so a seeded stream is the same at any rate.
    const qint64 k = index - bootLines;
    // The jitter stays below the 50 ms step, so the time rises with every line.
    const qint64 timeMs = 1000 + k * 50 + random.bounded(20);
    temperature += (random.bounded(101) - 50) / 1000.0;

    // k = 201, 601 and so on also satisfy k % 4 == 1, so below the CSV test no screenshot line
    // would ever appear.
    if (k % 400 == 201)
        return "[SCREENSHOT] shot_" + QByteArray::number(++screenshotNumber).rightJustified(4, '0')
               + ".png";
    if (k % 20 == 19)
        return "[WDG] uptime=" + QByteArray::number(timeMs / 1000)
               + " free=" + QByteArray::number(300000 - random.bounded(5000));
    if (k % 30 == 7)
        return "[VIDEO] mode=1920x1080 fps=60 frames=" + QByteArray::number(timeMs * 60 / 1000);
    if (k % 50 == 23)
        return kickstartLine();
    if (k % 25 == 13)
        return "[TEMP] cpu=" + QByteArray::number(temperature + 4.0, 'f', 1)
               + " board=" + QByteArray::number(temperature - 4.5, 'f', 1) + " unit=°C";
    if (k % 4 == 1)
        return QByteArray::number(timeMs) + ',' + QByteArray::number(temperature, 'f', 2) + ','
               + QByteArray::number(3.3 + (random.bounded(21) - 10) / 1000.0, 'f', 3) + ','
               + QByteArray::number(0.15 + random.bounded(100) / 10000.0, 'f', 4);
    if (k % 5 == 3)
        return powerLine(k);
    return plainLogLine();
}

QByteArray StreamGenerator::powerLine(qint64 k)
{
    // Smooth curves with a little noise: a battery ripple and a slowly swinging temperature.
    const double vbat = 3.71 + 0.06 * std::sin(k / 40.0) + (random.bounded(11) - 5) / 2000.0;
    const double temp = temperature + 2.5 * std::sin(k / 110.0 + 1.0);
    // The sine part is at most 25 either way and the noise adds 0 to 5, so the load stays within
    // 10 to 65.
    const int load = 35 + int(25 * std::sin(k / 23.0)) + random.bounded(6);
    return "[PWR] vbat=" + QByteArray::number(vbat, 'f', 3) + " temp="
           + QByteArray::number(temp, 'f', 1) + "C load=" + QByteArray::number(load) + "%";
}

QByteArray StreamGenerator::plainLogLine()
{
    constexpr int count = sizeof(plainMessages) / sizeof(plainMessages[0]);
    const PlainMessage &message = plainMessages[random.bounded(count)];
    return QString::fromUtf8(message.text)
            .arg(random.bounded(message.low1, message.high1))
            .arg(random.bounded(message.low2, message.high2))
            .toUtf8();
}

QByteArray StreamGenerator::kickstartLine()
{
    constexpr int count = sizeof(kickstartDevices) / sizeof(kickstartDevices[0]);
    // At most six devices from a list of ten, so the wrap-around cannot repeat one: start 8 and
    // length 4 give sdmmc, rtc, uart0, i2c1.
    const int length = random.bounded(1, 7);
    const int first = random.bounded(count);
    QByteArray line = "[KICKSTART] Devs=";
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            line += ';';
        line += kickstartDevices[(first + i) % count];
    }
    return line;
}

void StreamGenerator::buildFloodTemplates(quint64 seed)
{
    // A cycle of pre-built lines; only the sequence number is written per line.
    constexpr int templateCount = 4096;
    constexpr int bodyCount = sizeof(floodBodies) / sizeof(floodBodies[0]);
    QRandomGenerator templateRandom(quint32(seed * 2654435761u + 1));
    floodStarts.reserve(templateCount + 1);
    for (int i = 0; i < templateCount; ++i) {
        floodStarts.append(floodTemplates.size());
        const QString body = QString::fromUtf8(floodBodies[templateRandom.bounded(bodyCount)])
                                     .arg(templateRandom.bounded(100000, 999999))
                                     .arg(templateRandom.bounded(10, 99));
        // A placeholder for the number; its fixed width keeps the offsets in floodStarts valid
        // when appendFlood writes the digits.
        floodTemplates += QByteArray(sequenceWidth, '0');
        floodTemplates += body.toUtf8();
        floodTemplates += templateRandom.bounded(6) == 0 ? "\n" : "\r\n";
    }
    // One offset more than there are lines, so floodStarts[i + 1] is the end of line i for the
    // last one too.
    floodStarts.append(floodTemplates.size());
}

// Copies the longest run up to the end of the cycle, then starts over: with produced = 4090 and n
// = 10 it takes 6 lines, then 4 from the first template on.
void StreamGenerator::appendFlood(QByteArray &out, qint64 n)
{
    const qsizetype templateCount = floodStarts.size() - 1;
    while (n > 0) {
        const qsizetype first = produced % templateCount;
        const qsizetype lines = qsizetype(qMin<qint64>(n, templateCount - first));
        const qsizetype spanStart = floodStarts[first];
        const qsizetype spanSize = floodStarts[first + lines] - spanStart;
        const qsizetype outStart = out.size();
        out.append(floodTemplates.constData() + spanStart, spanSize);
        // Shifted by spanStart, so that base plus a floodStarts offset is that line's place in
        // out. Taken after the append, which may move the buffer.
        char *base = out.data() + outStart - spanStart;
        for (qsizetype i = 0; i < lines; ++i) {
            // Points just behind the number, which is written from its last digit to its first;
            // unused leading places become zeros, and digits beyond sequenceWidth are dropped.
            char *digit = base + floodStarts[first + i] + sequenceWidth;
            quint64 sequence = quint64(produced + i);
            for (int d = 0; d < sequenceWidth; ++d) {
                *--digit = char('0' + sequence % 10);
                sequence /= 10;
            }
        }
        produced += lines;
        n -= lines;
    }
}
