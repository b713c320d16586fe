#include "alsafixture.h"
#include "recordingpanel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// The file's streams as ffprobe reads them, by codec type.
QHash<QString, QJsonObject> streams(const QString &file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v",
                   "error",
                   "-show_entries",
                   "stream=codec_type,codec_name,sample_rate,channels,duration",
                   "-of",
                   "json",
                   file});
    QHash<QString, QJsonObject> found;
    if (!ffprobe.waitForFinished(testWaitMs))
        return found;
    const QJsonArray list = QJsonDocument::fromJson(ffprobe.readAllStandardOutput())
                                    .object()["streams"]
                                    .toArray();
    for (const auto &stream : list) {
        const QJsonObject entry = stream.toObject();
        found.insert(entry["codec_type"].toString(), entry);
    }
    return found;
}

double seconds(const QJsonObject &stream)
{
    return stream["duration"].toString().toDouble();
}

// The loudest sample of each tenth of a second of the file's sound, decoded by ffmpeg.
QList<int> loudness(const QString &file)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-i", file, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
    QList<int> peaks;
    if (!ffmpeg.waitForFinished(testWaitMs))
        return peaks;
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    for (qsizetype at = 0; at < count; at += 4800) {
        int peak = 0;
        for (qsizetype i = at; i < qMin(count, at + 4800); ++i)
            peak = qMax(peak, qAbs(int(samples[i])));
        peaks << peak;
    }
    return peaks;
}

// Stands in for ffmpeg: reads the frames on its standard input and never the sound on its
// descriptor 3.
const char deafFfmpeg[] = R"(#!/bin/sh
cat > /dev/null
)";

} // namespace

// The grabber's sound in a recording, end to end: the passthrough through the test sound card,
// the frames from the fake grabber, the real ffmpeg, the file read back with ffprobe and ffmpeg.
class TestRecordingAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void soundTrack_data();
    void soundTrack();
    void fullPipeNeverHoldsThePassthrough();

private:
    AlsaFixture alsa;
    QTemporaryDir bin;
    std::unique_ptr<QTemporaryDir> work;
    QByteArray systemPath;
};

void TestRecordingAudio::initTestCase()
{
    QVERIFY2(fakev4l2_active(), "the fake V4L2 device is not preloaded");
    QVERIFY(alsa.install());
    // Loud everywhere: the bytes of the known samples are never zero.
    QVERIFY(alsa.setSamples(knownSamples(20 * 48000)));
    QFile script(bin.filePath("ffmpeg"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(deafFfmpeg);
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    systemPath = qgetenv("PATH");
}

void TestRecordingAudio::init()
{
    fakev4l2_reset();
    QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
}

void TestRecordingAudio::cleanup()
{
    qputenv("PATH", systemPath);
}

void TestRecordingAudio::soundTrack_data()
{
    // When the sound is switched on, in seconds after the recording's start (-1: never).
    QTest::addColumn<double>("soundFrom");
    QTest::newRow("sound on throughout") << 0.0;
    QTest::newRow("sound switched on a second in") << 1.0;
    QTest::newRow("sound off throughout") << -1.0;
}

// The sound track holds the passthrough's samples at 48 kHz in stereo, as long as the picture,
// silent before the sound was switched on; without any sound there is no track at all.
void TestRecordingAudio::soundTrack()
{
    QFETCH(double, soundFrom);
    RecordingPanel panel;
    QVERIFY(startCapture(panel));
    if (soundFrom == 0)
        panel.playSound("samples");
    const QString file = work->filePath("sound.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    if (soundFrom > 0) {
        QTest::qWait(int(soundFrom * 1000));
        panel.playSound("samples");
    }
    QTest::qWait(2500 - int(qMax(0.0, soundFrom) * 1000));
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    // Said once the file is what it stays.
    const QRegularExpression said("^Recorded " + QRegularExpression::escape(file)
                                  + ": 00:0[23], \\d+ frames$");
    QTRY_VERIFY2_WITH_TIMEOUT(said.match(panel.status->text()).hasMatch(),
                              qPrintable(panel.status->text()),
                              testWaitMs);
    if (panel.sound->isChecked())
        panel.sound->click();

    const QHash<QString, QJsonObject> found = streams(file);
    QVERIFY(found.contains("video"));
    const double videoSeconds = seconds(found["video"]);
    QVERIFY2(videoSeconds > 2.0 && videoSeconds < 3.5, qPrintable(QString::number(videoSeconds)));
    if (soundFrom < 0) {
        QVERIFY2(!found.contains("audio"), qPrintable(QJsonDocument(found["audio"]).toJson()));
        QCOMPARE(found.size(), 1);
        return;
    }
    QVERIFY(found.contains("audio"));
    const QJsonObject sound = found["audio"];
    QCOMPARE(sound["codec_name"].toString(), "aac");
    QCOMPARE(sound["sample_rate"].toString(), "48000");
    QCOMPARE(sound["channels"].toInt(), 2);
    QVERIFY2(qAbs(seconds(sound) - videoSeconds) < 0.25,
             qPrintable(QString("%1 s of sound, %2 s of picture")
                                .arg(seconds(sound))
                                .arg(videoSeconds)));

    const QList<int> peaks = loudness(file);
    QVERIFY(peaks.size() >= 20);
    // The samples reach the track within a period and the capture's latency of being switched on.
    // The track's time starts with ffmpeg's first frame, which a loaded machine delays by a few
    // hundred milliseconds after the click: the sound switched on a second after the click may
    // come that much earlier in the file.
    const int loudFrom = soundFrom == 0 ? 3 : 14;
    const int silentUntil = soundFrom == 0 ? 0 : 6;
    for (int i = 0; i < peaks.size() - 1; ++i) {
        const QString where = QString("at %1 s: peak %2").arg(i / 10.0).arg(peaks[i]);
        if (i < silentUntil)
            QVERIFY2(peaks[i] < 100, qPrintable(where));
        else if (i >= loudFrom)
            QVERIFY2(peaks[i] > 5000, qPrintable(where));
    }
}

// ffmpeg takes the frames but never the sound: the passthrough plays every sample all the same,
// and the recording says how much of its sound it had to drop.
void TestRecordingAudio::fullPipeNeverHoldsThePassthrough()
{
    const QByteArray samples = knownSamples(5 * 48000);
    QVERIFY(alsa.setSamples(samples));
    qputenv("PATH", bin.path().toUtf8() + ":" + systemPath);
    RecordingPanel panel;
    QVERIFY(startCapture(panel));
    const QString file = work->filePath("deaf.mp4");
    pressRecord(panel, file);
    QVERIFY(panel.record->isChecked());
    QVERIFY(alsa.removePlayed());
    panel.playSound("samples");
    QTRY_VERIFY_WITH_TIMEOUT(alsa.played().contains(samples), testWaitMs);
    panel.record->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.processGone(), testWaitMs);
    panel.sound->click();
    const QRegularExpression said("^Recording stopped: " + QRegularExpression::escape(file)
                                  + " is gone \\((\\d+) ms of sound dropped\\)$");
    QTRY_VERIFY2_WITH_TIMEOUT(said.match(panel.status->text()).hasMatch(),
                              qPrintable(panel.status->text()),
                              testWaitMs);
    // Five seconds played; what waits in this process and in the pipe is not dropped.
    const int dropped = said.match(panel.status->text()).captured(1).toInt();
    QVERIFY2(dropped >= 1000 && dropped <= 5000, qPrintable(panel.status->text()));
    QVERIFY(alsa.setSamples(knownSamples(20 * 48000)));
}

QTEST_MAIN(TestRecordingAudio)
#include "tst_recordingaudio.moc"
