#pragma once

#include <QList>
#include <QString>

// The name and colour that a source of lines (a link, or a replayed session log) is shown with
// beside its lines, on its tag panels and its plot series.
struct SourceLabel
{
    QString name;
    // 0xRRGGBB.
    quint32 colour = 0;
};

// Indexed by source (a link's slot, a replayed file's place); a source without a name has no
// lines in the views.
using SourceLabels = QList<SourceLabel>;

// Whether the views name the sources of their lines: only when more than one has a name. With
// one source the views look as they do without any.
inline bool namesSources(const SourceLabels &labels)
{
    int named = 0;
    for (const SourceLabel &label : labels)
        named += label.name.isEmpty() ? 0 : 1;
    return named > 1;
}

// The colour a source starts with: four that differ from each other and from the raw view's own
// colours of text, tag lines, sent lines and decodings, and read well on its dark background.
inline quint32 defaultSourceColour(int index)
{
    static constexpr quint32 palette[] = {0x98c379, 0xc678dd, 0xe5c07b, 0x61afef};
    return palette[(index % 4 + 4) % 4];
}
