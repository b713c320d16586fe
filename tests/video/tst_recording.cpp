#include "fakev4l2.h"
#include "modaldriver.h"
#include "recordingfeed.h"
#include "recordingpanel.h"
#include "testwait.h"
#include "v4l2worker.h"
#include "videowidget.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <csignal>

#include <linux/videodev2.h>

namespace {

const QString recordSymbol = QString::fromUtf8("\u23FA");
const QString stopSymbol = QString::fromUtf8("\u25A3");
const QString recordTip = "Record the live preview to an MP4 file (requires ffmpeg)";
const QSize frameSize = RecordingPanel::frameSize;

// Frame n: the pixel at (x, y) has red n, green y and blue x, so that every frame and every
// position differ.
QImage numbered(int n, QSize size = frameSize)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(n & 0xFF, y & 0xFF, x & 0xFF);
    }
    return image;
}

// Frame n as ffmpeg must read it: blue, green, red, 0xFF per pixel, rows top to bottom.
QByteArray pipeBytes(int n, QSize size = frameSize)
{
    QByteArray bytes;
    bytes.reserve(size.width() * size.height() * 4);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            bytes.append(char(x & 0xFF))
                    .append(char(y & 0xFF))
                    .append(char(n & 0xFF))
                    .append('\xFF');
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Stands in for ffmpeg, first on PATH: writes its arguments, one a line, to $FAKE_FFMPEG_OUT.args,
// copies its input to $FAKE_FFMPEG_OUT.input and exits with $FAKE_FFMPEG_EXIT. Set
// FAKE_FFMPEG_EARLY, it exits before reading; FAKE_FFMPEG_STALL names a file it waits for
// before it reads; FAKE_FFMPEG_HOLD one it waits for after its input ended, deaf to SIGTERM.
const char fakeFfmpeg[] = R"(#!/bin/sh
out="$FAKE_FFMPEG_OUT"
printf '%s\n' "$@" > "$out.args"
[ -n "$FAKE_FFMPEG_EARLY" ] && exit "${FAKE_FFMPEG_EXIT:-0}"
if [ -n "$FAKE_FFMPEG_STALL" ]; then
    while [ ! -e "$FAKE_FFMPEG_STALL" ]; do sleep 0.02; done
fi
cat > "$out.input"
if [ -n "$FAKE_FFMPEG_HOLD" ]; then
    trap '' TERM
    while [ ! -e "$FAKE_FFMPEG_HOLD" ]; do sleep 0.02; done
fi
exit "${FAKE_FFMPEG_EXIT:-0}"
)";

const char *const fakeVariables[] = {"FAKE_FFMPEG_OUT",
                                     "FAKE_FFMPEG_EXIT",
                                     "FAKE_FFMPEG_EARLY",
                                     "FAKE_FFMPEG_STALL",
                                     "FAKE_FFMPEG_HOLD"};

// A frame to the panel, then the event loop until the writer has handed all of it to the pipe.
bool feedAndFlush(RecordingPanel &panel, const QImage &frame)
{
    panel.widget.onNewFrame(frame);
    return panel.process()
           && QTest::qWaitFor([&panel] { return panel.widget.recordingBacklogBytes() == 0; },
                              testWaitMs);
}

// The file is an H.264 MP4 in yuv420p of the recorded size, holding between fewest and most
// frames: every frame written to ffmpeg is kept, whatever the rate it came at.
void verifyMp4(const QString &file, int fewestFrames, int mostFrames)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v",
                   "error",
                   "-count_frames",
                   "-select_streams",
                   "v:0",
                   "-show_entries",
                   "stream=codec_name,width,height,pix_fmt,nb_read_frames",
                   "-of",
                   "default=noprint_wrappers=1",
                   file});
    QVERIFY(ffprobe.waitForFinished(testWaitMs));
    QHash<QString, QString> values;
    for (const QString &line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n'))
        values.insert(line.section('=', 0, 0), line.section('=', 1));
    QCOMPARE(values.value("codec_name"), "h264");
    QCOMPARE(QSize(values.value("width").toInt(), values.value("height").toInt()), frameSize);
    QCOMPARE(values.value("pix_fmt"), "yuv420p");
    const int frames = values.value("nb_read_frames", "-1").toInt();
    QVERIFY2(frames >= fewestFrames && frames <= mostFrames,
             qPrintable(QString("%1 frames, expected %2 to %3")
                                .arg(frames)
                                .arg(fewestFrames)
                                .arg(mostFrames)));
}

// Presentation times in the file that no other frame shares: frames sharing one are shown as one.
int distinctTimes(const QString &file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v",
                   "error",
                   "-select_streams",
                   "v:0",
                   "-show_entries",
                   "packet=pts",
                   "-of",
                   "csv=p=0",
                   file});
    if (!ffprobe.waitForFinished(testWaitMs))
        return -1;
    QStringList times
            = QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    times.removeDuplicates();
    return int(times.size());
}

// The colour at the centre of the file's first picture, decoded by ffmpeg.
QColor firstPictureCentre(const QString &file, QSize size)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v",
                  "error",
                  "-i",
                  file,
                  "-frames:v",
                  "1",
                  "-f",
                  "rawvideo",
                  "-pix_fmt",
                  "rgb24",
                  "-"});
    if (!ffmpeg.waitForFinished(testWaitMs))
        return QColor();
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    const qsizetype at = (qsizetype(size.height() / 2) * size.width() + size.width() / 2) * 3;
    if (rgb.size() != qsizetype(size.width()) * size.height() * 3)
        return QColor();
    return QColor(uchar(rgb[at]), uchar(rgb[at + 1]), uchar(rgb[at + 2]));
}

bool near(QColor a, QColor b)
{
    return a.isValid() && b.isValid() && qAbs(a.red() - b.red()) <= 16
           && qAbs(a.green() - b.green()) <= 16 && qAbs(a.blue() - b.blue()) <= 16;
}

} // namespace

// Recording the live frames through ffmpeg: the file dialog, the argument list, the bytes on the
// pipe and their bound, every way a recording ends, and real MP4 files checked with ffprobe.
class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noFrameYet();
    void saveDialogAndFolder();
    void arguments_data();
    void arguments();
    void framesOnThePipe();
    void slowReaderSkipsWholeFrames_data();
    void slowReaderSkipsWholeFrames();
    void stopWithoutPicture();
    void frameSizeChange();
    void ffmpegExitCode_data();
    void ffmpegExitCode();
    void ffmpegMissing();
    void ffmpegStopsReading_data();
    void ffmpegStopsReading();
    void captureEndsRecording_data();
    void captureEndsRecording();
    void lateEndOfAnEarlierRecording();
    void panelGoesWhileFfmpegOutlivesItsStop();
    void realFfmpeg_data();
    void realFfmpeg();
    void realFfmpegFromDevice();
    void everyOfferedFrameAccounted();
    void ffmpegKilled();
    void folderRemoved();
    void elapsedTime();

private:
    void useFakeFfmpeg(const QString &output);
    QString recordWithFake(RecordingPanel &panel, const QString &name);

    QTemporaryDir videos;
    QTemporaryDir bin;
    std::unique_ptr<QTemporaryDir> work;
    QByteArray systemPath;
};

void TestRecording::initTestCase()
{
    QVERIFY2(fakev4l2_active(), "the fake V4L2 device is not preloaded");
    QVERIFY(videos.isValid() && bin.isValid());
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(QDir().mkpath(config));
    QFile userDirs(config + "/user-dirs.dirs");
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_VIDEOS_DIR=\"" + videos.path().toUtf8() + "\"\n");
    userDirs.close();
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation), videos.path());

    QFile script(bin.filePath("ffmpeg"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(fakeFfmpeg);
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    systemPath = qgetenv("PATH");
}

void TestRecording::init()
{
    fakev4l2_reset();
    // The panel keeps its dialogs' folders in the settings store: each case starts with none.
    QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
    qputenv("PATH", systemPath);
    for (const char *name : fakeVariables)
        qunsetenv(name);
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
}

void TestRecording::cleanup()
{
    qputenv("PATH", systemPath);
}

void TestRecording::useFakeFfmpeg(const QString &output)
{
    qputenv("PATH", bin.path().toUtf8() + ":" + systemPath);
    qputenv("FAKE_FFMPEG_OUT", output.toUtf8());
}

// Shows a picture and starts a recording of the frames that follow it into the work folder,
// through the fake ffmpeg; returns the fake's output prefix, or nothing when it did not start.
QString TestRecording::recordWithFake(RecordingPanel &panel, const QString &name)
{
    QString output = work->filePath(name + ".fake");
    useFakeFfmpeg(output);
    panel.widget.onNewFrame(numbered(200));
    pressRecord(panel, work->filePath(name));
    if (!panel.record->isChecked() || panel.record->text() != stopSymbol)
        return QString();
    return output;
}

void TestRecording::noFrameYet()
{
    RecordingPanel panel;
    QCOMPARE(panel.record->text(), recordSymbol);
    QCOMPARE(panel.record->toolTip(), recordTip + ": no picture to record yet");
    QVERIFY(panel.record->isCheckable());
    QVERIFY(!panel.record->isEnabled());
    panel.record->click();
    QVERIFY(!panel.record->isChecked());
    // Should the button be pressed all the same, the recording still refuses to start.
    QString title, text;
    ModalDriver driver(
            [&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                title = box->windowTitle();
                text = box->text();
                box->accept();
            },
            testWaitMs,
            "QMessageBox");
    panel.widget.onRecordToggled(true);
    QVERIFY(driver.answered());
    QCOMPARE(title, "No signal");
    QCOMPARE(text, "Start the video capture first before recording.");
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    QVERIFY(panel.processGone());
    QCOMPARE(panel.status->text(), "No device started");
}

// The proposal follows the last recording's folder; a new folder is announced once; a cancelled
// dialog starts nothing.
void TestRecording::saveDialogAndFolder()
{
    RecordingPanel panel;
    QSignalSpy folderChanged(&panel.widget, &VideoWidget::lastVideoDirChanged);
    panel.widget.onNewFrame(numbered(0));
    const QString output = work->filePath("out");
    useFakeFfmpeg(output);

    const QRegularExpression timeName("/tracewell_\\d{8}_\\d{6}\\.mp4$");
    SaveDialog first = pressRecord(panel, work->filePath("one.mp4"));
    QVERIFY(first.shown);
    QCOMPARE(first.title, "Save recording as");
    QCOMPARE(first.filters, QStringList{"MP4 Video (*.mp4)"});
    QVERIFY2(first.proposed.startsWith(videos.path() + "/")
                     && timeName.match(first.proposed).hasMatch()
                     && first.proposed.count('/') == videos.path().count('/') + 1,
             qPrintable(first.proposed));
    QVERIFY(panel.record->isChecked());
    QCOMPARE(folderChanged.count(), 1);
    QCOMPARE(folderChanged.first().first().toString(), work->path());
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);

    const SaveDialog second = pressRecord(panel, work->filePath("two.mp4"));
    QVERIFY2(second.proposed.startsWith(work->path() + "/")
                     && timeName.match(second.proposed).hasMatch(),
             qPrintable(second.proposed));
    QCOMPARE(folderChanged.count(), 1);
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);

    QFile::remove(output + ".args");
    const QString before = panel.status->text();
    const SaveDialog cancelled = pressRecord(panel, QString());
    QVERIFY(cancelled.shown);
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    QVERIFY(panel.processGone());
    QVERIFY(!QFile::exists(output + ".args"));
    QCOMPARE(panel.status->text(), before);
    QCOMPARE(folderChanged.count(), 1);

    // A folder from the settings is proposed as it is.
    QTemporaryDir remembered;
    panel.widget.setLastVideoDir(remembered.path());
    QVERIFY(pressRecord(panel, QString()).proposed.startsWith(remembered.path() + "/tracewell_"));
}

void TestRecording::arguments_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("level");
    QTest::newRow("1080p") << QSize(1920, 1080) << "target.mp4"
                           << "4.2";
    QTest::newRow("no suffix is kept as typed") << QSize(320, 240) << "clip"
                                                << "4.2";
    QTest::newRow("spaces stay in one argument") << QSize(64, 36) << "boot log.mp4"
                                                 << "4.2";
    QTest::newRow("beyond 1080p") << QSize(2560, 1440) << "qhd.mp4"
                                  << "5.2";
}

void TestRecording::arguments()
{
    QFETCH(QSize, size);
    QFETCH(QString, name);
    QFETCH(QString, level);
    RecordingPanel panel;
    const QString output = work->filePath("out");
    useFakeFfmpeg(output);
    panel.widget.onNewFrame(numbered(0, size));
    const QString file = work->filePath(name);
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    QCOMPARE(panel.record->text(), stopSymbol);
    QCOMPARE(panel.record->toolTip(), "Stop recording");
    QCOMPARE(panel.status->text(), QString::fromUtf8("Recording to %1 \u2014 00:00").arg(file));
    QCOMPARE(panel.process()->parent(), static_cast<QObject *>(&panel.widget));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output + ".args"), testWaitMs);
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);

    const QStringList expected{"-y",
                               "-f",
                               "rawvideo",
                               "-pixel_format",
                               "bgra",
                               "-video_size",
                               QString("%1x%2").arg(size.width()).arg(size.height()),
                               "-framerate",
                               "1000000",
                               "-probesize",
                               "32",
                               "-use_wallclock_as_timestamps",
                               "1",
                               "-i",
                               "-",
                               "-probesize",
                               "32",
                               "-f",
                               "s16le",
                               "-ar",
                               "48000",
                               "-ac",
                               "2",
                               "-i",
                               "pipe:3",
                               "-map",
                               "0:v",
                               "-map",
                               "1:a",
                               "-fps_mode",
                               "passthrough",
                               "-enc_time_base",
                               "-1",
                               "-c:v",
                               "libx264",
                               "-pix_fmt",
                               "yuv420p",
                               "-preset",
                               "veryfast",
                               "-level:v",
                               level,
                               "-force_key_frames",
                               "expr:gte(t,n_forced*1)",
                               "-c:a",
                               "aac",
                               "-b:a",
                               "160k",
                               "-movflags",
                               "+frag_keyframe+empty_moov+default_base_moof",
                               "-flush_packets",
                               "1",
                               file};
    QCOMPARE(QString::fromUtf8(readAll(output + ".args")).split('\n', Qt::SkipEmptyParts),
             expected);
    // Stopped normally with exit code 0: the button is back, and the status line says that the
    // stand-in left no file.
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    QCOMPARE(panel.record->toolTip(), recordTip);
    QTRY_COMPARE_WITH_TIMEOUT(
            panel.status->text(), "Recording stopped: " + file + " is gone", testWaitMs);
}

// Every frame reaches ffmpeg whole and in order, frozen preview or not, whatever its format and
// row layout; nothing is written after the stop.
void TestRecording::framesOnThePipe()
{
    RecordingPanel panel;
    const QString output = recordWithFake(panel, "pipe.mp4");
    QVERIFY(!output.isEmpty());
    QVERIFY(feedAndFlush(panel, numbered(0)));
    panel.freeze->click();
    QVERIFY(feedAndFlush(panel, numbered(1)));
    QVERIFY(feedAndFlush(panel, numbered(2)));
    panel.freeze->click();
    QVERIFY(feedAndFlush(panel, numbered(3).convertToFormat(QImage::Format_RGB888)));
    // Rows padded to 1296 bytes, as an image over a driver's buffer may have them.
    const QImage packed = numbered(4);
    const int stride = packed.bytesPerLine() + 16;
    QByteArray storage(stride * packed.height(), '\x55');
    for (int y = 0; y < packed.height(); ++y)
        memcpy(storage.data() + y * stride, packed.constScanLine(y), packed.bytesPerLine());
    const QImage padded(reinterpret_cast<const uchar *>(storage.constData()),
                        packed.width(),
                        packed.height(),
                        stride,
                        QImage::Format_RGB32);
    QVERIFY(feedAndFlush(panel, padded));
    panel.record->click();
    panel.widget.onNewFrame(numbered(5));
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);

    const QByteArray input = readAll(output + ".input");
    QCOMPARE(input.size(), 5 * pipeBytes(0).size());
    for (int n = 0; n < 5; ++n)
        QVERIFY2(input.mid(n * pipeBytes(0).size(), pipeBytes(0).size()) == pipeBytes(n),
                 qPrintable(QString("frame %1").arg(n)));
    QVERIFY(!panel.status->text().contains("skipped"));
}

void TestRecording::slowReaderSkipsWholeFrames_data()
{
    // Frames fed in ffmpeg's first seconds, whether those seconds pass before the rest, the bound.
    QTest::addColumn<int>("early");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("bound");
    QTest::newRow("while ffmpeg starts") << 0 << false << RecordingFeed::startBacklogFrames;
    QTest::newRow("once it runs") << 0 << true << RecordingFeed::maxBacklogFrames;
    // Lowering the bound then would skip every frame until the backlog is worked off.
    QTest::newRow("still behind from its start") << 20 << true << RecordingFeed::startBacklogFrames;
}

// ffmpeg stalls: at most the bound's frames wait for it, more while it starts, the rest are
// skipped whole without the panel waiting, and the end of the recording says how many.
void TestRecording::slowReaderSkipsWholeFrames()
{
    QFETCH(int, early);
    QFETCH(bool, started);
    QFETCH(int, bound);
    const QString stall = work->filePath("go");
    qputenv("FAKE_FFMPEG_STALL", stall.toUtf8());
    RecordingPanel panel;
    const QString output = recordWithFake(panel, "slow.mp4");
    QVERIFY(!output.isEmpty());
    for (int n = 0; n < early; ++n)
        panel.widget.onNewFrame(numbered(n));
    if (started)
        QTest::qWait(RecordingFeed::startBacklogMs + 100);
    const qint64 frameBytes = pipeBytes(0).size();
    const int fed = bound + 30;
    for (int n = early; n < fed; ++n) {
        panel.widget.onNewFrame(numbered(n));
        QCoreApplication::processEvents();
        QVERIFY2(panel.widget.recordingBacklogBytes() <= bound * frameBytes,
                 qPrintable(QString::number(panel.widget.recordingBacklogBytes())));
    }
    QVERIFY(QFile(stall).open(QIODevice::WriteOnly));
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);

    const QRegularExpression note("^Recording stopped: "
                                  + QRegularExpression::escape(work->filePath("slow.mp4"))
                                  + " is gone \\((\\d+) frames skipped: encoder too slow\\)$");
    QTRY_VERIFY_WITH_TIMEOUT(note.match(panel.status->text()).hasMatch(), testWaitMs);
    const QRegularExpressionMatch match = note.match(panel.status->text());
    QVERIFY2(match.hasMatch(), qPrintable(panel.status->text()));
    const int skipped = match.captured(1).toInt();
    // The bound's frames waiting and a few in the pipe, which holds at most 1 MB.
    QVERIFY2(skipped >= fed - bound - 5 && skipped <= fed - bound,
             qPrintable(QString::number(skipped)));

    const QByteArray input = readAll(output + ".input");
    QCOMPARE(input.size() % frameBytes, 0);
    QCOMPARE(input.size() / frameBytes, fed - skipped);
    int previous = -1;
    for (qsizetype at = 0; at < input.size(); at += frameBytes) {
        const int n = uchar(input[at + 2]);
        QVERIFY2(n > previous, qPrintable(QString("frame %1 after %2").arg(n).arg(previous)));
        QVERIFY2(input.mid(at, frameBytes) == pipeBytes(n), qPrintable(QString("frame %1").arg(n)));
        // The bound's first frames fitted before anything had to be skipped.
        if (at < bound * frameBytes)
            QCOMPARE(n, previous + 1);
        previous = n;
    }
}

// A running recording can always be stopped, even when the picture was cleared.
void TestRecording::stopWithoutPicture()
{
    RecordingPanel panel;
    QVERIFY(!recordWithFake(panel, "cleared.mp4").isEmpty());
    panel.widget.clearFrame();
    QVERIFY(panel.record->isEnabled());
    QCOMPARE(panel.record->toolTip(), "Stop recording");
    panel.record->click();
    QVERIFY(!panel.record->isChecked());
    QVERIFY(!panel.record->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
}

void TestRecording::frameSizeChange()
{
    RecordingPanel panel;
    const QString output = recordWithFake(panel, "size.mp4");
    QVERIFY(!output.isEmpty());
    QVERIFY(feedAndFlush(panel, numbered(0)));
    panel.widget.onNewFrame(numbered(1, QSize(640, 480)));
    QVERIFY(panel.status->text().startsWith("Recording stopped: frame size changed"));
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    QCOMPARE(panel.record->toolTip(), recordTip);
    panel.widget.onNewFrame(numbered(2));
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    QCOMPARE(readAll(output + ".input"), pipeBytes(0));
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(),
                              QString::fromUtf8("Recording stopped: frame size changed \u2014 ")
                                      + work->filePath("size.mp4") + " is gone",
                              testWaitMs);
}

void TestRecording::ffmpegExitCode_data()
{
    QTest::addColumn<bool>("early");
    QTest::newRow("after its input ended") << false;
    QTest::newRow("while frames still come") << true;
}

// A non-zero exit is shown; an ffmpeg that ends on its own also ends the recording.
void TestRecording::ffmpegExitCode()
{
    QFETCH(bool, early);
    qputenv("FAKE_FFMPEG_EXIT", "3");
    if (early)
        qputenv("FAKE_FFMPEG_EARLY", "1");
    RecordingPanel panel;
    QVERIFY(!recordWithFake(panel, "exit.mp4").isEmpty());
    if (early) {
        QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
        panel.widget.onNewFrame(numbered(1));
    } else {
        QVERIFY(feedAndFlush(panel, numbered(1)));
        panel.record->click();
        QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(),
                              QString::fromUtf8("Recording stopped: ffmpeg exited with code 3 "
                                                "\u2014 ")
                                      + work->filePath("exit.mp4") + " is gone",
                              testWaitMs);
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    QCOMPARE(panel.record->toolTip(), recordTip);
}

void TestRecording::ffmpegStopsReading_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("killed while the writer waits") << true;
    QTest::newRow("still not reading at the stop") << false;
}

// ffmpeg takes nothing while the writer waits in a full pipe: killed, the write fails (a SIGPIPE
// would end this test); still there at the stop, it is ended after the writer's deadline. Either
// way the panel goes on and says how ffmpeg ended.
void TestRecording::ffmpegStopsReading()
{
    QFETCH(bool, killed);
    qputenv("FAKE_FFMPEG_STALL", work->filePath("never").toUtf8());
    RecordingPanel panel;
    // 1.2 MB a frame: twelve are more than the largest pipe the feed asks for.
    const QSize large(640, 480);
    useFakeFfmpeg(work->filePath("deaf.mp4.fake"));
    panel.widget.onNewFrame(numbered(0, large));
    pressRecord(panel, work->filePath("deaf.mp4"));
    QVERIFY(panel.record->isChecked());
    const qint64 pid = panel.process()->processId();
    for (int n = 1; n <= 12; ++n)
        panel.widget.onNewFrame(numbered(n, large));
    QTRY_VERIFY_WITH_TIMEOUT(panel.widget.recordingBacklogBytes() > 0, testWaitMs);
    QTest::qWait(200);
    QVERIFY(panel.widget.recordingBacklogBytes() > 0);
    int code = SIGKILL;
    if (killed) {
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
        QVERIFY(!panel.record->isChecked());
    } else {
        code = SIGTERM;
        QTest::ignoreMessage(QtWarningMsg,
                             "Recording: ffmpeg did not take the frames left within 3000 ms "
                             "of the stop; ending it");
        panel.record->click();
        QVERIFY(!panel.record->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    }
    QCOMPARE(panel.widget.recordingBacklogBytes(), 0);
    panel.widget.onNewFrame(numbered(20, large));
    const QString said = QString::fromUtf8("Recording stopped: ffmpeg exited with code %1 "
                                           "\u2014 %2 is gone")
                                 .arg(code)
                                 .arg(work->filePath("deaf.mp4"));
    QTRY_VERIFY2_WITH_TIMEOUT(
            panel.status->text().startsWith(said), qPrintable(panel.status->text()), testWaitMs);
}

void TestRecording::ffmpegMissing()
{
    RecordingPanel panel;
    panel.widget.onNewFrame(numbered(0));
    qputenv("PATH", "");
    QString title, text;
    ModalDriver box(
            [&](QWidget *modal) {
                auto *messageBox = qobject_cast<QMessageBox *>(modal);
                title = messageBox->windowTitle();
                text = messageBox->text();
                messageBox->accept();
            },
            testWaitMs,
            "QMessageBox");
    pressRecord(panel, work->filePath("none.mp4"));
    QVERIFY(box.answered());
    QCOMPARE(title, "Recording failed");
    QCOMPARE(text, "Could not start ffmpeg. Is it installed and available on PATH?");
    QVERIFY2(panel.status->text().startsWith("Recording error: ")
                     && panel.status->text().size() > QString("Recording error: ").size(),
             qPrintable(panel.status->text()));
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    panel.widget.onNewFrame(numbered(1));
}

void TestRecording::captureEndsRecording_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("status");
    QTest::newRow("capture stopped") << "stop"
                                     << "Recording stopped: %1 is gone";
    // The error of an unplugged device stays in view after the recording ends.
    QTest::newRow("device unplugged")
            << "vanish"
            << QString::fromUtf8("Error: VIDIOC_DQBUF failed: No such device \u2014 %1 is gone");
    QTest::newRow("window closed") << "shutdown"
                                   << "";
}

// Frames from the capture worker are recorded until the capture or the panel ends, and that
// ends the recording with a whole input for ffmpeg.
void TestRecording::captureEndsRecording()
{
    QFETCH(QString, end);
    QFETCH(QString, status);
    RecordingPanel panel;
    QVERIFY(startCapture(panel));
    const QString output = work->filePath("capture.fake");
    useFakeFfmpeg(output);
    pressRecord(panel, work->filePath("capture.mp4"));
    QVERIFY(panel.record->isChecked());
    const qint64 frameBytes = pipeBytes(0).size();
    QTRY_VERIFY_WITH_TIMEOUT(QFile(output + ".input").size() >= 3 * frameBytes, testWaitMs);
    if (end == "stop") {
        panel.startStop->click();
    } else if (end == "vanish") {
        fakev4l2_vanish("/dev/video0");
    } else {
        // No event reaches the panel after this: ffmpeg has had the end of its input already.
        panel.widget.shutdown();
        QVERIFY(!panel.record->isChecked());
        QVERIFY(QFile(output + ".input").size() % frameBytes == 0);
        QVERIFY(QFile(output + ".input").size() > 0);
        QVERIFY(!panel.process() || panel.process()->state() == QProcess::NotRunning);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!panel.record->isChecked() && panel.processGone(), testWaitMs);
    QCOMPARE(panel.record->text(), recordSymbol);
    if (!status.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(
                panel.status->text(), status.arg(work->filePath("capture.mp4")), testWaitMs);

    const QByteArray input = readAll(output + ".input");
    QVERIFY2(input.size() >= 3 * frameBytes && input.size() % frameBytes == 0,
             qPrintable(QString::number(input.size())));
    for (qsizetype at = 3; at < input.size(); at += 4)
        QVERIFY2(uchar(input[at]) == 0xFF, qPrintable(QString::number(at)));
}

// An ffmpeg that outlived its stop (deaf to SIGTERM) ends while the next recording runs: that
// end belongs to the old one and leaves the new recording alone.
void TestRecording::lateEndOfAnEarlierRecording()
{
    const QString hold = work->filePath("release");
    qputenv("FAKE_FFMPEG_HOLD", hold.toUtf8());
    qputenv("FAKE_FFMPEG_EXIT", "5");
    RecordingPanel panel;
    QVERIFY(!recordWithFake(panel, "first.mp4").isEmpty());
    panel.record->click();
    QVERIFY(!panel.record->isChecked());
    QVERIFY(panel.process());

    qunsetenv("FAKE_FFMPEG_HOLD");
    qunsetenv("FAKE_FFMPEG_EXIT");
    const QString second = recordWithFake(panel, "second.mp4");
    QVERIFY(!second.isEmpty());
    QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(
            panel.widget.findChildren<QProcess *>("recordProcess").size(), 1, testWaitMs);
    QVERIFY(panel.record->isChecked());
    QCOMPARE(panel.record->text(), stopSymbol);
    QCOMPARE(panel.status->text(),
             QString::fromUtf8("Recording to %1 \u2014 00:00").arg(work->filePath("second.mp4")));
    QVERIFY(feedAndFlush(panel, numbered(0)));
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    QCOMPARE(readAll(second + ".input"), pipeBytes(0));
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(),
                              "Recording stopped: " + work->filePath("second.mp4") + " is gone",
                              testWaitMs);
}

// The panel goes while an ffmpeg it gave up on still runs: the process is killed with it, and
// its end reaches nothing of the panel.
void TestRecording::panelGoesWhileFfmpegOutlivesItsStop()
{
    qputenv("FAKE_FFMPEG_HOLD", work->filePath("never").toUtf8());
    auto *panel = new RecordingPanel;
    QVERIFY(!recordWithFake(*panel, "held.mp4").isEmpty());
    panel->record->click();
    QProcess *process = panel->process();
    QVERIFY(process);
    QCOMPARE(process->state(), QProcess::Running);
    const qint64 pid = process->processId();
    delete panel;
    QVERIFY(::kill(pid_t(pid), 0) == -1 && errno == ESRCH);
}

void TestRecording::realFfmpeg_data()
{
    QTest::addColumn<bool>("sizeChange");
    QTest::newRow("stopped by the button") << false;
    QTest::newRow("stopped by a frame of another size") << true;
}

// Frames fed at 60 frames/s become an MP4 that plays, holding every one of them with the colours
// they were fed in, however the recording ends.
void TestRecording::realFfmpeg()
{
    QFETCH(bool, sizeChange);
    RecordingPanel panel;
    const QColor colour(200, 40, 90);
    QImage frame(frameSize, QImage::Format_RGB32);
    frame.fill(colour);
    panel.widget.onNewFrame(frame);
    const QString file = work->filePath("real.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    const int fed = 30;
    for (int n = 0; n < fed; ++n) {
        QVERIFY(feedAndFlush(panel, frame));
        QTest::qWait(16);
    }
    if (sizeChange) {
        panel.widget.onNewFrame(numbered(0, QSize(640, 480)));
        QCOMPARE(panel.status->text(), "Recording stopped: frame size changed");
    } else {
        panel.record->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    QVERIFY(!panel.record->isChecked());
    // What is said is read from the file: about half a second, every frame fed.
    const QString said
            = sizeChange ? QString::fromUtf8("Recording stopped: frame size changed \u2014 ")
                                   + QRegularExpression::escape(file) + " keeps 00:0[01]"
                         : "Recorded " + QRegularExpression::escape(file) + ": 00:0[01], 30 frames";
    QTRY_VERIFY2_WITH_TIMEOUT(
            QRegularExpression("^" + said + "$").match(panel.status->text()).hasMatch(),
            qPrintable(panel.status->text()),
            testWaitMs);

    verifyMp4(file, fed, fed);
    if (QTest::currentTestFailed())
        return;
    // Fed 16 ms apart, each frame keeps a time of its own.
    QCOMPARE(distinctTimes(file), fed);
    const QColor centre = firstPictureCentre(file, frameSize);
    QVERIFY2(near(centre, colour), qPrintable(centre.name()));
}

// Once end to end: the fake device through the capture worker and the panel into ffmpeg, ended
// by stopping the capture.
void TestRecording::realFfmpegFromDevice()
{
    RecordingPanel panel;
    QVERIFY(startCapture(panel, 30));
    const QString file = work->filePath("device.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    const long long delivered = fakev4l2_stats("/dev/video0").framesDelivered;
    QTRY_VERIFY_WITH_TIMEOUT(fakev4l2_stats("/dev/video0").framesDelivered >= delivered + 30,
                             testWaitMs);
    panel.startStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(), "Stopped", testWaitMs);
    const long long total = fakev4l2_stats("/dev/video0").framesDelivered;
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    QVERIFY(!panel.record->isChecked());

    // The first frames may wait for ffmpeg to start and be skipped by the backlog bound.
    verifyMp4(file, 20, int(total - delivered) + 10);
}

// Every frame the device delivers while recording is in the file or counted as skipped, also
// those the capture drops while the panel is too busy to take them.
void TestRecording::everyOfferedFrameAccounted()
{
    RecordingPanel panel;
    QVERIFY(startCapture(panel, 60));
    const QString file = work->filePath("accounted.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    const long long first = fakev4l2_stats("/dev/video0").framesDelivered;
    QTest::qWait(500);
    // The panel stalls for half a second: the capture drops what it cannot hand over.
    QThread::msleep(500);
    QTest::qWait(500);
    const long long offered = fakev4l2_stats("/dev/video0").framesDelivered - first;
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    const QRegularExpression said("^Recorded " + QRegularExpression::escape(file)
                                  + ": 00:0[12], (\\d+) frames \\((\\d+) frames skipped");
    QTRY_VERIFY2_WITH_TIMEOUT(said.match(panel.status->text()).hasMatch(),
                              qPrintable(panel.status->text()),
                              testWaitMs);
    const int skipped = said.match(panel.status->text()).captured(2).toInt();
    QVERIFY2(skipped >= 15, qPrintable(panel.status->text()));
    // The stall is not blamed on the encoder.
    QVERIFY2(panel.status->text().contains(" not taken from the capture in time)"),
             qPrintable(panel.status->text()));

    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v",
                   "error",
                   "-count_frames",
                   "-select_streams",
                   "v:0",
                   "-show_entries",
                   "stream=nb_read_frames",
                   "-of",
                   "default=noprint_wrappers=1:nokey=1",
                   file});
    QVERIFY(ffprobe.waitForFinished(testWaitMs));
    const int inFile = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().toInt();
    // A few frames may be on their way to the panel at either end.
    const int capturedInFlight = V4l2Worker::maxFramesInFlight + 1;
    QVERIFY2(qAbs(inFile + skipped - offered) <= capturedInFlight,
             qPrintable(QString("%1 in the file + %2 skipped, %3 offered")
                                .arg(inFile)
                                .arg(skipped)
                                .arg(offered)));
}

// ffmpeg killed mid-recording: the fragments written so far stay a playable file, and the status
// line says how much of it is left.
void TestRecording::ffmpegKilled()
{
    RecordingPanel panel;
    QImage frame(frameSize, QImage::Format_RGB32);
    frame.fill(QColor(40, 200, 90));
    panel.widget.onNewFrame(frame);
    const QString file = work->filePath("killed.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    const qint64 pid = panel.process()->processId();
    // Three seconds at 30 frames/s: key frames, and with them fragments, once a second.
    QElapsedTimer clock;
    clock.start();
    int fed = 0;
    while (clock.elapsed() < 3000) {
        QVERIFY(feedAndFlush(panel, frame));
        ++fed;
        QTest::qWait(33);
    }
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    QVERIFY(!panel.record->isChecked());
    QCOMPARE(panel.record->text(), recordSymbol);
    panel.widget.onNewFrame(frame);
    const QRegularExpression said(
            "^"
            + QRegularExpression::escape(QString::fromUtf8("Recording stopped: ffmpeg exited "
                                                           "with code 9 \u2014 ")
                                         + file)
            + " keeps 00:0[123]$");
    QTRY_VERIFY2_WITH_TIMEOUT(said.match(panel.status->text()).hasMatch(),
                              qPrintable(panel.status->text()),
                              testWaitMs);
    // At least the first two seconds' fragments are on disk; the rest was still in ffmpeg.
    verifyMp4(file, 30, fed);
}

// The folder removed while recording: ffmpeg finishes a file nobody can reach any more, and the
// status line says it is gone instead of looking like a success.
void TestRecording::folderRemoved()
{
    RecordingPanel panel;
    QImage frame(frameSize, QImage::Format_RGB32);
    frame.fill(QColor(90, 90, 200));
    panel.widget.onNewFrame(frame);
    QVERIFY(QDir(work->path()).mkdir("takes"));
    const QString file = work->filePath("takes/gone.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    for (int n = 0; n < 10; ++n)
        QVERIFY(feedAndFlush(panel, frame));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), testWaitMs);
    QVERIFY(QDir(work->filePath("takes")).removeRecursively());
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
            panel.status->text(), "Recording stopped: " + file + " is gone", testWaitMs);
}

// The status line counts the recording's seconds as they pass, until another message takes it.
void TestRecording::elapsedTime()
{
    RecordingPanel panel;
    QElapsedTimer clock;
    clock.start();
    const QString output = recordWithFake(panel, "clock.mp4");
    QVERIFY(!output.isEmpty());
    const QString recording
            = QString::fromUtf8("Recording to %1 \u2014 %2").arg(work->filePath("clock.mp4"));
    QCOMPARE(panel.status->text(), recording.arg("00:00"));
    for (const QString &shown : {QString("00:01"), QString("00:02")}) {
        QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(), recording.arg(shown), testWaitMs);
        // Never ahead of the time the recording has run.
        QVERIFY2(clock.elapsed() >= 1000 * shown.right(2).toInt(),
                 qPrintable(QString::number(clock.elapsed())));
    }
    // A sound that fails to start says so, and the seconds do not write over it.
    auto *sound = panel.widget.findChild<QPushButton *>("audioButton");
    auto *devices = panel.widget.findChild<QComboBox *>("audioDeviceCombo");
    devices->addItem("hw:7,0");
    devices->setCurrentText("hw:7,0");
    sound->click();
    const QString error = "Audio error: Audio capture 'hw:7,0' could not be opened: No such file "
                          "or directory";
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(), error, testWaitMs);
    QTest::qWait(1200);
    QCOMPARE(panel.status->text(), error);
    QVERIFY(panel.record->isChecked());
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
}

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
