#pragma once

#include "receivepipeline.h"

#include <QStringList>

// The events of a ReceivePipeline as short entries, in order: "tag:NAME=value", "shot:name",
// "tclear", "line:text" for a line, "clear" for a clear-screen.
inline QStringList describe(const QList<ReceivePipeline::Event> &events)
{
    QStringList out;
    for (const ReceivePipeline::Event &e : events) {
        if (e.kind == ReceivePipeline::Event::ClearScreen) {
            out << QStringLiteral("clear");
            continue;
        }
        if (!e.tag.isEmpty())
            out << QStringLiteral("tag:%1=%2").arg(e.tag, e.value);
        if (e.request == ReceivePipeline::Request::Screenshot)
            out << QStringLiteral("shot:") + e.value;
        if (e.request == ReceivePipeline::Request::TracewellClear)
            out << QStringLiteral("tclear");
        out << QStringLiteral("line:") + e.line;
    }
    return out;
}

// Only the lines' texts.
inline QStringList linesOf(const QList<ReceivePipeline::Event> &events)
{
    QStringList out;
    for (const ReceivePipeline::Event &e : events)
        if (e.kind == ReceivePipeline::Event::Line)
            out << e.line;
    return out;
}
