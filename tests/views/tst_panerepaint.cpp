#include "rawview.h"
#include "steadyscrollbar.h"
#include "testwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

namespace {

// What the window's backing store holds for the widget: what is on screen, not a fresh render.
QImage onScreen(QWidget *widget)
{
    QWidget *window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->windowHandle()
            ->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
}

QImage rendered(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void letPaint()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// Counts the events of one type a widget receives.
class EventCounter : public QObject
{
public:
    EventCounter(QObject *watched, QEvent::Type counted)
        : type(counted)
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type)
            ++count;
        return false;
    }

private:
    QEvent::Type type;
};

bool shownOnScreen(RawView &view)
{
    view.resize(700, 400);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

// Maximum and value of a bar, set in that order.
using BarSteps = QList<QPair<int, int>>;

} // namespace

// The raw view's pane repaints only what changed: the screen must still show exactly what a full
// repaint would, for the pane's text and for its scroll bars.
class PaneRepaintTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // A steady bar after a series of changes, against a plain QScrollBar in the same state.
    void barShowsWhatAPlainBarShows_data()
    {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<BarSteps>("steps");
        const BarSteps growing{{10, 10}, {11, 11}, {12, 12}, {40, 40}};
        QTest::newRow("growing, following the end") << Qt::Vertical << growing;
        QTest::newRow("long, one more line")
                << Qt::Vertical << BarSteps{{50000, 50000}, {50001, 50001}};
        QTest::newRow("leaving the end") << Qt::Vertical << BarSteps{{300, 300}, {300, 120}};
        QTest::newRow("back to the start") << Qt::Vertical << BarSteps{{300, 300}, {300, 0}};
        QTest::newRow("range gone") << Qt::Vertical << BarSteps{{300, 150}, {0, 0}};
        QTest::newRow("horizontal")
                << Qt::Horizontal << BarSteps{{900, 0}, {900, 450}, {1200, 450}};
    }

    void barShowsWhatAPlainBarShows()
    {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(BarSteps, steps);
        QWidget window;
        auto *bar = new SteadyScrollBar(orientation, &window);
        bar->setGeometry(orientation == Qt::Vertical ? QRect(10, 10, 14, 400)
                                                     : QRect(10, 10, 400, 14));
        bar->setPageStep(30);
        // The reference in the same window, so that both are drawn in the same state.
        QScrollBar plain(orientation, &window);
        plain.setGeometry(bar->geometry().translated(orientation == Qt::Vertical ? 20 : 0,
                                                     orientation == Qt::Vertical ? 0 : 20));
        plain.setPageStep(30);
        window.resize(440, 440);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        letPaint();
        for (const auto &[maximum, value] : steps) {
            // The order in which a growing pane changes its bar: range, then value.
            bar->setRange(0, maximum);
            bar->setValue(value);
            plain.setRange(0, maximum);
            plain.setValue(value);
            letPaint();
            if (onScreen(bar) != onScreen(&plain)) {
                onScreen(bar).save("/tmp/rv/s.png");
                onScreen(&plain).save("/tmp/rv/p.png");
                rendered(bar).save("/tmp/rv/r.png");
                rendered(&plain).save("/tmp/rv/q.png");
            }
            QCOMPARE(onScreen(bar), onScreen(&plain));
        }
    }

    // One more line of a long document leaves the handle on its pixels: the style is not asked
    // to draw the bar again.
    void unchangedHandleIsNotDrawnAgain()
    {
        QWidget window;
        auto *bar = new SteadyScrollBar(Qt::Vertical, &window);
        bar->setGeometry(10, 10, 14, 400);
        bar->setPageStep(30);
        bar->setRange(0, 50000);
        bar->setValue(50000);
        window.resize(100, 440);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        letPaint();
        const int draws = bar->drawCount();
        for (int more = 1; more <= 5; ++more) {
            bar->setRange(0, 50000 + more);
            bar->setValue(50000 + more);
            letPaint();
        }
        QCOMPARE(bar->drawCount(), draws);
        bar->setValue(0);
        letPaint();
        QVERIFY(bar->drawCount() > draws);
    }

    // The pane after lines arrive in passes, against a full repaint of it.
    void paneShowsWhatAFullRepaintShows_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("perPass");
        QTest::addColumn<bool>("clearBetween");
        // Every third line that much wider than the one before, moving the horizontal handle.
        QTest::addColumn<int>("widening");
        QTest::addColumn<bool>("resizeBetween");
        QTest::newRow("first lines, one a pass") << 5 << 1 << false << 0 << false;
        QTest::newRow("past the bottom, one a pass") << 80 << 1 << false << 0 << false;
        QTest::newRow("past the bottom, several a pass") << 80 << 7 << false << 0 << false;
        QTest::newRow("after a clear") << 60 << 3 << true << 0 << false;
        QTest::newRow("more lines a pass than rows repainted") << 200 << 100 << false << 0 << false;
        QTest::newRow("ever wider lines") << 60 << 1 << false << 6 << false;
        QTest::newRow("resized in between") << 60 << 2 << false << 6 << true;
    }

    void paneShowsWhatAFullRepaintShows()
    {
        QFETCH(int, lines);
        QFETCH(int, perPass);
        QFETCH(bool, clearBetween);
        QFETCH(int, widening);
        QFETCH(bool, resizeBetween);
        RawView view;
        QVERIFY(shownOnScreen(view));
        LogPane *pane = view.pane();
        for (int i = 0; i < lines; ++i) {
            if (clearBetween && i == lines / 2)
                view.clear();
            if (resizeBetween && i == lines / 2)
                view.resize(520, 300);
            const QString tail(i % 3 == 0 ? i * widening : 0, u'w');
            view.appendLineAt(QStringLiteral("%1 [TAG] value=%2 %3").arg(i).arg(i * 7).arg(tail),
                              QStringLiteral("10:00:00.%1").arg(i % 1000, 3, 10, QChar(u'0')));
            if (i % perPass == perPass - 1) {
                QTRY_VERIFY_WITH_TIMEOUT(!pane->updatePending(), testWaitMs);
                letPaint();
                QCOMPARE(onScreen(pane->viewport()), rendered(pane->viewport()));
                QCOMPARE(onScreen(pane->verticalScrollBar()), rendered(pane->verticalScrollBar()));
                QCOMPARE(onScreen(pane->horizontalScrollBar()),
                         rendered(pane->horizontalScrollBar()));
                // The bars stay along the pane's edges.
                const QRect inPane = pane->contentsRect();
                const QRect vertical(pane->verticalScrollBar()->mapTo(pane, QPoint()),
                                     pane->verticalScrollBar()->size());
                const QRect horizontal(pane->horizontalScrollBar()->mapTo(pane, QPoint()),
                                       pane->horizontalScrollBar()->size());
                QCOMPARE(vertical.right(), inPane.right());
                QCOMPARE(horizontal.bottom(), inPane.bottom());
                QCOMPARE(vertical.bottom() + 1, horizontal.top());
            }
        }
    }

    // Lines that arrive below a view scrolled up change no row on screen: the pane is not
    // painted, only the bar (whose handle moves); nothing is laid out again.
    void linesBelowAScrolledUpViewPaintOnlyTheBar()
    {
        RawView view;
        QVERIFY(shownOnScreen(view));
        LogPane *pane = view.pane();
        for (int i = 0; i < 3000; ++i)
            view.appendLine(QStringLiteral("line %1").arg(i));
        QTRY_VERIFY_WITH_TIMEOUT(!pane->updatePending(), testWaitMs);
        pane->verticalScrollBar()->setValue(100);
        QVERIFY(!view.autoScrollEnabled());
        letPaint();
        EventCounter panePaints(pane->viewport(), QEvent::Paint);
        EventCounter layouts(&view, QEvent::LayoutRequest);
        auto *bar = static_cast<SteadyScrollBar *>(pane->verticalScrollBar());
        const int barDraws = bar->drawCount();
        for (int i = 0; i < 10000; ++i)
            view.appendLine(QStringLiteral("more %1").arg(i));
        QTRY_VERIFY_WITH_TIMEOUT(!pane->updatePending(), testWaitMs);
        letPaint();
        QCOMPARE(pane->rowCount(), 13000);
        QCOMPARE(panePaints.count, 0);
        QCOMPARE(layouts.count, 0);
        QVERIFY(bar->drawCount() > barDraws);
        QCOMPARE(onScreen(pane->verticalScrollBar()), rendered(pane->verticalScrollBar()));
        QCOMPARE(pane->firstVisibleRow(), 100);
    }

    // At the bottom a flow of lines repaints the pane at most once a frame, and nothing once
    // the flow stops.
    void flowAtTheBottomPaintsOncePerFrame()
    {
        RawView view;
        QVERIFY(shownOnScreen(view));
        LogPane *pane = view.pane();
        letPaint();
        EventCounter panePaints(pane->viewport(), QEvent::Paint);
        EventCounter layouts(&view, QEvent::LayoutRequest);
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        // Lines in every pass of the event loop for a while: far more passes than frames.
        while (clock.elapsed() < 400) {
            for (int i = 0; i < 20; ++i)
                view.appendLine(QStringLiteral("flow %1").arg(sent++));
            QCoreApplication::processEvents();
        }
        const qint64 elapsed = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(!pane->updatePending(), testWaitMs);
        letPaint();
        QVERIFY2(panePaints.count <= elapsed / 16 + 3,
                 qPrintable(
                         QStringLiteral("%1 paints in %2 ms").arg(panePaints.count).arg(elapsed)));
        QVERIFY(panePaints.count > 0);
        QVERIFY(layouts.count <= 1);
        QCOMPARE(pane->lastPaintedRow(), pane->rowCount() - 1);
        QCOMPARE(pane->rowText(pane->lastPaintedRow()).mid(16),
                 QStringLiteral("flow %1").arg(sent - 1));

        const int paintsBefore = panePaints.count;
        QTest::qWait(100);
        QCOMPARE(panePaints.count, paintsBefore);
        QVERIFY(!pane->updatePending());
    }

    // The line counter, opaque, shows the tab page around it, in the window's palette and in a
    // palette of another colour, while the count changes.
    void counterShowsThePageAroundIt_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::newRow("application palette") << QColor();
        QTest::newRow("red window") << QColor(Qt::red);
    }

    void counterShowsThePageAroundIt()
    {
        QFETCH(QColor, window);
        QTabWidget tabs;
        if (window.isValid()) {
            QPalette palette = tabs.palette();
            palette.setColor(QPalette::Window, window);
            tabs.setPalette(palette);
        }
        auto *view = new RawView;
        tabs.addTab(view, QStringLiteral("Raw output"));
        tabs.resize(700, 400);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QLabel *counter = nullptr;
        for (QLabel *label : view->findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Lines:")))
                counter = label;
        }
        QVERIFY(counter);
        for (int i = 0; i < 12; ++i)
            view->appendLine(QStringLiteral("line %1").arg(i));
        QTRY_VERIFY_WITH_TIMEOUT(!view->pane()->updatePending(), testWaitMs);
        letPaint();
        QCOMPARE(counter->text(), QStringLiteral("Lines: 12"));
        const QImage shown = onScreen(&tabs);
        const QPoint corner = counter->mapTo(&tabs, QPoint(counter->width() - 2, 1));
        const QPoint above = counter->mapTo(&tabs, QPoint(counter->width() - 2, -2));
        QCOMPARE(shown.pixelColor(corner), shown.pixelColor(above));
    }
};

QTEST_MAIN(PaneRepaintTest)
#include "tst_panerepaint.moc"
