// Sound and picture in step in a recording, as a user would check it: the fake grabber streams
// black 1920x1080 frames at 30 frames/s and then a white one, and at the moment it hands out the
// white frame the test sound card starts a 1 kHz tone; the video panel, shown on an X display,
// plays the tone through its passthrough and records both through the real ffmpeg. The file is
// decoded by ffprobe and ffmpeg: the first white picture's time against the first loud sample's.
#include "alsafixture.h"
#include "fakev4l2.h"
#include "recordingbench.h"
#include "videowidget.h"
#include "xdisplay.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <linux/videodev2.h>
#include <time.h>
#include <unistd.h>

// Read by the test sound card: the tone starts here (CLOCK_MONOTONIC, ns); 0 keeps it silent.
extern "C" {
__attribute__((visibility("default"))) long long tracewell_test_tone_onset_ns = 0;
}

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 30;

// The frame from which the grabber's frames are white; -1 while all are black.
std::atomic<long long> whiteFrom{-1};

long long monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

// YUYV frames, black or white; called as the frame is handed out, which is when the tone starts.
size_t flashingFrames(uint32_t format,
                      unsigned char *data,
                      size_t capacity,
                      int frameWidth,
                      int frameHeight,
                      int stride,
                      long long n)
{
    const long long from = whiteFrom.load();
    const bool white = from >= 0 && n >= from;
    if (white && __atomic_load_n(&tracewell_test_tone_onset_ns, __ATOMIC_ACQUIRE) == 0)
        __atomic_store_n(&tracewell_test_tone_onset_ns, monotonicNs(), __ATOMIC_RELEASE);
    const size_t bytes = size_t(stride) * size_t(frameHeight);
    if (format != V4L2_PIX_FMT_YUYV || bytes > capacity)
        return 0;
    for (int y = 0; y < frameHeight; ++y) {
        unsigned char *row = data + size_t(y) * size_t(stride);
        for (int x = 0; x < frameWidth; ++x) {
            row[2 * x] = white ? 235 : 16;
            row[2 * x + 1] = 128;
        }
    }
    return bytes;
}

QByteArray output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// ffprobe's frames of the input with the entries asked for, one line each: the fields of a line
// are its time and the value of the entry that follows it.
QList<QList<QByteArray>> probedFrames(const QStringList &input, const QString &entries)
{
    QList<QList<QByteArray>> frames;
    const QByteArray text = output(
            "ffprobe",
            QStringList{"-v", "error"} + input
                    + QStringList{"-show_entries", "frame=pts_time" + entries, "-of", "csv=p=0"});
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 2)
            frames << fields;
    }
    return frames;
}

// The time of the file's first picture brighter than mid-grey, or NAN.
double firstWhiteSeconds(const QString &file)
{
    const QList<QList<QByteArray>> frames
            = probedFrames({"-f", "lavfi", "-i", "movie=" + file + ",signalstats"},
                           ":frame_tags=lavfi.signalstats.YAVG");
    for (const QList<QByteArray> &frame : frames) {
        if (frame[1].toDouble() > 128)
            return frame[0].toDouble();
    }
    return NAN;
}

// The time of the file's first sample louder than half the tone, or NAN: each decoded frame of
// sound is placed at its own time, so a gap in the track cannot shift what follows.
double firstLoudSeconds(const QString &file)
{
    const QList<QList<QByteArray>> frames
            = probedFrames({"-select_streams", "a:0", "-show_frames", file}, ",nb_samples");
    const QByteArray pcm = output(
            "ffmpeg", {"-v", "error", "-i", file, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    qsizetype at = 0;
    for (const QList<QByteArray> &frame : frames) {
        const double start = frame[0].toDouble();
        const int length = frame[1].toInt();
        for (int i = 0; i < length && at + i < count; ++i) {
            if (std::abs(int(samples[at + i])) > 8000)
                return start + double(i) / 48000;
        }
        at += length;
    }
    return NAN;
}

// One recording with the flash and the tone in it: how far the picture comes after the sound in
// ms, and how many frames waited for ffmpeg when the flash was handed out (each one later in the
// file than it was captured, as ffmpeg stamps a frame when it reads it).
bool measure(const QString &folder, int index, double &offsetMs, double &backlogFrames)
{
    whiteFrom.store(-1);
    __atomic_store_n(&tracewell_test_tone_onset_ns, 0, __ATOMIC_RELEASE);
    streamYuyv(width, height, fps);

    VideoWidget panel;
    if (!showAndCapture(panel, "bench_avsync"))
        return false;
    auto *status = panel.findChild<QLabel *>("statusLabel");
    auto *record = panel.findChild<QPushButton *>("recordButton");
    auto *sound = panel.findChild<QPushButton *>("audioButton");
    auto *devices = panel.findChild<QComboBox *>("audioDeviceCombo");
    devices->addItem("tone");
    devices->setCurrentText("tone");
    sound->click();
    spin(500);

    const QString file = folder + QStringLiteral("/sync_%1.mp4").arg(index);
    const auto answer = answerSaveDialog(file);
    record->click();
    if (!record->isChecked()) {
        std::fprintf(stderr, "bench_avsync: the recording did not start\n");
        return false;
    }
    spin(1500);
    whiteFrom.store(fakev4l2_stats("/dev/video0").framesDelivered + 1);
    waitFor([] { return __atomic_load_n(&tracewell_test_tone_onset_ns, __ATOMIC_ACQUIRE) != 0; });
    backlogFrames = double(panel.recordingBacklogBytes()) / (double(width) * height * 4);
    spin(1500);
    record->click();
    if (!waitFor([status] { return status->text().startsWith("Recorded "); }, 60000)) {
        std::fprintf(stderr, "bench_avsync: %s\n", qPrintable(status->text()));
        return false;
    }
    sound->click();
    const double picture = firstWhiteSeconds(file);
    const double tone = firstLoudSeconds(file);
    if (std::isnan(picture) || std::isnan(tone)) {
        std::fprintf(stderr,
                     "bench_avsync: no %s in %s\n",
                     std::isnan(picture) ? "white picture" : "tone",
                     qPrintable(file));
        return false;
    }
    offsetMs = (picture - tone) * 1000;
    std::fprintf(stderr,
                 "run %d: white picture at %.4f s, tone at %.4f s, %.0f frames waiting for ffmpeg "
                 "at the flash\n",
                 index,
                 picture,
                 tone,
                 backlogFrames);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!onXDisplayWithFakeDevice(argc, argv, "bench_avsync"))
        return 1;
    AlsaFixture alsa;
    if (!alsa.install()) {
        std::fprintf(stderr, "bench_avsync: the test sound card could not be set up\n");
        return 1;
    }
    QApplication app(argc, argv);
    fakev4l2_set_frame_source(flashingFrames);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    std::vector<double> signedMs;
    std::vector<double> backlogs;
    for (int run = 1; run <= 3; ++run) {
        double offset = 0;
        double backlog = 0;
        if (!measure(folder.path(), run, offset, backlog))
            return 1;
        signedMs.push_back(offset);
        backlogs.push_back(backlog);
    }
    std::sort(backlogs.begin(), backlogs.end());
    std::vector<double> magnitudes;
    magnitudes.reserve(signedMs.size());
    for (double offset : signedMs)
        magnitudes.push_back(std::fabs(offset));
    std::sort(magnitudes.begin(), magnitudes.end());
    std::sort(signedMs.begin(), signedMs.end());
    std::printf("recording.av_offset_ms = %.1f ms (min %.1f, max %.1f)\n",
                magnitudes[1],
                magnitudes.front(),
                magnitudes.back());
    std::printf("recording.av_picture_after_sound_ms = %.1f ms (min %.1f, max %.1f; negative: "
                "the picture comes first)\n",
                signedMs[1],
                signedMs.front(),
                signedMs.back());
    std::printf("recording.av_backlog_at_flash = %.0f frames (min %.0f, max %.0f; waiting for "
                "ffmpeg when the white frame was handed out)\n",
                backlogs[1],
                backlogs.front(),
                backlogs.back());
    return 0;
}
