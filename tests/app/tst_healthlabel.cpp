/*
 * Feeds series of counter readings to a health label and checks its text, visibility and width.
 * Rates come from the difference between one reading and the next, so the first step of a row sets
 * the base and the text after the last step is compared. A reading taken with the link closed
 * moves the base too: 510 lines after 500 count as 10. The tests call showFigures() themselves,
 * and the callback given to the label returns empty figures.
 */
#include "healthlabel.h"

#include <QTest>

using Figures = HealthLabel::Figures;

namespace {

// One reading and the time since the one before it. With the default of one second, the difference
// between two readings is the rate itself.
struct Step
{
    Figures figures;
    // Zero is allowed and counts as one millisecond: 3 lines in no time read as 3000 lines/s.
    qint64 elapsedMs = 1000;
};

// The video fields keep their defaults, so the text has no frame rate in it.
Figures linkFigures(quint64 lines, quint64 bytes, qsizetype hidden = 0)
{
    Figures f;
    f.linkOpen = true;
    f.linesReceived = lines;
    f.bytesReceived = bytes;
    f.hiddenLines = hidden;
    return f;
}

// Both counts run on from one capture to the next. If a capture ends at 4 drops and the next one's
// reading shows 7, the label must say 3 dropped.
Figures videoFigures(bool capturing, quint64 shown, quint64 dropped)
{
    Figures f;
    f.capturing = capturing;
    f.shownFrames = shown;
    f.droppedFrames = dropped;
    return f;
}

} // namespace

// QTest passes column values through QVariant, which needs the type declared. The macro
// specialises a Qt template, so it stands outside the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(QList<Step>)

// The health line's text from the counters it is given, and its width, which only grows while
// it is shown.
class tst_HealthLabel : public QObject
{
    Q_OBJECT

private slots:
    void textFromCounters_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("text");

        // 300 - 100 lines and 17000 - 5000 bytes in one second; a kB is 1000 bytes here.
        QTest::newRow("rates over the second")
                << QList<Step>{{linkFigures(100, 5000)}, {linkFigures(300, 17000)}}
                << "200 lines/s  12.0 kB/s";
        // Half a second doubles the differences: 50 lines become 100 and 400 bytes become 800,
        // which stays below the step to kB.
        QTest::newRow("rates over a short tick")
                << QList<Step>{{linkFigures(0, 0)}, {linkFigures(50, 400), 500}}
                << "100 lines/s  800 B/s";
        QTest::newRow("megabytes")
                << QList<Step>{{linkFigures(0, 0)}, {linkFigures(20000, 2500000)}}
                << "20000 lines/s  2.5 MB/s";
        // A timer that fires at once must not divide by zero.
        QTest::newRow("no time passed") << QList<Step>{{linkFigures(0, 0)}, {linkFigures(3, 30), 0}}
                                        << "3000 lines/s  30.0 kB/s";
        QTest::newRow("one hidden line")
                << QList<Step>{{linkFigures(0, 0)}, {linkFigures(10, 100, 1)}}
                << QString::fromUtf8("10 lines/s  100 B/s  ·  1 line hidden by the tag filter");
        QTest::newRow("hidden lines")
                << QList<Step>{{linkFigures(0, 0)}, {linkFigures(10, 100, 42)}}
                << QString::fromUtf8("10 lines/s  100 B/s  ·  42 lines hidden by the tag filter");
        // Figures is filled by position: link open, lines, bytes, hidden lines. With the link
        // closed, the 5 hidden lines must not bring up the label.
        QTest::newRow("no link: hidden lines are not shown")
                << QList<Step>{{linkFigures(0, 0)}, {Figures{false, 10, 100, 5}}} << QString();
        // The counters went on while the link was closed: the first second after it opens
        // counts from the last showing, not from zero.
        QTest::newRow("link opens again") << QList<Step>{{linkFigures(0, 0)},
                                                         {Figures{false, 500, 9000}},
                                                         {linkFigures(510, 9100)}}
                                          << "10 lines/s  100 B/s";
        QTest::newRow("capturing")
                << QList<Step>{{videoFigures(true, 0, 0)}, {videoFigures(true, 30, 2)}}
                << "30 fps, 2 dropped";
        // The drops of an earlier capture are not this one's.
        QTest::newRow("drops since the capture started")
                << QList<Step>{{videoFigures(true, 0, 0)},
                               {videoFigures(true, 30, 4)},
                               {videoFigures(false, 30, 4)},
                               {videoFigures(true, 55, 7)}}
                << "25 fps, 3 dropped";
        // The last three values are capturing, shown and dropped frames. With both sources active
        // the link part comes first, and a dot separates the two.
        QTest::newRow("link and video")
                << QList<Step>{{Figures{true, 0, 0, 0, true, 0, 0}},
                               {Figures{true, 20, 2000, 0, true, 60, 1}}}
                << QString::fromUtf8("20 lines/s  2.0 kB/s  ·  60 fps, 1 dropped");
        QTest::newRow("neither") << QList<Step>{{Figures{}}, {Figures{}}} << QString();
        // The sum over several links falls when one of them goes: no rate from a wrapped-round
        // difference, and the next second counts from the new sum.
        QTest::newRow("a link of several goes")
                << QList<Step>{{linkFigures(100, 5000)}, {linkFigures(40, 2000)}}
                << "0 lines/s  0 B/s";
        // The base is the fallen sum of the second step: 60 - 40 lines and 2500 - 2000 bytes.
        QTest::newRow("after a link of several went") << QList<Step>{{linkFigures(100, 5000)},
                                                                     {linkFigures(40, 2000)},
                                                                     {linkFigures(60, 2500)}}
                                                      << "20 lines/s  500 B/s";
    }

    void textFromCounters()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, text);
        // A child widget is visible only while its parent is, so the bar has to be shown for the
        // isVisible() check. Hiding the label explicitly makes showFigures() responsible for
        // bringing it up.
        QWidget bar;
        HealthLabel label([] { return Figures{}; }, &bar);
        bar.show();
        label.hide();
        for (const Step &step : steps)
            label.showFigures(step.figures, step.elapsedMs);
        QCOMPARE(label.text(), text);
        QCOMPARE(label.isVisible(), !text.isEmpty());
    }

    void widthGrowsWhileShownAndFitsWhenShownAnew()
    {
        QWidget bar;
        HealthLabel label([] { return Figures{}; }, &bar);
        bar.show();
        label.hide();
        QCOMPARE(label.objectName(), QStringLiteral("healthLabel"));
        QVERIFY(label.text().isEmpty());
        QCOMPARE(label.alignment(), Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY(label.autoFillBackground());

        label.showFigures(linkFigures(0, 0), 1000);
        const int narrow = label.width();
        QCOMPARE(narrow, label.sizeHint().width());
        // The hidden lines add a further part to the text, which forces the label to widen.
        label.showFigures(linkFigures(5, 50, 12345), 1000);
        const int wide = label.width();
        QVERIFY2(wide > narrow, qPrintable(QStringLiteral("%1 <= %2").arg(wide).arg(narrow)));
        QCOMPARE(wide, label.sizeHint().width());
        // A shorter text keeps the width: no relayout of the bar for it.
        label.showFigures(linkFigures(6, 60), 1000);
        QCOMPARE(label.width(), wide);
        // Equal minimum and maximum pin the width, so a layout can neither shrink nor stretch the
        // label.
        QCOMPARE(label.minimumWidth(), label.maximumWidth());

        // Empty figures hide the label, which ends the period in which its width may only grow.
        // The next showing fits the text afresh and comes out narrower than before.
        label.showFigures(Figures{}, 1000);
        QVERIFY(label.isHidden());
        label.showFigures(linkFigures(6, 60), 1000);
        QVERIFY(label.isVisible());
        QCOMPARE(label.width(), label.sizeHint().width());
        QVERIFY2(label.width() < wide,
                 qPrintable(QStringLiteral("%1 >= %2").arg(label.width()).arg(wide)));
    }
};

QTEST_MAIN(tst_HealthLabel)
#include "tst_healthlabel.moc"
