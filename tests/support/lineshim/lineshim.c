// A serial adapter's modem lines on a pseudo-terminal, for tests: preloaded (LD_PRELOAD), it
// answers the modem-line requests that a pseudo-terminal refuses (TIOCMGET, TIOCMSET,
// TIOCMBIS, TIOCMBIC) and the break requests (TIOCSBRK, TIOCCBRK; TCSBRK and TCSBRKP wait as
// long as a UART's driver would, 250 ms or the given tenths of a second) on every /dev/pts/N
// descriptor, keeping the lines per terminal (DTR and RTS raised on every open, as a UART's),
// and passes every other call through. TIOCEXCL, TIOCNXCL and flock go to the kernel.
//
// With TRACEWELL_LINESHIM_LOG naming a file, each of these calls appends one line to it:
//   <CLOCK_MONOTONIC ns> <path of the descriptor> <call> <argument> <result>
// where the argument is the lines ("DTR|RTS", "none") of a modem-line request, the
// number of a TCSBRK or TCSBRKP, the operation of a flock ("LOCK_EX|LOCK_NB"), otherwise "-";
// the result is "ok" or "errno=N". With TRACEWELL_LINESHIM_PASS set, modem-line and break
// requests go to the kernel too, as on a plain pseudo-terminal.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

typedef int (*IoctlFn)(int, unsigned long, ...);
typedef int (*FlockFn)(int, int);
typedef int (*OpenFn)(const char *, int, ...);

enum { maxTerminals = 64 };

static struct
{
    dev_t device;
    int bits;
} terminals[maxTerminals];
static int terminalCount;
static pthread_mutex_t terminalLock = PTHREAD_MUTEX_INITIALIZER;

static IoctlFn realIoctl(void)
{
    static IoctlFn fn;
    if (!fn)
        fn = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
    return fn;
}

static FlockFn realFlock(void)
{
    static FlockFn fn;
    if (!fn)
        fn = (FlockFn)dlsym(RTLD_NEXT, "flock");
    return fn;
}

static void pathOf(int fd, char *path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
}

static int isPty(int fd)
{
    char path[256];
    pathOf(fd, path, sizeof path);
    return strncmp(path, "/dev/pts/", 9) == 0;
}

static void lineNames(int bits, char *out, size_t size)
{
    out[0] = '\0';
    static const struct
    {
        int bit;
        const char *name;
    } names[] = {{TIOCM_DTR, "DTR"},
                 {TIOCM_RTS, "RTS"},
                 {TIOCM_CTS, "CTS"},
                 {TIOCM_DSR, "DSR"},
                 {TIOCM_CAR, "CAR"},
                 {TIOCM_RNG, "RNG"}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (!(bits & names[i].bit))
            continue;
        if (out[0])
            strncat(out, "|", size - strlen(out) - 1);
        strncat(out, names[i].name, size - strlen(out) - 1);
    }
    if (!out[0])
        snprintf(out, size, "none");
}

static void
record(long long at, int fd, const char *call, const char *argument, int result, int error)
{
    const char *logPath = getenv("TRACEWELL_LINESHIM_LOG");
    if (!logPath || !logPath[0])
        return;
    char path[256];
    pathOf(fd, path, sizeof path);
    char line[512];
    char outcome[32];
    if (result == 0)
        snprintf(outcome, sizeof outcome, "ok");
    else
        snprintf(outcome, sizeof outcome, "errno=%d", error);
    const int length
            = snprintf(line, sizeof line, "%lld %s %s %s %s\n", at, path, call, argument, outcome);
    const int out = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    if (write(out, line, (size_t)length) < 0) {
    }
    close(out);
}

static long long now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The lines of the terminal behind fd; -1 when fd is no terminal device.
static int *linesOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return NULL;
    for (int i = 0; i < terminalCount; ++i) {
        if (terminals[i].device == st.st_rdev)
            return &terminals[i].bits;
    }
    if (terminalCount == maxTerminals)
        return NULL;
    terminals[terminalCount].device = st.st_rdev;
    terminals[terminalCount].bits = TIOCM_DTR | TIOCM_RTS;
    return &terminals[terminalCount++].bits;
}

static int modemRequest(int fd, unsigned long request, int *arg)
{
    pthread_mutex_lock(&terminalLock);
    int *bits = linesOf(fd);
    int result = 0;
    if (!bits) {
        errno = ENOTTY;
        result = -1;
    } else if (request == TIOCMGET) {
        *arg = *bits;
    } else if (request == TIOCMSET) {
        *bits = *arg & (TIOCM_DTR | TIOCM_RTS);
    } else if (request == TIOCMBIS) {
        *bits |= *arg & (TIOCM_DTR | TIOCM_RTS);
    } else {
        *bits &= ~(*arg & (TIOCM_DTR | TIOCM_RTS));
    }
    pthread_mutex_unlock(&terminalLock);
    return result;
}

static const char *requestName(unsigned long request)
{
    switch (request) {
    case TIOCMGET:
        return "TIOCMGET";
    case TIOCMSET:
        return "TIOCMSET";
    case TIOCMBIS:
        return "TIOCMBIS";
    case TIOCMBIC:
        return "TIOCMBIC";
    case TCSBRK:
        return "TCSBRK";
    case TCSBRKP:
        return "TCSBRKP";
    case TIOCSBRK:
        return "TIOCSBRK";
    case TIOCCBRK:
        return "TIOCCBRK";
    case TIOCEXCL:
        return "TIOCEXCL";
    case TIOCNXCL:
        return "TIOCNXCL";
    default:
        return NULL;
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    const char *name = requestName(request);
    if (!name)
        return realIoctl()(fd, request, arg);

    const long long at = now();
    const int answer = isPty(fd) && !getenv("TRACEWELL_LINESHIM_PASS");
    const int modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS
                      || request == TIOCMBIC;
    char argument[64] = "-";
    int result;
    if (modem && answer) {
        if (request != TIOCMGET)
            lineNames(*(int *)arg, argument, sizeof argument);
        result = modemRequest(fd, request, (int *)arg);
        if (request == TIOCMGET && result == 0)
            lineNames(*(int *)arg, argument, sizeof argument);
    } else if ((request == TCSBRK || request == TCSBRKP) && answer) {
        const long value = (long)(intptr_t)arg;
        snprintf(argument, sizeof argument, "%ld", value);
        record(at, fd, name, argument, 0, 0);
        // A break of 250 ms for TCSBRK 0 or TCSBRKP 0, of value tenths for TCSBRKP.
        if (request == TCSBRKP && value > 0)
            sleepMs(value * 100);
        else if (value == 0)
            sleepMs(250);
        return 0;
    } else if ((request == TIOCSBRK || request == TIOCCBRK) && answer) {
        result = 0;
    } else {
        if (modem && request != TIOCMGET)
            lineNames(*(int *)arg, argument, sizeof argument);
        result = realIoctl()(fd, request, arg);
    }
    const int error = errno;
    record(at, fd, name, argument, result, error);
    errno = error;
    return result;
}

// A UART raises DTR and RTS when it is opened.
static int opened(int fd)
{
    if (fd >= 0 && isPty(fd)) {
        pthread_mutex_lock(&terminalLock);
        int *bits = linesOf(fd);
        if (bits)
            *bits = TIOCM_DTR | TIOCM_RTS;
        pthread_mutex_unlock(&terminalLock);
    }
    return fd;
}

static int openWith(const char *name, const char *path, int flags, va_list args)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = va_arg(args, mode_t);
    OpenFn fn = (OpenFn)dlsym(RTLD_NEXT, name);
    const int fd = fn(path, flags, mode);
    const int error = errno;
    opened(fd);
    errno = error;
    return fd;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openWith("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openWith("open64", path, flags, args);
    va_end(args);
    return fd;
}

int flock(int fd, int operation)
{
    const long long at = now();
    const int result = realFlock()(fd, operation);
    const int error = errno;
    char argument[64];
    snprintf(argument,
             sizeof argument,
             "%s%s",
             (operation & LOCK_UN)   ? "LOCK_UN"
             : (operation & LOCK_EX) ? "LOCK_EX"
                                     : "LOCK_SH",
             (operation & LOCK_NB) ? "|LOCK_NB" : "");
    record(at, fd, "flock", argument, result, error);
    errno = error;
    return result;
}
