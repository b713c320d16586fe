/* A small firmware that prints what Tracewell shows best and echoes what it receives. */
#include "board.h"

#include <stddef.h>

/* The compiler may call these for struct copies and zeroing even without a C library. */
void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    unsigned char *d = dst;
    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

static void put(const char *text)
{
    while (*text)
        board_putc(*text++);
}

static void putNumber(uint32_t value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        board_putc(digits[--n]);
}

static void putHex(uint32_t value)
{
    put("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        board_putc("0123456789abcdef"[value >> shift & 0xF]);
}

/* A fixed-point value with two decimals written as N.NN (or one as N.N). */
static void putFixed(uint32_t hundredths, int decimals)
{
    putNumber(hundredths / 100);
    board_putc('.');
    board_putc((char)('0' + hundredths / 10 % 10));
    if (decimals > 1)
        board_putc((char)('0' + hundredths % 10));
}

static void endLine(void)
{
    put("\r\n");
}

/* A slow triangle wave between low and high, for values that make a readable plot. */
static uint32_t wave(uint32_t t, uint32_t period, uint32_t low, uint32_t high)
{
    const uint32_t phase = t % period;
    const uint32_t half = period / 2;
    const uint32_t rise = phase < half ? phase : period - phase;
    return low + (high - low) * (rise / 16) / (half / 16);
}

static int sameText(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* What a (re)started firmware prints first: the views' clear, the header of its table (before
   any other line, which would fix the table's columns), its banner, which the clear would
   otherwise wipe, and its devices. */
static void announce(void)
{
    put("[TRACEWELLCLEAR]");
    endLine();
    put("#time_ms,vbat,temp,load");
    endLine();
    put("Tracewell example firmware on ");
    put(board_name);
    endLine();
    put("[KICKSTART] Devs=");
    put(board_devices);
    endLine();
}

void firmware_fault(const uint32_t *trace, int count)
{
    put("HardFault: PC=");
    putHex(trace[0]);
    put(" LR=");
    putHex(count > 1 ? trace[1] : 0);
    endLine();
    put("Backtrace:");
    for (int i = 0; i < count; ++i) {
        board_putc(' ');
        putHex(trace[i]);
    }
    endLine();
}

/* The command "crash": a chain of calls whose innermost one runs an undefined instruction, for
   the board's fault handler to report. Each stays a function of its own (neither inlined nor
   cloned), so that the dump shows each of them. */
#if defined(__arm__)
#define UNDEFINED_INSTRUCTION "udf #0"
#else
#define UNDEFINED_INSTRUCTION "ud2"
#endif

static volatile uint32_t crashSink;

static inline __attribute__((always_inline)) void crashNow(void)
{
    __asm__ volatile(UNDEFINED_INSTRUCTION); /* marker: crash fault */
}

static __attribute__((noipa)) uint32_t crashFault(uint32_t depth)
{
    crashNow(); /* marker: crash inlined */
    return depth + 1;
}

static __attribute__((noipa)) uint32_t crashMiddle(uint32_t depth)
{
    crashSink = crashFault(depth + 1); /* marker: crash middle */
    return crashSink * 3;
}

static __attribute__((noipa)) uint32_t crashOuter(void)
{
    crashSink = crashMiddle(1); /* marker: crash outer */
    return crashSink * 5;
}

static void crash(void)
{
    putNumber(crashOuter());
    endLine();
}

static char received[128];
static unsigned receivedLength;

/* Echoes every received line; the line "restart" announces the firmware again, for a monitor
   that attached after the boot (an emulator's pseudo-terminal drops what came before), and
   "crash" makes it fault. */
static void echoReceived(void)
{
    int c;
    while ((c = board_getc()) >= 0) {
        if (c == '\r' || c == '\n') {
            if (receivedLength) {
                received[receivedLength] = 0;
                put("[RX] ");
                put(received);
                endLine();
                receivedLength = 0;
                if (sameText(received, "restart"))
                    announce();
                else if (sameText(received, "crash"))
                    crash();
            }
        } else if (receivedLength < sizeof received - 1) {
            received[receivedLength++] = (char)c;
        }
    }
}

void firmware_main(void)
{
    board_init();
    announce();

    uint32_t nextRow = 0;
    uint32_t nextSecond = 1000;
    uint32_t nextScreenshot = 2000;
    uint32_t shots = 0;
    for (;;) {
        echoReceived();
        const uint32_t now = board_millis();
        if (now >= nextRow) {
            nextRow += 250;
            putNumber(now);
            board_putc(',');
            putFixed(wave(now, 20000, 360, 420), 2);
            board_putc(',');
            putFixed(wave(now, 30000, 3800, 4600), 1);
            board_putc(',');
            putNumber(wave(now, 7000, 5, 95));
            endLine();
        }
        if (now >= nextSecond) {
            nextSecond += 1000;
            put("[WDG] uptime=");
            putNumber(now / 1000);
            put(" free=");
            putNumber(20480 - wave(now, 16000, 0, 4096));
            endLine();
            put("[PWR] vbat=");
            putFixed(wave(now, 20000, 360, 420), 2);
            put(" temp=");
            putFixed(wave(now, 30000, 3800, 4600), 1);
            endLine();
        }
        if (now >= nextScreenshot) {
            nextScreenshot += 60000;
            put("[SCREENSHOT] fw_");
            putNumber(++shots);
            put(".png");
            endLine();
        }
    }
}
