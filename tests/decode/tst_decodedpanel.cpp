// The panel of the last crash: which decodings make one crash, and how its frames are laid out.
#include "decodedpanel.h"

#include <QLabel>
#include <QTest>
#include <QTreeWidget>

namespace {

DecodedAddress::Frame frame(const char *function, const char *file, int line, bool inlined)
{
    DecodedAddress::Frame f;
    f.function = QString::fromLatin1(function);
    f.file = QString::fromLatin1(file);
    f.line = line;
    f.inlined = inlined;
    return f;
}

// Leaves start and length unset: the panel is given the line and the decodings separately, and no
// row here depends on where an address stood.
DecodedAddress address(quint64 value,
                       const char *symbol,
                       quint64 offset,
                       const QList<DecodedAddress::Frame> &frames)
{
    DecodedAddress decoded;
    decoded.address = value;
    decoded.symbol = QString::fromLatin1(symbol);
    decoded.offset = offset;
    decoded.frames = frames;
    return decoded;
}

QStringList rowTexts(QTreeWidgetItem *item)
{
    return {item->text(0), item->text(1), item->text(2)};
}

// Leaves out the child rows, which hold the inlined calls and are compared on their own.
QList<QStringList> topRows(QTreeWidget *tree)
{
    QList<QStringList> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << rowTexts(tree->topLevelItem(i));
    return rows;
}

} // namespace

class DecodedPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void frames()
    {
        DecodedPanel panel;
        // The tree is found by its object name, so renaming it in the panel fails here first.
        auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("decodedFrames"));
        QVERIFY(tree);
        // Frames run from the innermost call outwards: crashNow was inlined into helper, and
        // helper into crashFault. The last frame is the real function and gives the top row; the
        // other two become its children in reverse order.
        const DecodedAddress pc = address(0x1040,
                                          "crashFault",
                                          0,
                                          {frame("crashNow", "/src/fw/firmware.c", 127, true),
                                           frame("helper", "/src/fw/helpers.h", 12, true),
                                           frame("crashFault", "/src/fw/firmware.c", 132, false)});
        // The offset of 8 shows as "+0x8" after the symbol, while the offset of 0 above adds
        // nothing.
        const DecodedAddress lr = address(
                0x1051, "crashMiddle", 8, {frame("crashMiddle", "/src/fw/firmware.c", 138, false)});
        panel.addLine(1000, QStringLiteral("HardFault: PC=0x00001040 LR=0x00001051"), {pc, lr});

        // Addresses are padded to eight digits, and the place shows the file name without its
        // directory.
        QCOMPARE(topRows(tree),
                 (QList<QStringList>{{"0x00001040", "crashFault", "firmware.c:132"},
                                     {"0x00001051", "crashMiddle+0x8", "firmware.c:138"}}));
        // The inlined calls beneath the function, from the outermost in, shown open.
        QTreeWidgetItem *first = tree->topLevelItem(0);
        QCOMPARE(first->childCount(), 2);
        QCOMPARE(rowTexts(first->child(0)),
                 (QStringList{QString(), "inlined: helper", "helpers.h:12"}));
        QCOMPARE(rowTexts(first->child(1)),
                 (QStringList{QString(), "inlined: crashNow", "firmware.c:127"}));
        // The whole path is kept in the tool tip, as files of the same name in different
        // directories look alike in the row.
        QCOMPARE(first->child(1)->toolTip(2), QStringLiteral("/src/fw/firmware.c"));
        QVERIFY(first->isExpanded());
        QCOMPARE(tree->topLevelItem(1)->childCount(), 0);
    }

    // The first argument of addLine() is the time in milliseconds, and the gaps between these
    // times decide what belongs together.
    void lastCrash()
    {
        DecodedPanel panel;
        const DecodedAddress a
                = address(0x1040, "crashFault", 0, {frame("crashFault", "f.c", 1, false)});
        const DecodedAddress b = address(0x2000, "other", 4, {frame("other", "g.c", 9, false)});
        panel.addLine(1000, QStringLiteral("HardFault: PC=0x00001040"), {a});
        // Lines without a decoding in between (registers, text) leave the crash as it is.
        panel.addLine(1100, QStringLiteral("R0=0x0000ffff"), {});
        // The backtrace printed within the second belongs to the same crash.
        panel.addLine(1900, QStringLiteral("Backtrace: 0x00001040 0x00002000"), {a, b});
        // One from the first line and two from the second: 0x1040 is counted again, not merged
        // with its earlier row.
        QCOMPARE(panel.addressCount(), 3);
        panel.addLine(6000, QStringLiteral("no addresses"), {});
        QCOMPARE(panel.addressCount(), 3);
        // A decoding much later is the next crash: it replaces the last one.
        panel.addLine(6001, QStringLiteral("PC=0x00002000"), {b});
        // 6001 is 4101 ms after the last decoding at 1900. The line at 6000 had no decoding and so
        // neither cleared the crash nor kept it going.
        QCOMPARE(panel.addressCount(), 1);
        panel.clear();
        QCOMPARE(panel.addressCount(), 0);
    }

    void status()
    {
        DecodedPanel panel;
        // isVisible() is true only when the parents are shown too, so without this the check after
        // setStatus() would fail. isHidden() looks at the label alone.
        panel.show();
        auto *label = panel.findChild<QLabel *>(QStringLiteral("decodedStatus"));
        QVERIFY(label && label->isHidden());
        panel.setStatus(QStringLiteral("firmware.elf: no such file"));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("firmware.elf: no such file"));
        // An empty text hides the label again, so that no blank line stays in the panel.
        panel.setStatus(QString());
        QVERIFY(label->isHidden());
    }
};

// Widgets need a QApplication, which the guiless main does not create.
QTEST_MAIN(DecodedPanelTest)
#include "tst_decodedpanel.moc"
