#pragma once

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ctime>

// The calls the preloaded line shim (lineshim.c) recorded, read back from its log. The log's
// file is named in the environment once, before any link opens, and emptied between steps.
class LineShimLog
{
public:
    struct Call
    {
        qint64 ns = 0; // CLOCK_MONOTONIC
        QString path;
        QString call;
        QString argument;
        QString result;

        // "TIOCMBIS RTS", "TIOCSBRK", "flock LOCK_EX|LOCK_NB".
        QString text() const
        {
            return argument == QLatin1String("-") ? call : call + u' ' + argument;
        }
    };

    LineShimLog()
    {
        file = dir.filePath(QStringLiteral("calls"));
        qputenv("TRACEWELL_LINESHIM_LOG", QFile::encodeName(file));
    }
    ~LineShimLog() { qunsetenv("TRACEWELL_LINESHIM_LOG"); }

    void clear() { QFile::remove(file); }

    // The calls on the device behind path (a link to it too), in the order they were made.
    QList<Call> calls(const QString &path) const
    {
        const QString device = QFileInfo(path).canonicalFilePath();
        QList<Call> out;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 5 || QString::fromLocal8Bit(fields.at(1)) != device)
                continue;
            Call c;
            c.ns = fields.at(0).toLongLong();
            c.path = QString::fromLocal8Bit(fields.at(1));
            c.call = QString::fromLatin1(fields.at(2));
            c.argument = QString::fromLatin1(fields.at(3));
            c.result = QString::fromLatin1(fields.at(4));
            out << c;
        }
        return out;
    }
    QStringList texts(const QString &path) const
    {
        QStringList out;
        for (const Call &c : calls(path))
            out << c.text();
        return out;
    }

    // Whether the shim answers this process's calls (the test runs with it preloaded).
    static bool preloaded()
    {
        return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("lineshim"));
    }

    // The clock the shim stamps its calls with.
    static qint64 now()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

private:
    QTemporaryDir dir;
    QString file;
};
