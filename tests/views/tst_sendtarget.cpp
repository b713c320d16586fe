/*
 * Checks which link the send bar sends to by driving a shown SendBar through setTargets() and
 * reading back its combo box, target() and tooltips. A label's position in the list is its slot,
 * and an empty name marks a slot that is not offered, so a row of the box and a slot can differ.
 * Each test slot builds its own bar, so nothing carries over between them. Within one, the order
 * of the setTargets() calls matters, because the current choice and the signal counts build on the
 * calls before.
 */
#include "sendbar.h"
#include "sourcelabel.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Empty names are kept as labels, so later names keep their slot numbers: {"", "", "qemu"} puts
// qemu in slot 2.
SourceLabels named(const QStringList &names)
{
    SourceLabels labels;
    for (int i = 0; i < names.size(); ++i)
        labels.append(SourceLabel{names.at(i), defaultSourceColour(i)});
    return labels;
}

QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The slot stored with each row, which is not the row number once an unnamed slot is skipped:
// {"a", "", "c", "d"} gives 0, 2, 3.
QList<int> itemSlots(const QComboBox *combo)
{
    QList<int> slotList;
    for (int i = 0; i < combo->count(); ++i)
        slotList << combo->itemData(i).toInt();
    return slotList;
}

// The tip while no link is named. The escaped backslash and n are shown as two characters; the
// line break after them is real.
const QString singleTip = QStringLiteral("Sendet über UART: PAUSE\\n\n(Rechtsklick zum Ändern)");

} // namespace

// The choice of the link that the send bar sends to, offered while several links are named.
class tst_SendTarget : public QObject
{
    Q_OBJECT

private slots:
    // "current" is the slot handed to setTargets(), "target" the slot expected back; they differ
    // only where the current slot has no name.
    void offeredTargets_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QList<int>>("itemSlots");
        QTest::addColumn<int>("target");

        QTest::newRow("no link") << QStringList{} << 0 << false << QStringList{} << QList<int>{}
                                 << 0;
        QTest::newRow("one link") << QStringList{"ttyUSB0"} << 0 << false << QStringList{"ttyUSB0"}
                                  << QList<int>{0} << 0;
        // The one named link is the target wherever it sits.
        QTest::newRow("one link in a later slot") << QStringList{"", "", "qemu"} << 0 << false
                                                  << QStringList{"qemu"} << QList<int>{2} << 2;
        QTest::newRow("two links, the newer current")
                << QStringList{"board", "qemu"} << 1 << true << QStringList{"board", "qemu"}
                << QList<int>{0, 1} << 1;
        // Row 2 of the box stands for slot 3 here, so a target taken from the row number would
        // fail.
        QTest::newRow("an unnamed slot between")
                << QStringList{"a", "", "c", "d"} << 3 << true << QStringList{"a", "c", "d"}
                << QList<int>{0, 2, 3} << 3;
        // Slot 2 is current but unnamed, so the target falls back to slot 1, the first named one,
        // and not to the next one, slot 3.
        QTest::newRow("current not named: the first named")
                << QStringList{"", "b", "", "d"} << 2 << true << QStringList{"b", "d"}
                << QList<int>{1, 3} << 1;
    }

    void offeredTargets()
    {
        QFETCH(QStringList, names);
        QFETCH(int, current);
        QFETCH(bool, offered);
        QFETCH(QStringList, items);
        QFETCH(QList<int>, itemSlots);
        QFETCH(int, target);

        SendBar bar(nullptr);
        // The bar has to be on screen: isVisible() is false for any child of a hidden window, so
        // the checks for a hidden box would prove nothing.
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        auto *combo = bar.findChild<QComboBox *>(QStringLiteral("targetCombo"));
        QVERIFY(combo);
        QVERIFY(!combo->isVisible());

        bar.setTargets(named(names), current);
        QCOMPARE(combo->isVisible(), offered);
        QCOMPARE(itemTexts(combo), items);
        // The fetched variable hides the helper of the same name, hence the leading "::".
        QCOMPARE(::itemSlots(combo), itemSlots);
        QCOMPARE(bar.target(), target);
        // An empty box has no current data, and an invalid QVariant converts to 0.
        QCOMPARE(combo->currentData().toInt(), items.isEmpty() ? 0 : target);
        if (offered) {
            QVERIFY(!combo->itemIcon(0).isNull());
            // The name is looked up by slot, not by row of the box.
            QCOMPARE(bar.pauseButton->toolTip(),
                     QStringLiteral("Sendet über UART an %1: PAUSE\\n\n(Rechtsklick zum Ändern)")
                             .arg(names.at(target)));
        } else {
            QCOMPARE(bar.pauseButton->toolTip(), singleTip);
        }
    }

    // The user's choice is the target, named by the one-click button; the bar still sends what
    // it did, and back to one link everything is as before.
    void choosingATarget()
    {
        SendBar bar(nullptr);
        bar.setConnected(true);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Attached before the first setTargets(), so the count of 0 below covers that call as
        // well: the target was 0 and stays 0.
        QSignalSpy changed(&bar, &SendBar::targetChanged);
        QSignalSpy sent(&bar, &SendBar::sendRequested);

        bar.setTargets(named({"board", "qemu"}), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(bar.target(), 0);
        QVERIFY(bar.pauseButton->toolTip().contains(QLatin1String("an board:")));

        // A key press changes the choice the way a user does, from slot 0 to slot 1, and the
        // signal carries the new slot.
        QTest::keyClick(bar.targetCombo, Qt::Key_Down);
        QCOMPARE(bar.target(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
        QVERIFY(bar.pauseButton->toolTip().contains(QLatin1String("an qemu:")));
        QTest::mouseClick(bar.pauseButton, Qt::LeftButton);
        QCOMPARE(sent.count(), 1);
        // The bytes end in a real line feed, where the tooltip shows it escaped.
        QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("PAUSE\n"));

        // The same targets again keep the user's choice and announce nothing.
        bar.setTargets(named({"board", "qemu"}), 1);
        QCOMPARE(changed.count(), 1);

        // A third link, current as the newest: the choice follows.
        bar.setTargets(named({"board", "qemu", "sim"}), 2);
        QCOMPARE(bar.target(), 2);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(bar.targetCombo->currentText(), QStringLiteral("sim"));

        // Back to the first link alone.
        bar.setTargets(named({"board"}), 0);
        QCOMPARE(bar.target(), 0);
        // A target moved by setTargets() is announced like one the user picks: 0 to 1 by key, then
        // 1 to 2 and 2 to 0 by new lists make three signals.
        QCOMPARE(changed.count(), 3);
        QVERIFY(!bar.targetCombo->isVisible());
        QCOMPARE(bar.pauseButton->toolTip(), singleTip);
    }

    // The choice appears without moving the buttons or growing the bar; a long name is cut.
    void choiceKeepsTheLayout()
    {
        SendBar bar(nullptr);
        // Starting at exactly the hinted height lets the later height checks notice any growth.
        bar.resize(900, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.setTargets(named({"board"}), 0);
        // Layout changes are normally applied by a posted event; activate() applies them now, so
        // the geometry read next is current.
        bar.layout()->activate();
        const QSize hint = bar.sizeHint();
        const QRect pause = bar.pauseButton->geometry();
        const QRect send = bar.sendButton->geometry();
        const QRect ending = bar.lineEndingCombo->geometry();
        const int height = bar.height();

        const QString longName = QString(200, u'q');
        bar.setTargets(named({"board", longName}), 1);
        bar.layout()->activate();
        QVERIFY(bar.targetCombo->isVisible());
        QCOMPARE(bar.pauseButton->geometry(), pause);
        QCOMPARE(bar.sendButton->geometry(), send);
        QCOMPARE(bar.lineEndingCombo->geometry(), ending);
        QCOMPARE(bar.height(), height);
        QCOMPARE(bar.sizeHint().height(), hint.height());
        // The input field must stay usable, wider than 200 pixels, beside a box at its cap.
        QVERIFY(bar.inputEdit->width() > 200);
        QVERIFY(bar.targetCombo->geometry().left() >= bar.inputEdit->geometry().right());

        // Cut: a name ten times longer makes the choice no wider; the whole name is its tip.
        const int cappedWidth = bar.targetCombo->sizeHint().width();
        QVERIFY(bar.targetCombo->itemText(1).endsWith(u'…'));
        QCOMPARE(bar.targetCombo->itemData(1, Qt::ToolTipRole).toString(), longName);
        bar.setTargets(named({"board", QString(2000, u'q')}), 1);
        QCOMPARE(bar.targetCombo->sizeHint().width(), cappedWidth);
        // The bound is counted in average character widths, so it moves with the font in use; a
        // failure prints the measured width.
        QVERIFY2(cappedWidth < bar.fontMetrics().averageCharWidth() * 30,
                 qPrintable(QString::number(cappedWidth)));

        // Short names take what they need.
        bar.setTargets(named({"a", "b"}), 1);
        // The cap is an upper bound, not a fixed width: one-letter names make the box narrower.
        QVERIFY(bar.targetCombo->sizeHint().width() < cappedWidth);
    }
};

QTEST_MAIN(tst_SendTarget)
#include "tst_sendtarget.moc"
