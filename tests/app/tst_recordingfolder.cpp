#include "appsetup.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "testwait.h"
#include "videowidget.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

QSettings store()
{
    return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
}

// Shows a picture in the window's video panel, presses record and answers the save dialog with
// the path (empty: cancel); returns the file the dialog proposed.
QString pressRecord(MainWindow &window, const QString &path)
{
    QImage frame(64, 36, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    window.findChild<VideoWidget *>()->onNewFrame(frame);
    QString proposed;
    ModalDriver driver(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                proposed = dialog->directory().absolutePath() + "/"
                           + dialog->selectedFiles().value(0).section('/', -1);
                if (path.isEmpty()) {
                    dialog->reject();
                    return;
                }
                dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
                static_cast<QDialog *>(dialog)->accept();
            },
            testWaitMs,
            "QFileDialog");
    window.findChild<VideoWidget *>()->findChild<QPushButton *>("recordButton")->click();
    return proposed;
}

} // namespace

// The folder of the last recording, kept in the settings store as video/lastDir: read at start
// into the video panel's proposal, written as soon as a recording goes to another folder.
class RecordingFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(*qApp); }

    void folderIsProposedAndRemembered()
    {
        QTemporaryDir stored, chosen;
        QVERIFY(stored.isValid() && chosen.isValid());
        {
            QSettings settings = store();
            settings.clear();
            settings.setValue(QStringLiteral("video/lastDir"), stored.path());
        }
        {
            MainWindow window;
            auto *panel = window.findChild<VideoWidget *>();
            const QString proposed = pressRecord(window, chosen.filePath("first.mp4"));
            QVERIFY2(proposed.startsWith(stored.path() + "/tracewell_"), qPrintable(proposed));
            QCOMPARE(store().value(QStringLiteral("video/lastDir")).toString(), chosen.path());
            auto *record = panel->findChild<QPushButton *>("recordButton");
            QVERIFY(record->isChecked());
            record->click();
            QTRY_VERIFY_WITH_TIMEOUT(!panel->findChild<QProcess *>(), testWaitMs);
            window.close();
        }
        MainWindow again;
        QVERIFY(pressRecord(again, QString()).startsWith(chosen.path() + "/tracewell_"));
        again.close();
        QCOMPARE(store().value(QStringLiteral("video/lastDir")).toString(), chosen.path());
    }
};

QTEST_MAIN(RecordingFolderTest)
#include "tst_recordingfolder.moc"
