#include "appsetup.h"
#include "connectdialog.h"
#include "floodpeer.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "rawview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "testwait.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>

// A target that prints far faster than the window can draw must still have every line shown,
// in order, in every view.
class FloodTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setUpApplication(*qApp);
        QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell")).clear();
    }

    void everyLineReachesEveryViewInOrder()
    {
        const int lineCount = 60000;
        QStringList expected;
        QList<QStringList> expectedRows;
        QByteArray stream("#seq,volts,amps\r\n");
        for (int i = 0; i < lineCount; ++i) {
            QString line;
            switch (i % 4) {
            case 0:
                line = QStringLiteral("[FLOOD] seq=%1 list=a;b;%2").arg(i).arg(i % 7);
                break;
            case 1:
                line = QStringLiteral("%1,3.30%2,0.1%3").arg(i).arg(i % 10).arg(i % 100);
                expectedRows.append(line.split(u','));
                break;
            case 2:
                line = QStringLiteral("plain line %1 grün µs °C").arg(i);
                break;
            default:
                line = QStringLiteral("\x1b[1;33mwarn\x1b[0m %1").arg(i);
                break;
            }
            expected.append(line.startsWith(QChar(0x1b)) ? QStringLiteral("warn %1").arg(i) : line);
            stream += line.toUtf8() + (i % 2 ? "\n" : "\r\n");
        }
        expected.prepend(QStringLiteral("#seq,volts,amps"));

        FloodPeer peer(stream);
        QVERIFY(peer.port() != 0);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ModalDriver driver([&peer](QWidget *modal) {
            auto *dialog = qobject_cast<ConnectDialog *>(modal);
            dialog->tabs->setCurrentIndex(1);
            dialog->hostEdit->setText(QStringLiteral("127.0.0.1"));
            dialog->portSpin->setValue(peer.port());
            dialog->accept();
        });
        w.findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
        QVERIFY(driver.answered());

        // The peer closes once it has sent everything: the view marks the drop after the last line.
        expected.append(
                QStringLiteral("[TRACEWELL] link lost: the remote host closed the connection"));
        auto *raw = w.findChild<RawView *>();
        QTRY_COMPARE_WITH_TIMEOUT(raw->lineCount(), lineCount + 2, 120000);
        QCOMPARE(peer.bytesWritten(), qint64(stream.size()));

        const QTextDocument *doc = raw->findChild<QPlainTextEdit *>()->document();
        QTextBlock block = doc->begin();
        for (int i = 0; i < expected.size(); ++i, block = block.next()) {
            QVERIFY(block.isValid());
            const QString text = block.text();
            QCOMPARE(text.mid(16), expected[i]);
        }

        const int rowLimit = w.findChild<TableView *>()->rowLimit();
        QTRY_COMPARE_WITH_TIMEOUT(w.findChild<TableView *>()->storedRows(),
                                  expectedRows.mid(expectedRows.size() - rowLimit),
                                  testWaitMs);

        TagPanel *panel = w.findChild<TagWidget *>()->panel(QStringLiteral("FLOOD"));
        QVERIFY(panel);
        QCOMPARE(panel->historyCount(), std::min(lineCount / 4, int(TagPanel::historyLimit)));
    }
};

QTEST_MAIN(FloodTest)
#include "tst_flood.moc"
