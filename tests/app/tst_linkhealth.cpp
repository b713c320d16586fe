#include "appsetup.h"
#include "connectdialog.h"
#include "linkprobe.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"
#include "testwait.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

QLabel *health(MainWindow &w)
{
    return w.statusBar()->findChild<QLabel *>(QStringLiteral("healthLabel"));
}

// The lines/s and bytes/s of the label's text; -1 when it shows none.
std::pair<int, double> rates(MainWindow &w)
{
    static const QRegularExpression form(
            QStringLiteral("^(\\d+) lines/s  ([\\d.]+) (B|kB|MB)/s(  ·  |$)"));
    const QRegularExpressionMatch m = form.match(health(w)->text());
    if (!m.hasMatch())
        return {-1, -1};
    const double scale = m.captured(3) == QLatin1String("MB")   ? 1e6
                         : m.captured(3) == QLatin1String("kB") ? 1e3
                                                                : 1;
    return {m.captured(1).toInt(), m.captured(2).toDouble() * scale};
}

} // namespace

// The status bar's figures of the link while connected: lines/s, bytes/s, lines the tag filter
// hides.
class tst_LinkHealth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void ratesAndLinesNotShownWhileConnected()
    {
        QSettings store(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
        store.clear();
        store.setValue(QStringLiteral("tagfilter/suppressed"), QStringList{"WDG"});
        store.sync();

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        MainWindow w;
        w.show();
        QVERIFY(health(w));
        QTest::qWait(1200); // a tick without a link shows nothing
        QVERIFY(!health(w)->isVisible());

        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
            dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
            dialog->findChild<QSpinBox *>("portSpin")->setValue(server.serverPort());
            dialog->accept();
        });
        w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
        QVERIFY(driver.answered());
        QVERIFY(server.waitForNewConnection(testWaitMs));
        QTcpSocket *peer = server.nextPendingConnection();
        QVERIFY(pollUntil([&] { return health(w)->isVisible() && rates(w).first >= 0; }));

        QByteArray burst;
        for (int i = 0; i < 200; ++i)
            burst += "[WDG] kick " + QByteArray::number(i) + "\nline " + QByteArray::number(i)
                     + '\n';
        peer->write(burst);
        // The seconds in which the burst arrived show it (in one tick or spread over two; the
        // bytes may be counted a tick before their lines), then a second without traffic reads
        // zero. Every tick is seen, as the label is read every millisecond.
        auto *raw = w.findChild<RawView *>();
        bool sawLines = false;
        bool sawBytes = false;
        int most = 0;
        QVERIFY(pollUntil([&] {
            const auto [lines, bytes] = rates(w);
            sawLines = sawLines || lines > 0;
            sawBytes = sawBytes || bytes > 0;
            most = qMax(most, lines);
            return sawLines && sawBytes && lines == 0 && bytes == 0 && raw->lineCount() == 200
                   && raw->waitingCount() == 0;
        }));
        // 400 lines over the measured time of a tick. A late tick makes the next one short, so
        // the figure may exceed 400, but counting a line twice would reach 800.
        QVERIFY2(most < 800, qPrintable(QString::number(most)));
        QVERIFY(pollUntil([&] {
            return health(w)->text().contains(QLatin1String("200 lines hidden by the tag filter"));
        }));
        // The label grew with its longer text: nothing of it is cut off.
        QVERIFY2(health(w)->width() >= health(w)->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2")
                                    .arg(health(w)->width())
                                    .arg(health(w)->sizeHint().width())));

        w.findChild<QAction *>(QStringLiteral("disconnectAction"))->trigger();
        QVERIFY(pollUntil([&] { return !health(w)->isVisible(); }));
    }
};

QTEST_MAIN(tst_LinkHealth)
#include "tst_linkhealth.moc"
