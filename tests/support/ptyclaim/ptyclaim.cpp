// A program that offers a pseudo-terminal as an emulator or a demo server does, for tests of
// what a reconnect attaches to: ptyclaim [--say TEXT] [more arguments...]
//
// It holds the master side of a new pseudo-terminal and prints the slave's path on a line of
// its own on standard output. With PTYCLAIM_INDEX=N in its environment it takes exactly
// /dev/pts/N, opening terminals until the system hands out that number (numbers are given lowest
// first), as a program started after the one that held N ends up with it; the number is no
// argument, so that programs started with and without it can have the same command line. With
// --say it writes "TEXT <count>" lines to the terminal every 20 ms. Further arguments are only
// there to be seen in its command line. It runs until it is killed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int openMaster(int *index)
{
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned number = 0;
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ioctl(fd, TIOCGPTN, &number) != 0) {
        ::close(fd);
        return -1;
    }
    *index = int(number);
    return fd;
}

void sleepMs(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *index = std::getenv("PTYCLAIM_INDEX");
    const int wanted = index && *index ? std::atoi(index) : -1;
    const char *say = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--say") == 0)
            say = argv[++i];
    }

    int master = -1;
    int number = -1;
    std::vector<int> lower; // taken on the way to the wanted number
    for (int tries = 0; tries < 1000 && master < 0; ++tries) {
        const int fd = openMaster(&number);
        if (fd < 0) {
            std::perror("ptyclaim: cannot open a pseudo-terminal");
            return 1;
        }
        if (wanted < 0 || number == wanted) {
            master = fd;
        } else if (number < wanted) {
            lower.push_back(fd);
        } else {
            // Someone else holds the wanted number: let go and wait for it.
            ::close(fd);
            for (const int l : lower)
                ::close(l);
            lower.clear();
            sleepMs(10);
        }
    }
    for (const int l : lower)
        ::close(l);
    if (master < 0) {
        std::fprintf(stderr, "ptyclaim: /dev/pts/%d did not become free\n", wanted);
        return 2;
    }
    termios raw{};
    if (::tcgetattr(master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::printf("/dev/pts/%d\n", number);
    std::fflush(stdout);

    char buf[4096];
    for (unsigned long count = 1;; ++count) {
        // What the other side writes is read and dropped, so its writes never block.
        while (::read(master, buf, sizeof buf) > 0) {
        }
        if (say) {
            const int n = std::snprintf(buf, sizeof buf, "%s %lu\r\n", say, count);
            if (n > 0 && ::write(master, buf, size_t(n)) < 0 && errno != EAGAIN && errno != EIO)
                return 1;
        }
        sleepMs(20);
    }
}
