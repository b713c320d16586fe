#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A private ALSA world for one process: HOME becomes a temporary folder whose .asoundrc sends the
// "default" playback into played.raw and offers the capture devices "samples" (the bytes of
// samples.raw in real time, then silence), "silent" (never a frame), "s32only" (no 16-bit
// samples) and "tone" (a 1 kHz tone from the moment the program's exported
// tracewell_test_tone_onset_ns names, silence before). libasound reads the configuration once per
// process, so a process installs one fixture and keeps it.
class AlsaFixture
{
public:
    bool install()
    {
        if (!home.isValid())
            return false;
        QFile templateFile(QStringLiteral(TRACEWELL_ASOUNDRC_TEMPLATE));
        if (!templateFile.open(QIODevice::ReadOnly))
            return false;
        QByteArray config = templateFile.readAll();
        config.replace("@PLUGIN@", QByteArrayLiteral(TRACEWELL_ALSA_PLUGIN));
        config.replace("@PLAYED@", QFile::encodeName(playedPath()));
        config.replace("@SAMPLES@", QFile::encodeName(samplesPath()));
        QFile asoundrc(home.filePath(QStringLiteral(".asoundrc")));
        if (!asoundrc.open(QIODevice::WriteOnly) || asoundrc.write(config) != config.size())
            return false;
        asoundrc.close();
        if (!setSamples(QByteArray()))
            return false;
        return qputenv("HOME", QFile::encodeName(home.path()));
    }

    bool setSamples(const QByteArray &bytes) const
    {
        QFile file(samplesPath());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QByteArray played() const
    {
        QFile file(playedPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool removePlayed() const
    {
        return !QFile::exists(playedPath()) || QFile::remove(playedPath());
    }

    // A folder holding only the stand-in arecord, to put first on PATH.
    QString fakeArecordDir()
    {
        QString dir = home.filePath(QStringLiteral("bin"));
        const QString target = dir + QStringLiteral("/arecord");
        if (!QFile::exists(target)) {
            QDir().mkpath(dir);
            QFile::copy(QStringLiteral(TRACEWELL_FAKE_ARECORD), target);
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeUser);
        }
        return dir;
    }

    QString playedPath() const { return home.filePath(QStringLiteral("played.raw")); }
    QString samplesPath() const { return home.filePath(QStringLiteral("samples.raw")); }

    QTemporaryDir home;
};

// Interleaved 16-bit samples none of whose bytes is zero, so that they stand out from silence.
inline QByteArray knownSamples(int frames, int channels = 2)
{
    QByteArray bytes(frames * channels * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(1 + (i * 37 + i / 255) % 255);
    return bytes;
}
