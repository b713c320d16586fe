/*
 * Queues the values of one tag and applies them in bounded passes run by a zero-interval timer. A
 * pass writes its values to the history text, merges them into the last pieces of each key and
 * rewrites the table rows of those keys; a value without pairs goes to the raw label instead.
 * rowIndex ties each key to its block of table rows, so it must change together with the table.
 * Copying, exporting and clearing drain the queue first, since they work on what the widgets hold.
 */
#include "tagpanel.h"
#include "buttonfont.h"
#include "tagpairs.h"
#include "wrappedlabel.h"

#include "csv.h"
#include "timestamp.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor valueBackground(0x2d, 0x5a, 0x2d);

} // namespace

TagPanel::TagPanel(const QString &name, QWidget *parent, int fromSource)
    : QGroupBox(parent)
    , tag(name)
    , sourceIndex(fromSource)
{
    updateTitle();
    setToolTip(tr("Click the title to fold or unfold the panel"));
    // As tall as its content asks, never stretched to fill the monitor.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Narrow margins: the group box leaves room for its title by itself.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    // Everything below the title, hidden as one when the panel is folded.
    body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(4);
    layout->addWidget(body);

    tabs = new QTabWidget(body);
    bodyLayout->addWidget(tabs, 0);

    auto *currentPage = new QWidget;
    auto *currentLayout = new QVBoxLayout(currentPage);
    currentLayout->setContentsMargins(0, 2, 0, 0);
    currentLayout->setSpacing(4);
    currentTable = new QTableWidget(0, 2, currentPage);
    currentTable->setObjectName(QStringLiteral("currentTable"));
    currentTable->setHorizontalHeaderLabels({tr("Key"), tr("Value")});
    currentTable->horizontalHeader()->setStretchLastSection(true);
    currentTable->verticalHeader()->hide();
    currentTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    currentTable->setAlternatingRowColors(true);
    // fitTableHeight() multiplies this row height by the number of rows to size the table.
    currentTable->verticalHeader()->setDefaultSectionSize(22);
    // The last column stretches to the width; a sideways scroll bar would take a row's room.
    currentTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    currentTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(currentTable, &QWidget::customContextMenuRequested, this, &TagPanel::offerPlot);
    currentLayout->addWidget(currentTable);
    keysLeftOutLabel = new QLabel(tr("Only the first %1 keys of this tag are shown.").arg(maxKeys),
                                  currentPage);
    keysLeftOutLabel->setObjectName(QStringLiteral("keysLeftOutLabel"));
    keysLeftOutLabel->hide();
    currentLayout->addWidget(keysLeftOutLabel);
    rawLabel = new WrappedLabel(currentPage);
    rawLabel->setObjectName(QStringLiteral("rawLabel"));
    rawLabel->setStyleSheet(QStringLiteral("font-family: monospace;"));
    rawLabel->hide();
    currentLayout->addWidget(rawLabel);
    currentLayout->addStretch();
    tabs->addTab(currentPage, tr("Aktuell"));

    auto *historyPage = new QWidget;
    auto *historyLayout = new QVBoxLayout(historyPage);
    historyLayout->setContentsMargins(0, 2, 0, 0);
    historyLayout->setSpacing(4);
    history = new QPlainTextEdit(historyPage);
    history->setObjectName(QStringLiteral("history"));
    history->setReadOnly(true);
    history->setMaximumHeight(220);
    // Whole lines, each from its start: a line too long for the panel wraps rather than
    // scrolling the view sideways to its end.
    history->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    history->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // An undo stack would hold on to the lines that applyPending() trims, and memory would grow in
    // spite of historyLimit.
    history->document()->setUndoRedoEnabled(false);
    QFont mono(QStringLiteral("Monospace"), 9);
    mono.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    history->setFont(mono);
    // The history takes the height the current values give the panel, and at least a few lines.
    history->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    history->setMinimumHeight(QFontMetrics(mono).lineSpacing() * 3 + 2 * history->frameWidth() + 8);
    historyLayout->addWidget(history);
    auto *historyRow = new QHBoxLayout;
    historyRow->addStretch();
    auto *clearButton = new QPushButton(tr("Verlauf leeren"), historyPage);
    clearButton->setToolTip(tr("Nur den Verlauf dieses Tags leeren (Panel bleibt bestehen)"));
    connect(clearButton, &QPushButton::clicked, this, &TagPanel::clearHistory);
    historyRow->addWidget(clearButton);
    auto *exportButton = new QPushButton(tr("Export CSV…"), historyPage);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setToolTip(tr("Save this tag's history as CSV (time, key, value)"));
    connect(exportButton, &QPushButton::clicked, this, &TagPanel::exportRequested);
    historyRow->addWidget(exportButton);
    historyLayout->addLayout(historyRow);
    tabs->addTab(historyPage, tr("Verlauf"));

    // The copy button sits beside the tabs, where it takes no line of its own.
    auto *copyButton = new QPushButton(tr("📋 Copy"), tabs);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    copyButton->setFont(buttonTextFont(copyButton->font()));
    copyButton->setMaximumWidth(90);
    copyButton->setToolTip(tr("Copy the active tab's content to clipboard"));
    connect(copyButton, &QPushButton::clicked, this, &TagPanel::copyToClipboard);
    tabs->setCornerWidget(copyButton, Qt::TopRightCorner);

    tabs->setCurrentIndex(0);
    // Gives the still empty table the height of minVisibleRows rows.
    fitTableHeight();

    passTimer = new QTimer(this);
    passTimer->setSingleShot(true);
    // Fires when control is back in the event loop, so values handed in by one stretch of code are
    // applied together.
    passTimer->setInterval(0);
    connect(passTimer, &QTimer::timeout, this, &TagPanel::applyPending);
}

void TagPanel::setCollapsed(bool fold)
{
    // Emits nothing: collapsedChanged comes from the click in mouseReleaseEvent() alone, so code
    // that restores a fold does not hear its own change as a user's.
    if (fold == collapsed)
        return;
    collapsed = fold;
    body->setHidden(collapsed);
    // Folded, the frame closes right under the title.
    layout()->setContentsMargins(4, collapsed ? 0 : 4, 4, collapsed ? 0 : 4);
    updateTitle();
}

void TagPanel::setSourceName(const QString &name)
{
    if (name == shownSource)
        return;
    shownSource = name;
    updateTitle();
}

QString TagPanel::heading() const
{
    if (shownSource.isEmpty())
        return QStringLiteral("[%1]").arg(tag);
    return QStringLiteral("[%1] · %2").arg(tag, shownSource);
}

void TagPanel::updateTitle()
{
    // The arrow tells that the title folds the panel, and which way it is.
    setTitle((collapsed ? QStringLiteral("▸ %1") : QStringLiteral("▾ %1")).arg(heading()));
}

void TagPanel::mouseReleaseEvent(QMouseEvent *event)
{
    QGroupBox::mouseReleaseEvent(event);
    // The title line is the strip above the body; folded, the panel is nothing else.
    const int titleBottom = collapsed ? height() : body->geometry().top();
    if (event->button() != Qt::LeftButton || event->position().y() >= titleBottom)
        return;
    setCollapsed(!collapsed);
    emit collapsedChanged(collapsed);
}

// As tall as the header and the rows, from minVisibleRows to maxVisibleRows of them.
void TagPanel::fitTableHeight()
{
    // An empty table still gets 2 rows of height; 20 rows get 8 and scroll.
    const int rows = std::clamp(currentTable->rowCount(), minVisibleRows, maxVisibleRows);
    const int height = currentTable->horizontalHeader()->sizeHint().height()
                       + rows * currentTable->verticalHeader()->defaultSectionSize()
                       + 2 * currentTable->frameWidth();
    // A pass that leaves the row count alone ends here without a new layout of the panel.
    if (currentTable->height() != height || currentTable->minimumHeight() != height)
        currentTable->setFixedHeight(height);
}

void TagPanel::update(const QString &value)
{
    // applyPending() replaces the empty stamp with the time of its pass, so the unstamped values
    // of one pass share one time.
    updateAt(value, QString());
}

void TagPanel::updateAt(const QString &value, const QString &stamp)
{
    // Both lists grow and are cleared together: applyPending() reads value and stamp by the same
    // index.
    pending.append(value);
    pendingStamps.append(stamp);
    if (!passTimer->isActive())
        passTimer->start();
    // Counted on arrival, so historyCount() runs ahead of the history text while values wait. The
    // cap mirrors the trimming there.
    ++historyLines;
    if (historyLines > historyLimit)
        historyLines = historyLimit;
}

// Makes the table show these pieces as the key's block of adjacent rows. A new key goes below the
// last row; a known key keeps its place, even when its number of pieces changes. Rows are inserted
// nowhere else, so each row has both of its items.
void TagPanel::setKeyRows(const QString &key, const QList<QStringView> &pieces)
{
    const int n = int(std::min<qsizetype>(pieces.size(), maxPieces));
    int start = currentTable->rowCount();
    const auto known = rowIndex.constFind(key);
    if (known != rowIndex.constEnd()) {
        start = known->start;
        const int old = known->count;
        if (n == old) {
            // Same number of rows: the cells are rewritten in place, which looks the same as
            // rows replaced and costs no row removal and insertion.
            for (int i = 0; i < n; ++i) {
                QTableWidgetItem *valueItem = currentTable->item(start + i, 1);
                if (valueItem->text() != pieces.at(i))
                    valueItem->setText(pieces.at(i).toString());
            }
            return;
        }
        currentTable->model()->removeRows(start, old);
        // The blocks below move by the difference: if a key at row 2 goes from 2 pieces to 3, a
        // block starting at row 4 now starts at row 5. The key's own span keeps its old count
        // until the insert at the end.
        for (RowSpan &span : rowIndex) {
            if (span.start > start)
                span.start += n - old;
        }
    }
    currentTable->model()->insertRows(start, n);
    for (int i = 0; i < n; ++i) {
        // Only the first row of a block carries the key. copyToClipboard() takes an empty key cell
        // as a further piece of the key above.
        currentTable->setItem(start + i, 0, new QTableWidgetItem(i == 0 ? key : QString()));
        auto *valueItem = new QTableWidgetItem(pieces.at(i).toString());
        valueItem->setBackground(valueBackground);
        currentTable->setItem(start + i, 1, valueItem);
    }
    rowIndex.insert(key, RowSpan{start, n});
}

// The one place that writes a history line: "[stamp]  value", the value cut after
// maxHistoryChars characters.
QString TagPanel::historyLine(const QString &value, const QString &stamp)
{
    if (value.size() <= maxHistoryChars)
        return QStringLiteral("[%1]  %2").arg(stamp, value);
    return QStringLiteral("[%1]  %2…").arg(stamp, QStringView(value).left(maxHistoryChars));
}

void TagPanel::applyPending()
{
    const qsizetype first = pendingHead;
    qsizetype chars = 0;
    // The first value is taken whatever its length, so each pass moves on. After that both bounds
    // hold: of two values with 100000 and 40000 characters the second waits, as 140000 is over the
    // 131072 of maxCharsPerPass.
    while (pendingHead < pending.size() && pendingHead - first < maxValuesPerPass
           && (pendingHead == first || chars + pending.at(pendingHead).size() <= maxCharsPerPass))
        chars += pending.at(pendingHead++).size();
    if (pendingHead == first)
        return;

    // Only the newest historyLimit values of the pass can stay in the history.
    const QString stamp = TimeStamp::now();
    QStringList lines;
    lines.reserve(std::min<qsizetype>(pendingHead - first, historyLimit));
    for (qsizetype i = std::max<qsizetype>(first, pendingHead - historyLimit); i < pendingHead; ++i)
        lines.append(historyLine(pending.at(i),
                                 pendingStamps.at(i).isEmpty() ? stamp : pendingStamps.at(i)));
    history->appendPlainText(lines.join(u'\n'));
    QTextDocument *document = history->document();
    // With 4500 lines shown and 1000 appended there are 5500 blocks, 500 too many. The cursor then
    // selects from the start of the text to the start of block 500 and removes the oldest 500
    // lines.
    const int excess = document->blockCount() - historyLimit;
    if (excess > 0) {
        // Each value is one block, however many rows it wraps to.
        QTextCursor cursor(document);
        cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    QScrollBar *bar = history->verticalScrollBar();
    // Each pass brings the view back to the newest line, wherever it was scrolled to.
    bar->setValue(bar->maximum());
    history->horizontalScrollBar()->setValue(0);

    // Applying each key's last pieces in order of first arrival leaves the table as applying
    // every value in turn would.
    QStringList keyOrder;
    // The pieces point into the queued values, which stay until the pass is done.
    QHash<QString, QList<QStringView>> lastPieces;
    // Points into pending, like the pieces, so neither may be used once the queue is cleared
    // below.
    const QString *lastRaw = nullptr;
    bool lastHadPairs = false;
    for (qsizetype i = first; i < pendingHead; ++i) {
        const QString &value = pending.at(i);
        TagPairReader pairs(value);
        if (!pairs.hasNext()) {
            lastRaw = &value;
            lastHadPairs = false;
            continue;
        }
        while (pairs.hasNext()) {
            TagPair pair = pairs.next();
            const QString key = pair.key.toString();
            // The hash has no order of its own, hence keyOrder. "a=1 b=2" followed by "a=3" leaves
            // the order a, b with "3" for a and "2" for b.
            auto known = lastPieces.find(key);
            if (known == lastPieces.end()) {
                keyOrder.append(key);
                lastPieces.insert(key, pair.pieces);
            } else {
                *known = std::move(pair.pieces);
            }
        }
        lastHadPairs = true;
    }
    // Starts from what the label says now, since keys are not taken out of rowIndex and a key once
    // left out stays out. isHidden() reads the label's own flag, so a folded panel or the other
    // tab in front makes no difference.
    bool keysLeftOut = !keysLeftOutLabel->isHidden();
    for (const QString &key : std::as_const(keyOrder)) {
        // A full table still takes new values for the keys it has.
        if (rowIndex.size() >= maxKeys && !rowIndex.contains(key)) {
            keysLeftOut = true;
            continue;
        }
        setKeyRows(key, lastPieces.value(key));
    }
    keysLeftOutLabel->setHidden(!keysLeftOut);
    fitTableHeight();
    if (lastRaw)
        rawLabel->setText(*lastRaw);
    // The last value of the pass decides between table and raw label. A hidden table keeps its
    // rows, so the earlier keys are back with the next value that has pairs.
    currentTable->setHidden(!lastHadPairs);
    rawLabel->setHidden(lastHadPairs);

    // The queue is emptied before the signal, because a listener may ask for waitingCount() and
    // must find 0.
    if (pendingHead >= pending.size()) {
        pending.clear();
        pendingStamps.clear();
        pendingHead = 0;
        emit caughtUp();
    } else {
        // The rest waits for another pass, so that the event loop can handle input and painting in
        // between.
        passTimer->start();
    }
}

// Runs passes back to back until nothing waits; this ends because each pass takes at least one
// value. The timer may still be running from updateAt() or from a pass that left a rest, and is
// stopped as there is nothing left for it.
void TagPanel::applyAllPending()
{
    while (pendingHead < pending.size())
        applyPending();
    passTimer->stop();
}

void TagPanel::offerPlot(const QPoint &pos)
{
    const int row = currentTable->rowAt(pos.y());
    // Looks for the block that holds the clicked row. Below the last row rowAt() gives -1, which
    // no block contains, so no menu opens. In a block with start 3 and count 2, row 4 is piece 1
    // and the field is "key[1]".
    for (auto span = rowIndex.cbegin(); span != rowIndex.cend(); ++span) {
        if (row < span->start || row >= span->start + span->count)
            continue;
        const QString field = TagPairReader::fieldName(span.key(), row - span->start, span->count);
        auto *menu = new QMenu(this);
        // popup() returns at once, so the menu has to outlive this call and deletes itself when
        // closed. The action holds its own copy of the field name for the same reason.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(tr("Plot"), this, [this, field] { emit plotRequested(tag, field); });
        menu->popup(currentTable->viewport()->mapToGlobal(pos));
        return;
    }
}

void TagPanel::clearHistory()
{
    // Waiting values still have to reach the table. Left in the queue, they would also turn up in
    // the history after it was emptied.
    applyAllPending();
    history->clear();
    historyLines = 0;
}

void TagPanel::copyToClipboard()
{
    QStringList lines{heading()};
    QString text;
    applyAllPending();
    // Index 1 is the history, the second tab added in the constructor; the two places must agree.
    if (tabs->currentIndex() == 1) {
        text = lines.join(u'\n') + u'\n' + history->toPlainText();
    } else if (!currentTable->isHidden()) {
        // A key with the pieces 1 and 2 gives "  key = 1" and, indented further, "      2".
        for (int row = 0; row < currentTable->rowCount(); ++row) {
            const QTableWidgetItem *keyItem = currentTable->item(row, 0);
            const QTableWidgetItem *valueItem = currentTable->item(row, 1);
            const QString key = keyItem ? keyItem->text() : QString();
            const QString value = valueItem ? valueItem->text() : QString();
            if (!key.isEmpty())
                lines.append(tr("  %1 = %2").arg(key, value));
            else
                lines.append(tr("      %1").arg(value));
        }
        text = lines.join(u'\n');
    } else {
        lines.append(tr("  %1").arg(rawLabel->text()));
        text = lines.join(u'\n');
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// Reads the history text back, so the export holds the lines still kept, with long values cut as
// historyLine() cut them. The line "[12:00:00.000]  a=1;2 b=3" becomes two rows, one with a and
// "1;2", one with b and "3".
QString TagPanel::historyCsv()
{
    applyAllPending();
    QString out = Csv::row({tr("time"), tr("key"), tr("value")});
    const QStringList lines = history->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // "[stamp]  value", as update() writes it.
        const qsizetype close = line.indexOf(QLatin1String("]  "));
        if (!line.startsWith(u'[') || close < 0)
            continue;
        const QString stamp = line.mid(1, close - 1);
        const QString value = line.mid(close + 3);
        TagPairReader pairs(value);
        if (!pairs.hasNext())
            out += Csv::row({stamp, QString(), value});
        while (pairs.hasNext()) {
            const TagPair pair = pairs.next();
            out += Csv::row({stamp, pair.key.toString(), pair.raw.toString()});
        }
    }
    return out;
}
