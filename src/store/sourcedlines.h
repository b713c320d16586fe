#pragma once

#include "linesource.h"
#include "linestore.h"
#include "pagedarray.h"
#include "sourcelabel.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <vector>

// A line store as the raw view shows it when it names the sources of its lines: each line's text
// led by its source's column (the name padded to the longest one, then a gap; blank for a line
// of the program's own), and only the lines of the sources shown. Lines of the program's own are
// always shown. With every source shown the lines are the store's, one for one; otherwise the
// store's numbers of the lines shown are kept, taken in as the store grows (follow()). scan()
// may run on one other thread as LineStore's does, while neither the labels nor the sources
// shown change.
class SourcedLines : public LineSource
{
public:
    explicit SourcedLines(const LineStore &lines);

    // The names of the sources (an unnamed source gets a blank column).
    void setLabels(const SourceLabels &labels);
    // Which sources are shown, one bit for each (bit 0: source 0); the lines are numbered anew.
    void setShown(unsigned sources);
    unsigned shownSources() const { return shown; }
    bool isShown(int source) const { return shown & (1u << source); }
    // Whether some source is hidden: only then does the store's numbering differ from this one.
    bool filters() const { return (shown & allSources) != allSources; }
    // Takes in the lines the store gained, all anew after a clear of the store (nothing to do
    // while every source is shown).
    void follow();
    // The store was cleared.
    void reset();

    // The store's number of a line.
    qint64 storeLine(qint64 line) const { return filters() ? rows[line] : line; }
    // Rows of decodings among the lines while some source is hidden.
    qint64 decodedCount() const { return decodedShown; }
    // Units of the column: the longest name (at most maxName) and the gap.
    qsizetype columnWidth() const { return width + gap; }
    // A line of the program's own, which belongs to no source.
    static bool isProgramLine(LineKind kind)
    {
        return kind == LineKind::ProgramNotice || kind == LineKind::Marker;
    }

    qint64 lineCount() const override;
    StoredLine line(qint64 index) const override;
    const std::vector<LongLine> &longLines() const override;
    void scan(qint64 from,
              qint64 to,
              bool backward,
              const std::function<bool(qint64 index, int timeOfDay, QByteArrayView text)> &visit)
            const override;

    // A longer name is cut, its last character an ellipsis.
    static constexpr qsizetype maxName = 10;
    static constexpr qsizetype gap = 2;
    static constexpr unsigned allSources = (1u << LineStore::maxSources) - 1;

private:
    bool shownLine(LineKind kind, int source) const
    {
        return isProgramLine(kind) || isShown(source);
    }
    const QString &columnOf(LineKind kind, int source) const;
    void take(qint64 storeIndex);

    const LineStore &store;
    unsigned shown = allSources;
    qsizetype width = 0;
    // The column of each source, and the blank one, as text and as UTF-8.
    std::array<QString, LineStore::maxSources> columns;
    std::array<QByteArray, LineStore::maxSources> columnBytes;
    QString blank;
    QByteArray blankBytes;
    // While some source is hidden: the store's numbers of the lines shown (count of them), the
    // store's lines looked at, the long ones among those shown, and how far the store's list
    // of long lines was looked at.
    PagedArray<qint64, 12> rows;
    std::atomic<qint64> count{0};
    qint64 examined = 0;
    qint64 decodedShown = 0;
    std::vector<LongLine> longShown;
    std::size_t longExamined = 0;
    // The store's clears() the numbers were taken at.
    quint64 generation = 0;
};
