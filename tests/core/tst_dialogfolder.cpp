#include "dialogfolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(DialogFolder::Kind)

// Where the file dialogs start: the folder last chosen for each kind, from the settings store,
// and the usual place before any choice or when the chosen folder is gone.
class tst_DialogFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir pictures;
    QTemporaryDir work;

    static QSettings store()
    {
        return QSettings(QStringLiteral("Brackwen"), QStringLiteral("Tracewell"));
    }

private slots:
    void initTestCase()
    {
        // The user's pictures folder, in the test's private configuration.
        QVERIFY(pictures.isValid() && work.isValid());
        const QString config
                = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(QDir().mkpath(config));
        QFile userDirs(config + "/user-dirs.dirs");
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        userDirs.write("XDG_PICTURES_DIR=\"" + pictures.path().toUtf8() + "\"\n");
        userDirs.close();
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                 pictures.path());
    }

    void init()
    {
        QSettings s = store();
        s.clear();
        s.sync();
    }

    void everyKindHasAKeyOfItsOwn()
    {
        QStringList keys;
        for (int kind = DialogFolder::SessionLog; kind <= DialogFolder::AutoScreenshot; ++kind)
            keys << DialogFolder::settingsKey(DialogFolder::Kind(kind));
        QVERIFY(!keys.contains(QString()));
        QStringList distinct = keys;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        QCOMPARE(distinct.size(), keys.size());
    }

    void beforeAnyChoice_data()
    {
        QTest::addColumn<DialogFolder::Kind>("kind");
        QTest::addColumn<bool>("inPictures");
        QTest::newRow("export") << DialogFolder::Export << false;
        QTest::newRow("plot image") << DialogFolder::PlotImage << false;
        QTest::newRow("session log") << DialogFolder::SessionLog << false;
        QTest::newRow("replay") << DialogFolder::Replay << false;
        QTest::newRow("manual screenshot") << DialogFolder::ManualScreenshot << true;
        QTest::newRow("tag screenshots") << DialogFolder::AutoScreenshot << true;
    }

    void beforeAnyChoice()
    {
        QFETCH(DialogFolder::Kind, kind);
        QFETCH(bool, inPictures);
        QCOMPARE(DialogFolder::folder(kind), inPictures ? pictures.path() : QDir::homePath());
    }

    // A folder chosen for one kind is where that kind starts next time, read from the store (as
    // after a restart), and no other kind moves with it.
    void aChoiceIsRememberedForItsKindOnly()
    {
        const QString plots = work.filePath("plots");
        QVERIFY(QDir().mkpath(plots));
        QCOMPARE(DialogFolder::remember(DialogFolder::PlotImage, plots + "/plot_1.png"), plots);
        QCOMPARE(store().value(DialogFolder::settingsKey(DialogFolder::PlotImage)).toString(),
                 plots);
        QCOMPARE(DialogFolder::folder(DialogFolder::PlotImage), plots);
        QCOMPARE(DialogFolder::proposal(DialogFolder::PlotImage, "next.png"), plots + "/next.png");
        QCOMPARE(DialogFolder::folder(DialogFolder::Export), QDir::homePath());

        // A cancelled dialog leaves the folder as it was.
        QCOMPARE(DialogFolder::remember(DialogFolder::PlotImage, QString()), QString());
        QCOMPARE(DialogFolder::folder(DialogFolder::PlotImage), plots);
    }

    void aFolderThatIsGoneGivesTheUsualPlace()
    {
        const QString gone = work.filePath("gone");
        QVERIFY(QDir().mkpath(gone));
        DialogFolder::remember(DialogFolder::ManualScreenshot, gone + "/shot.png");
        QCOMPARE(DialogFolder::folder(DialogFolder::ManualScreenshot), gone);
        QVERIFY(QDir(gone).removeRecursively());
        QCOMPARE(DialogFolder::folder(DialogFolder::ManualScreenshot), pictures.path());
        // The same for a folder the caller holds, and for none.
        QCOMPARE(DialogFolder::folder(DialogFolder::ManualScreenshot, gone), pictures.path());
        QCOMPARE(DialogFolder::folder(DialogFolder::ManualScreenshot, QString()), pictures.path());
        QCOMPARE(DialogFolder::folder(DialogFolder::ManualScreenshot, work.path()), work.path());
    }

    // A folder set as such is stored as it is and can be forgotten again; what is stored is told
    // as stored, also after the folder went away.
    void aFolderSetDirectly()
    {
        const QString videos = work.filePath("videos");
        QVERIFY(QDir().mkpath(videos));
        DialogFolder::setRemembered(DialogFolder::Recording, videos);
        QCOMPARE(store().value(DialogFolder::settingsKey(DialogFolder::Recording)).toString(),
                 videos);
        QCOMPARE(DialogFolder::proposal(DialogFolder::Recording, "clip.mp4"), videos + "/clip.mp4");
        QVERIFY(QDir(videos).removeRecursively());
        QCOMPARE(DialogFolder::remembered(DialogFolder::Recording), videos);
        DialogFolder::setRemembered(DialogFolder::Recording, QString());
        QVERIFY(!store().contains(DialogFolder::settingsKey(DialogFolder::Recording)));
        QCOMPARE(DialogFolder::remembered(DialogFolder::Recording), QString());
    }

    // Before the first replay, the open dialog looks where the last session log was written.
    void replayStartsWhereLogsWereWritten()
    {
        const QString logs = work.filePath("logs");
        const QString replays = work.filePath("replays");
        QVERIFY(QDir().mkpath(logs) && QDir().mkpath(replays));
        DialogFolder::remember(DialogFolder::SessionLog, logs + "/today.log");
        QCOMPARE(DialogFolder::folder(DialogFolder::Replay), logs);
        DialogFolder::remember(DialogFolder::Replay, replays + "/old.log");
        QCOMPARE(DialogFolder::folder(DialogFolder::Replay), replays);
        QCOMPARE(DialogFolder::folder(DialogFolder::SessionLog), logs);
    }
};

QTEST_GUILESS_MAIN(tst_DialogFolder)
#include "tst_dialogfolder.moc"
