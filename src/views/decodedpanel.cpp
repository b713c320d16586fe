/*
 * Lists decoded crash addresses in a three-column tree, one top-level row for an address and child
 * rows for the calls inlined there. addLine() decides by time whether a decoding continues the
 * list or replaces it, and addAddress() builds the rows. The status label above the tree is
 * independent of the list.
 */
#include "decodedpanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Decodings further apart than this belong to different crashes.
constexpr qint64 crashGapMs = 1000;

QString functionText(const DecodedAddress &decoded)
{
    const QString name = decoded.symbol.isEmpty()
                                 ? (decoded.frames.isEmpty() ? QStringLiteral("??")
                                                             : decoded.frames.last().function)
                                 : decoded.symbol;
    return decoded.offset ? QStringLiteral("%1+0x%2").arg(name).arg(decoded.offset, 0, 16) : name;
}

} // namespace

DecodedPanel::DecodedPanel(QWidget *parent)
    : QWidget(parent)
    , status(new QLabel(this))
    , tree(new QTreeWidget(this))
{
    status->setObjectName(QStringLiteral("decodedStatus"));
    status->setWordWrap(true);
    status->hide();
    tree->setObjectName(QStringLiteral("decodedFrames"));
    tree->setColumnCount(3);
    tree->setHeaderLabels({tr("Address"), tr("Function"), tr("Source")});
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    tree->setStyleSheet(QStringLiteral("QTreeWidget { font-family: Monospace; }"));
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(status);
    layout->addWidget(tree);
}

void DecodedPanel::addLine(qint64 timeMs, const QString &line, const QList<DecodedAddress> &decoded)
{
    Q_UNUSED(line);
    if (decoded.isEmpty())
        return;
    // The gap is measured from the previous decoding, not from the first of the crash. Decodings
    // at 5000, 5800 and 6700 ms stay together; one at 7701 ms, 1001 ms later, clears the list,
    // while a gap of exactly 1000 would not.
    if (lastDecodedMs < 0 || timeMs - lastDecodedMs > crashGapMs)
        tree->clear();
    lastDecodedMs = timeMs;
    for (const DecodedAddress &address : decoded)
        addAddress(address);
}

void DecodedPanel::addAddress(const DecodedAddress &decoded)
{
    auto *item = new QTreeWidgetItem(tree);
    // Padded to eight hex digits: 0x1234 is shown as 0x00001234.
    item->setText(0, QStringLiteral("0x%1").arg(decoded.address, 8, 16, QChar(u'0')));
    item->setText(1, functionText(decoded));
    if (!decoded.frames.isEmpty()) {
        // The function's own line: where the outermost inlined call stands, or the address's.
        const DecodedAddress::Frame &outer = decoded.frames.last();
        item->setText(2, DecodedAddress::place(outer));
        item->setToolTip(2, outer.file);
    }
    // The inlined calls from the outermost in, each indented beneath the function.
    for (qsizetype i = decoded.frames.size() - 2; i >= 0; --i) {
        // With three frames, frame 2 fills the parent row, then 1 and 0 follow as siblings. With
        // one frame or none the signed index starts below zero and the loop is skipped.
        const DecodedAddress::Frame &frame = decoded.frames[i];
        auto *inlined = new QTreeWidgetItem(item);
        inlined->setText(1, tr("inlined: %1").arg(frame.function));
        inlined->setText(2, DecodedAddress::place(frame));
        inlined->setToolTip(2, frame.file);
    }
    item->setExpanded(true);
}

void DecodedPanel::setStatus(const QString &text)
{
    status->setText(text);
    status->setVisible(!text.isEmpty());
}

void DecodedPanel::clear()
{
    tree->clear();
    // Back to the state before the first decoding, so the next one starts a new list whatever its
    // time.
    lastDecodedMs = -1;
}

int DecodedPanel::addressCount() const
{
    // Inlined calls are child items and are not counted.
    return tree->topLevelItemCount();
}
