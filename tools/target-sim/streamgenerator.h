#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QVector>

// Produces the demo target's output, line by line and deterministic for a given seed: a
// firmware-like session (realistic) or numbered ~50-byte lines for load tests (flood).
class StreamGenerator
{
public:
    enum class Profile { Realistic, Flood };

    // Every flood line starts with its sequence number (0, 1, 2, ...), zero-padded to this width.
    static constexpr int sequenceWidth = 10;

    StreamGenerator(Profile profile, quint64 seed);

    // Appends the next n complete lines, each with its line ending, to out.
    void appendLines(QByteArray &out, qint64 n);
    qint64 linesProduced() const { return produced; }

    static QByteArray csvHeader() { return "#time_ms,temperature,voltage,current"; }

private:
    QByteArray realisticLine(qint64 index);
    QByteArray bootLine(qint64 index) const;
    QByteArray plainLogLine();
    QByteArray powerLine(qint64 k);
    QByteArray kickstartLine();
    QByteArray lineEnding();
    void buildFloodTemplates(quint64 seed);
    void appendFlood(QByteArray &out, qint64 n);

    Profile profile;
    QRandomGenerator random;
    qint64 produced = 0;
    double temperature = 41.25;
    int screenshotNumber = 0;

    QByteArray floodTemplates;
    QVector<qsizetype> floodStarts;
};
