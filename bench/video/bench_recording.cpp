// Recording end to end, as a user has it: the fake device streams its moving 1920x1080 card
// through the capture worker into the video panel, shown on an X display, which records it
// through the real ffmpeg. The figures come from the file (frames counted by ffprobe), with
// ffmpeg's CPU counted beside the program's, and beside them ffmpeg alone with the same
// arguments, fed the same card through a pipe paced at the frame rate.
#include "fakev4l2.h"
#include "modaldriver.h"
#include "pixelconverter.h"
#include "recordingbench.h"
#include "recordingfeed.h"
#include "videowidget.h"
#include "xdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp() takes the environment as an argument, and alone() hands it this one so that
// ffmpeg runs with the benchmark's own.
extern char **environ;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;

// Resident memory in KiB, or -1 if the status file cannot be opened or has no VmRSS line. atol()
// skips the blanks after the key and stops at the unit, so "VmRSS:   123456 kB" gives 123456.
long rssKiB()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    }
    if (status)
        std::fclose(status);
    return kib;
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// CPU time, user and system together. RUSAGE_SELF covers all threads of this process;
// RUSAGE_CHILDREN covers only children that have ended and been waited for, so a child's share
// shows up once it has been reaped, not while it runs.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Monotonic time in seconds; only the difference between two readings means anything.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What the file holds, read by ffprobe: frames (packets) and the duration.
struct FileFacts
{
    // Stays -1 when ffprobe gives no packet count, which throughPanel() takes as an unreadable
    // file.
    long long frames = -1;
    double seconds = 0;
    // Frames with a presentation time of their own; frames sharing one are played as one.
    long long distinctTimes = 0;
};

// Runs ffprobe twice: once for the packet count and the container's duration, once for the
// packets' times. Counting packets makes ffprobe read the file through, and only the first video
// stream is counted, so a sound track adds nothing.
FileFacts probe(const QString &file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v",
                   "error",
                   "-select_streams",
                   "v:0",
                   "-count_packets",
                   "-show_entries",
                   "stream=nb_read_packets:format=duration",
                   "-of",
                   "default=noprint_wrappers=1",
                   file});
    FileFacts facts;
    if (!ffprobe.waitForFinished(60000))
        return facts;
    for (const QString &line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("nb_read_packets="))
            facts.frames = line.section('=', 1).toLongLong();
        else if (line.startsWith("duration="))
            facts.seconds = line.section('=', 1).toDouble();
    }
    QProcess times;
    times.start("ffprobe",
                {"-v",
                 "error",
                 "-select_streams",
                 "v:0",
                 "-show_entries",
                 "packet=pts",
                 "-of",
                 "csv=p=0",
                 file});
    if (times.waitForFinished(60000)) {
        // The output ends in a newline, and the empty piece after it would count as one more time.
        // Times 0, 512 and 512 leave two distinct values.
        QStringList values
                = QString::fromUtf8(times.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        values.removeDuplicates();
        facts.distinctTimes = values.size();
    }
    return facts;
}

// Frame n of the fake device's card, in YUYV, as the device draws it.
void drawCard(std::vector<unsigned char> &yuyv, long long n)
{
    yuyv.resize(size_t(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = yuyv.data() + size_t(y) * width * 2;
        // YUYV packs two pixels into four bytes, Y0 U Y1 V, with the colour shared by the pair. So
        // g counts pairs: 960 of them fill a row of 3840 bytes.
        for (int g = 0; g < width / 2; ++g) {
            row[g * 4] = fakev4l2_luma(2 * g, y, n);
            row[g * 4 + 1] = fakev4l2_u(g, y, n);
            row[g * 4 + 2] = fakev4l2_luma(2 * g + 1, y, n);
            row[g * 4 + 3] = fakev4l2_v(g, y, n);
        }
    }
}

using Figures = std::map<std::string, double>;

// Records `duration` seconds of the moving card at `fps` through the shown panel.
bool throughPanel(int fps, int duration, const QString &folder, Figures &out)
{
    streamYuyv(width, height, fps);

    VideoWidget panel;
    if (!showAndCapture(panel, "bench_recording"))
        return false;
    auto *status = panel.findChild<QLabel *>("statusLabel");
    auto *record = panel.findChild<QPushButton *>("recordButton");
    spin(1000);

    const QString file = folder + QStringLiteral("/panel_%1.mp4").arg(fps);
    QFile::remove(file);
    // Set up before the click, because click() runs the button's handlers before it returns.
    const auto answer = answerSaveDialog(file);
    // Read before the click, so the children of earlier runs, ffprobe among them, are subtracted
    // later and whatever the click starts is counted.
    const double children0 = cpuSeconds(RUSAGE_CHILDREN);
    record->click();
    // The clock, the frame count and the process's CPU are read after the click, so the time spent
    // in the save dialog is in none of them and all three cover nearly the same span.
    const double started = now();
    const long long delivered0 = fakev4l2_stats("/dev/video0").framesDelivered;
    const double self0 = cpuSeconds(RUSAGE_SELF);
    if (!record->isChecked() || !panel.findChild<QProcess *>("recordProcess")) {
        std::fprintf(stderr,
                     "bench_recording: the recording did not start: %s\n",
                     qPrintable(status->text()));
        return false;
    }

    const long rssAtStart = rssKiB();
    // The growth figures start from the first sample taken two seconds in, which leaves out what
    // the recording allocates as it starts; rssMaxFromStart keeps the peak with that part
    // included.
    long rssAtTwo = -1, rssMax = -1, rssMaxFromStart = rssAtStart;
    QTimer sampler;
    // Runs on this thread's event loop while spin() turns it, about ten times a second. It writes
    // to the locals above by reference.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long rss = rssKiB();
        rssMaxFromStart = std::max(rssMaxFromStart, rss);
        if (now() - started < 2)
            return;
        if (rssAtTwo < 0)
            rssAtTwo = rss;
        rssMax = std::max(rssMax, rss);
    });
    sampler.start(100);
    spin(duration * 1000);
    sampler.stop();
    // Memory, CPU and the frame count are read before the click that stops the recording, so the
    // work of finishing the file is not in them.
    const long rssEnd = rssKiB();
    const double self = cpuSeconds(RUSAGE_SELF) - self0;
    const long long offered = fakev4l2_stats("/dev/video0").framesDelivered - delivered0;
    const double stopped = now();
    record->click();
    // The panel reads the finished file and says what it holds; that ends the recording for a user.
    // A recording without sound is rewritten without its silent track before it is read.
    if (!waitFor([&panel] {
            // The panel's processes are found by object name, and the recording is over once none
            // of the three is left. The children's CPU is read only after this, since a process
            // still running would be missing from it.
            for (const char *name : {"recordProcess", "recordRemux", "recordProbe"}) {
                if (panel.findChild<QProcess *>(name))
                    return false;
            }
            return true;
        })) {
        std::fprintf(stderr, "bench_recording: ffmpeg did not end\n");
        return false;
    }
    const double children = cpuSeconds(RUSAGE_CHILDREN) - children0;
    const double wall = stopped - started;
    // The skipped frames are known only from the panel's status text: "(3 frames skipped" gives 3,
    // "(1 frame skipped" gives 1, and no such note means 0.
    const QRegularExpressionMatch note
            = QRegularExpression(QStringLiteral("\\((\\d+) frames? skipped")).match(status->text());
    const int skipped = note.hasMatch() ? note.captured(1).toInt() : 0;
    const FileFacts facts = probe(file);
    if (facts.frames < 0) {
        std::fprintf(stderr, "bench_recording: ffprobe could not read %s\n", qPrintable(file));
        return false;
    }

    const std::string rate = "_1080p" + std::to_string(fps);
    // Measured against the time that really passed, not the duration asked for, as spin() may run
    // over. At 30 frames/s, 297 frames in 10 s give 0.990.
    out["recording.frames_in_file_ratio" + rate] = double(facts.frames) / (fps * wall);
    out["recording.skipped" + rate] = skipped;
    out["recording.offered" + rate] = double(offered);
    out["recording.frames_in_file" + rate] = double(facts.frames);
    // With 300 frames offered, 295 in the file and 3 skipped, 2 are unaccounted for. It goes below
    // zero if the file holds frames from outside the counted span.
    out["recording.unaccounted" + rate] = double(offered - facts.frames - skipped);
    out["recording.file_duration_ratio" + rate] = facts.seconds / wall;
    out["recording.distinct_times_ratio" + rate] = double(facts.distinctTimes) / facts.frames;
    // 100 is one core kept busy: 15 s of CPU over 10 s of recording gives 150.
    out["recording.ffmpeg_cpu_percent" + rate] = 100.0 * children / wall;
    out["recording.process_cpu_percent" + rate] = 100.0 * self / wall;
    // These names carry no rate, so only the 60 frames/s recording fills them. KiB become decimal
    // megabytes: 10000 KiB are 10.24 MB.
    if (fps == 60) {
        out["recording.rss_growth_mb"] = double(rssEnd - rssAtTwo) * 1024.0 / 1e6;
        out["recording.rss_max_growth_mb"] = double(rssMax - rssAtTwo) * 1024.0 / 1e6;
        out["recording.rss_max_growth_from_start_mb"]
                = double(rssMaxFromStart - rssAtStart) * 1024.0 / 1e6;
    }
    panel.shutdown();
    QFile::remove(file);
    return true;
}

// ffmpeg alone with the program's arguments, fed the moving card in BGRA through a pipe paced
// at `fps`, each frame written whole at its due time (a write that blocks delays the next).
bool alone(int fps, int duration, const QString &folder, Figures &out)
{
    const QString file = folder + QStringLiteral("/alone_%1.mp4").arg(fps);
    QFile::remove(file);
    const QStringList arguments = RecordingFeed::arguments(width, height, file);
    std::vector<std::string> args{"ffmpeg"};
    args.reserve(size_t(arguments.size()) + 1);
    for (const QString &arg : arguments)
        args.push_back(arg.toStdString());
    // The pointers lead into the strings of args, so args must not change until the spawn is done.
    // The list has to end in a null pointer.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both original ends out of ffmpeg; the copy that dup2 puts on its
    // standard input does not inherit the flag. If ffmpeg held the write end too, it would never
    // see its input end.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // The same pipe size as the program asks for.
    fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // ffmpeg now holds the only read end. With this one open, a write after ffmpeg had gone would
    // block on a full pipe instead of failing.
    close(pipeFds[0]);
    if (spawned != 0) {
        close(pipeFds[1]);
        return false;
    }

    std::vector<unsigned char> yuyv;
    QImage frame(width, height, QImage::Format_RGB32);
    const double started = now();
    long long offered = 0;
    for (;; ++offered) {
        // Due times count from the start, not from the previous frame, so delays do not add up: at
        // 60 frames/s, frame 90 is due at 1.5 s. The loop ends by due time, not by the clock, so
        // 10 s offer 600 frames even to a slow ffmpeg, and the delay shows as a longer wall time.
        const double due = started + double(offered) / fps;
        if (due >= started + duration)
            break;
        // Drawn and converted before the wait, so that this work comes out of the pause and does
        // not push back the write.
        drawCard(yuyv, offered);
        PixelConverter::convertYuyv(yuyv.data(),
                                    qsizetype(yuyv.size()),
                                    width,
                                    height,
                                    width * 2,
                                    frame.bits(),
                                    frame.bytesPerLine());
        const double wait = due - now();
        // A late frame has no pause and goes out at once. A wait of 0.0125 s becomes 0 s and
        // 12500000 ns; nanosleep() stores what remains in pause, so an interrupted sleep resumes
        // where it left off.
        if (wait > 0) {
            timespec pause{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
            while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
            }
        }
        const char *bytes = reinterpret_cast<const char *>(frame.constBits());
        qsizetype left = frame.sizeInBytes();
        // One write may take only part of the frame, so the rest is offered again from where it
        // stopped.
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], bytes, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes += n;
            left -= n;
        }
    }
    // Taken before the pipe closes, so the time ffmpeg needs to finish the file is not in it,
    // though the CPU it spends on that is. Closing the pipe ends ffmpeg's input and must come
    // before wait4(), which would otherwise wait forever.
    const double wall = now() - started;
    close(pipeFds[1]);
    int exitStatus = 0;
    rusage usage{};
    // wait4() reports the usage of this one child, so no reading has to be subtracted as with
    // RUSAGE_CHILDREN.
    if (wait4(pid, &exitStatus, 0, &usage) != pid || !WIFEXITED(exitStatus)
        || WEXITSTATUS(exitStatus) != 0) {
        std::fprintf(stderr, "bench_recording: ffmpeg alone failed\n");
        return false;
    }
    const FileFacts facts = probe(file);
    const std::string rate = "_1080p" + std::to_string(fps);
    out["recording.ffmpeg_alone_ratio" + rate] = double(facts.frames) / (fps * wall);
    out["recording.ffmpeg_alone_offered" + rate] = double(offered);
    out["recording.ffmpeg_alone_cpu_percent" + rate]
            = 100.0 * (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / wall;
    out["recording.ffmpeg_alone_file_duration_ratio" + rate] = facts.seconds / wall;
    out["recording.ffmpeg_alone_distinct_times_ratio" + rate]
            = double(facts.distinctTimes) / facts.frames;
    QFile::remove(file);
    return true;
}

// The fake device draws every frame in this process, on the capture thread, where a real
// grabber's frames arrive by DMA: that part of the process's CPU is the stand-in's, not ours.
double drawingMs()
{
    std::vector<unsigned char> yuyv;
    // Frame 0 is drawn before the clock starts because it allocates the buffer; the 20 timed
    // frames reuse it.
    drawCard(yuyv, 0);
    const double start = now();
    const int frames = 20;
    for (int n = 1; n <= frames; ++n)
        drawCard(yuyv, n);
    return (now() - start) * 1000.0 / frames;
}

// How one figure is printed: its key in Figures, its unit, and a printf conversion for a double.
// The pointers are not owned, so the strings must outlive the use.
struct Line
{
    const char *name;
    const char *unit;
    const char *format;
};

// Printed in this order. Each name must be filled in by throughPanel() or alone() on every run;
// alone() runs only at 60 frames/s, hence no ffmpeg_alone rows for 30.
const Line lines[] = {
        {"recording.frames_in_file_ratio_1080p30", "", "%.3f"},
        {"recording.skipped_1080p30", "frames", "%.0f"},
        {"recording.offered_1080p30", "frames", "%.0f"},
        {"recording.frames_in_file_1080p30", "frames", "%.0f"},
        {"recording.unaccounted_1080p30", "frames", "%.0f"},
        {"recording.file_duration_ratio_1080p30", "", "%.3f"},
        {"recording.distinct_times_ratio_1080p30", "", "%.3f"},
        {"recording.ffmpeg_cpu_percent_1080p30", "% of one core", "%.1f"},
        {"recording.process_cpu_percent_1080p30", "% of one core", "%.1f"},
        {"recording.frames_in_file_ratio_1080p60", "", "%.3f"},
        {"recording.skipped_1080p60", "frames", "%.0f"},
        {"recording.offered_1080p60", "frames", "%.0f"},
        {"recording.frames_in_file_1080p60", "frames", "%.0f"},
        {"recording.unaccounted_1080p60", "frames", "%.0f"},
        {"recording.file_duration_ratio_1080p60", "", "%.3f"},
        {"recording.distinct_times_ratio_1080p60", "", "%.3f"},
        {"recording.ffmpeg_cpu_percent_1080p60", "% of one core", "%.1f"},
        {"recording.process_cpu_percent_1080p60", "% of one core", "%.1f"},
        {"recording.ffmpeg_alone_ratio_1080p60", "", "%.3f"},
        {"recording.ffmpeg_alone_offered_1080p60", "frames", "%.0f"},
        {"recording.ffmpeg_alone_file_duration_ratio_1080p60", "", "%.3f"},
        {"recording.ffmpeg_alone_distinct_times_ratio_1080p60", "", "%.3f"},
        {"recording.ffmpeg_alone_cpu_percent_1080p60", "% of one core", "%.1f"},
        {"recording.rss_growth_mb", "MB", "%.1f"},
        {"recording.rss_max_growth_mb", "MB", "%.1f"},
        {"recording.rss_max_growth_from_start_mb", "MB", "%.1f"},
};

// Prints the median with the extremes beside it, sorting its own copy of the values, of which
// there must be at least one. The conversion is used three times: "%.1f" makes "%s = %.1f %s (min
// %.1f, max %.1f)".
void printFigure(const Line &line, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::string format = std::string("%s = ") + line.format + " %s (min " + line.format
                               + ", max " + line.format + ")\n";
    std::printf(format.c_str(),
                line.name,
                values[values.size() / 2],
                line.unit,
                values.front(),
                values.back());
}

} // namespace

int main(int argc, char **argv)
{
    if (!onXDisplayWithFakeDevice(argc, argv, "bench_recording"))
        return 1;
    QApplication app(argc, argv);
    // At least 3 s, since the memory growth needs samples from beyond the second second. An
    // argument that is not a number reads as 0 and so becomes 3.
    const int duration = argc > 1 ? std::max(3, atoi(argv[1])) : 10;
    const int runs = 3;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    std::vector<Figures> results;
    for (int run = 0; run < runs; ++run) {
        Figures figures;
        // The first failure ends the benchmark before any figure reaches standard output, as those
        // are printed only after all runs.
        if (!throughPanel(30, duration, folder.path(), figures)
            || !throughPanel(60, duration, folder.path(), figures)
            || !alone(60, duration, folder.path(), figures))
            return 1;
        std::fprintf(stderr, "run %d:", run + 1);
        for (const auto &[name, value] : figures)
            std::fprintf(stderr, " %s=%.3f", name.c_str(), value);
        std::fprintf(stderr, "\n");
        results.push_back(figures);
    }

    std::printf("recording.seconds_per_run = %d s\n", duration);
    for (const Line &line : lines) {
        std::vector<double> values;
        values.reserve(results.size());
        for (const Figures &figures : results)
            values.push_back(figures.at(line.name));
        printFigure(line, values);
    }
    // Every frame offered is either in the file or counted as skipped.
    for (const char *rate : {"_1080p30", "_1080p60"}) {
        // The ratio is worked out within each run before the median is taken, because medians of
        // the three counts could come from different runs. With 295 in the file, 3 skipped and 300
        // offered it is 0.993.
        std::vector<double> values;
        for (const Figures &figures : results) {
            const std::string r = rate;
            values.push_back((figures.at("recording.frames_in_file" + r)
                              + figures.at("recording.skipped" + r))
                             / figures.at("recording.offered" + r));
        }
        const std::string name = std::string("recording.accounted_ratio") + rate;
        printFigure(Line{name.c_str(), "(frames in file + skipped) / offered", "%.3f"}, values);
    }
    // Lets the reader take the drawing out of the process's CPU: 5 ms per frame at 60 frames/s
    // would be 300 ms each second, 30 % of one core.
    std::printf("recording.stand_in_drawing_ms = %.2f ms per frame (in the process CPU, on the "
                "capture thread)\n",
                drawingMs());
    return 0;
}
