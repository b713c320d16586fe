#include "plotview.h"
#include "seriesstore.h"
#include "sourcelabel.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

namespace {

constexpr double start = 1.7e9; // seconds since the epoch
// The sources by name: a literal 0 would also read as a null string.
constexpr int app = 0;
constexpr int dev = 1;

SourceLabels labels(const QStringList &names)
{
    SourceLabels result;
    for (int i = 0; i < names.size(); ++i)
        result.append({names.at(i), defaultSourceColour(i)});
    return result;
}

// A shown view with ten values of WDG from each of two sources, uptime 0..9 from the first and
// 100..109 from the second, at the same times.
struct Fixture
{
    PlotView view;

    explicit Fixture(const QStringList &names)
    {
        view.resize(1000, 600);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the plot view was not shown");
        view.setSources(labels(names));
        for (int i = 0; i < 10; ++i) {
            view.addTagValue(app, "WDG", QString("uptime=%1").arg(i), start + i);
            view.addTagValue(dev, "WDG", QString("uptime=%1 free=5").arg(100 + i), start + i);
        }
        view.refresh();
    }

    QTreeWidget *tree() const { return view.findChild<QTreeWidget *>("seriesTree"); }

    // "heading / field" of every listed series, top to bottom.
    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem *tag = tree()->topLevelItem(i);
            for (int j = 0; j < tag->childCount(); ++j)
                names.append(tag->text(0) + " / " + tag->child(j)->text(0));
        }
        return names;
    }

    QList<double> values(int graph) const
    {
        QList<double> out;
        const QCPGraph *g = view.plot()->graph(graph);
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
            out.append(it->value);
        return out;
    }
};

} // namespace

// The plot with the values of several sources: the same tag and key of two sources are two
// series, named with their source while more than one source is named.
class tst_PlotSources : public QObject
{
    Q_OBJECT

private slots:
    void seriesAreKeptPerSource();
    void namedSourcesNameTheirSeries();
    void labelsRenameTheSeries_data();
    void labelsRenameTheSeries();
    void filterFindsASourcesSeries();
};

void tst_PlotSources::seriesAreKeptPerSource()
{
    SeriesStore store;
    store.addTagValue(0, "WDG", "uptime=1", start);
    store.addTagValue(1, "WDG", "uptime=7", start);
    store.addTagValue("WDG", "uptime=2", start + 1);
    QCOMPARE(store.count(), 2);
    const int first = store.indexOf("WDG", "uptime");
    const int second = store.indexOf(1, "WDG", "uptime");
    QVERIFY(first >= 0 && second >= 0 && first != second);
    QCOMPARE(store.indexOf(0, "WDG", "uptime"), first);
    QCOMPARE(store.indexOf(2, "WDG", "uptime"), -1);
    QCOMPARE(store.series(first).size(), 2);
    QCOMPARE(store.series(second).value(0), 7.0);
    QCOMPARE(store.source(second), 1);

    // Plotting one source's series draws its values alone.
    Fixture f({"app", "dev"});
    f.view.plotSeries(dev, "WDG", "uptime");
    f.view.refresh();
    QCOMPARE(f.view.plot()->graphCount(), 1);
    QCOMPARE(f.values(0).first(), 100.0);
    QCOMPARE(f.values(0).last(), 109.0);
    QVERIFY(f.view.plot()->yAxis->range().contains(105));
    QVERIFY(!f.view.plot()->yAxis->range().contains(5));
    // The same series is plotted once, however it is asked for.
    f.tree()->topLevelItem(1)->child(0)->setCheckState(0, Qt::Checked);
    QCOMPARE(f.view.plot()->graphCount(), 1);
}

void tst_PlotSources::namedSourcesNameTheirSeries()
{
    Fixture f({"app", "dev"});
    QCOMPARE(f.listed(),
             (QStringList{"[WDG] · app / uptime", "[WDG] · dev / uptime", "[WDG] · dev / free"}));
    f.view.plotSeries(app, "WDG", "uptime");
    f.view.plotSeries(dev, "WDG", "uptime", true);
    QCOMPARE(f.view.plottedSeries(), (QStringList{"[WDG] uptime · app", "[WDG] uptime · dev"}));
    QCOMPARE(f.view.plot()->graph(0)->name(), QString("[WDG] uptime · app"));
    QCOMPARE(f.view.plot()->graph(1)->name(), QString("[WDG] uptime · dev (right axis)"));
    QCOMPARE(f.view.plot()->yAxis->label(), QString("[WDG] uptime · app"));
    QCOMPARE(f.view.plot()->yAxis2->label(), QString("[WDG] uptime · dev"));

    // The readout names each value's source.
    const QPointF at(f.view.plot()->xAxis->coordToPixel(start + 4),
                     f.view.plot()->axisRect()->center().y());
    QMouseEvent move(QEvent::MouseMove,
                     at,
                     f.view.plot()->mapToGlobal(at),
                     Qt::NoButton,
                     Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(f.view.plot(), &move);
    const QString readout = f.view.findChild<QLabel *>("cursorLabel")->toolTip();
    QVERIFY2(readout.contains("[WDG] uptime · app = 4"), qPrintable(readout));
    QVERIFY2(readout.contains("[WDG] uptime · dev = 104"), qPrintable(readout));
}

void tst_PlotSources::labelsRenameTheSeries_data()
{
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("plotted");

    QTest::newRow("renamed") << QStringList{"boot", "dev"}
                             << QStringList{"[WDG] · boot / uptime",
                                            "[WDG] · dev / uptime",
                                            "[WDG] · dev / free"}
                             << "[WDG] uptime · boot";
    QTest::newRow("down to one name")
            << QStringList{"app"} << QStringList{"[WDG] / uptime", "[WDG] / uptime", "[WDG] / free"}
            << "[WDG] uptime";
}

// New labels rename what is listed and plotted at once; the series and their points stay.
void tst_PlotSources::labelsRenameTheSeries()
{
    QFETCH(QStringList, after);
    QFETCH(QStringList, listed);
    QFETCH(QString, plotted);

    Fixture f({"app", "dev"});
    f.view.plotSeries(app, "WDG", "uptime");
    f.view.setSources(labels(after));
    QCOMPARE(f.listed(), listed);
    QCOMPARE(f.view.plottedSeries(), QStringList{plotted});
    QCOMPARE(f.view.plot()->graph(0)->name(), plotted);
    QCOMPARE(f.view.plot()->yAxis->label(), plotted);
    QCOMPARE(f.values(0).size(), 10);
    QCOMPARE(f.values(0).last(), 9.0);
}

void tst_PlotSources::filterFindsASourcesSeries()
{
    Fixture f({"app", "dev"});
    f.view.findChild<QLineEdit *>("filterEdit")->setText("dev");
    QCOMPARE(f.listed(), (QStringList{"[WDG] · dev / uptime", "[WDG] · dev / free"}));
    // A rename narrows the list anew.
    f.view.setSources(labels({"dev", "hw"}));
    QCOMPARE(f.listed(), QStringList{"[WDG] · dev / uptime"});
}

QTEST_MAIN(tst_PlotSources)
#include "tst_plotsources.moc"
