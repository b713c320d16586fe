#include "videowidget.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QImage solid(QColor colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// Screenshots that firmware requests by name: where they land, how names are completed and kept
// unique, and what is reported.
class TestAutoScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void names_data();
    void names();
    void existingFilesAreKept();
    void emptyName_data();
    void emptyName();
    void failures_data();
    void failures();
    void frozenFrameIsSaved();

private:
    QString save(const QString &filename, bool *success = nullptr);

    QTemporaryDir *folder = nullptr;
    VideoWidget *panel = nullptr;
};

void TestAutoScreenshot::init()
{
    folder = new QTemporaryDir;
    QVERIFY(folder->isValid());
    panel = new VideoWidget(nullptr);
    panel->setAutoScreenshotDir(folder->path());
    panel->onNewFrame(solid(QColor(30, 160, 90)));
}

void TestAutoScreenshot::cleanup()
{
    delete panel;
    delete folder;
}

// One request; exactly one result comes back.
QString TestAutoScreenshot::save(const QString &filename, bool *success)
{
    QSignalSpy result(panel, &VideoWidget::autoScreenshotResult);
    panel->saveAutoScreenshot(filename);
    if (result.count() != 1)
        return QStringLiteral("%1 results").arg(result.count());
    if (success)
        *success = result.first().at(0).toBool();
    return result.first().at(1).toString();
}

void TestAutoScreenshot::names_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("png") << "boot.png"
                         << "boot.png" << QByteArray("\x89PNG");
    QTest::newRow("no suffix gets .png") << "step3"
                                         << "step3.png" << QByteArray("\x89PNG");
    QTest::newRow("jpeg by suffix") << "menu.jpg"
                                    << "menu.jpg" << QByteArray("\xFF\xD8");
    QTest::newRow("directories are dropped") << "../../etc/x"
                                             << "x.png" << QByteArray("\x89PNG");
    QTest::newRow("absolute path stays inside") << "/tmp/elsewhere/shot.png"
                                                << "shot.png" << QByteArray("\x89PNG");
    QTest::newRow("trimmed") << "  spaced.png \t"
                             << "spaced.png" << QByteArray("\x89PNG");
    QTest::newRow("ends at a NUL")
            << QString::fromUtf16(u"nul\0name.png", 12) << "nul.png" << QByteArray("\x89PNG");
    QTest::newRow("ends at a CR") << "boot\rlog.jpg"
                                  << "boot.png" << QByteArray("\x89PNG");
    QTest::newRow("ends at a tab, then trimmed") << "menu.jpg \tx.png"
                                                 << "menu.jpg" << QByteArray("\xFF\xD8");
    QTest::newRow("ends at DEL") << "a.png\x7F.jpg"
                                 << "a.png" << QByteArray("\x89PNG");
}

void TestAutoScreenshot::names()
{
    QFETCH(QString, request);
    QFETCH(QString, saved);
    QFETCH(QByteArray, magic);
    bool success = false;
    const QString path = folder->filePath(saved);
    QCOMPARE(save(request, &success), "Screenshot saved: " + path);
    QVERIFY(success);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{saved});
    if (saved.endsWith(".png"))
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), solid(QColor(30, 160, 90)));
}

void TestAutoScreenshot::existingFilesAreKept()
{
    for (const char *expected : {"boot.png", "boot_1.png", "boot_2.png"})
        QCOMPARE(save("boot.png"), "Screenshot saved: " + folder->filePath(expected));

    // The counter goes before the last suffix; a folder of that name counts as taken.
    QFile archive(folder->filePath("archive.tar.gz"));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write("keep");
    archive.close();
    QVERIFY(QDir(folder->path()).mkdir("shot.png"));
    QCOMPARE(save("shot.png"), "Screenshot saved: " + folder->filePath("shot_1.png"));
    bool success = true;
    QCOMPARE(save("archive.tar.gz", &success),
             "Failed to save screenshot to " + folder->filePath("archive.tar_1.gz")
                     + ": Unsupported image format");
    QVERIFY(!success);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.readAll(), QByteArray("keep"));
}

void TestAutoScreenshot::emptyName_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("blank") << "   ";
    QTest::newRow("one dot") << ".";
    QTest::newRow("two dots") << "..";
    QTest::newRow("dots after a folder") << "shots/...";
    QTest::newRow("control character first") << "\x01boot.png";
}

// Names that are no names get the default one; no hidden "..png" appears.
void TestAutoScreenshot::emptyName()
{
    QFETCH(QString, request);
    const QString message = save(request);
    const QRegularExpression pattern("^Screenshot saved: "
                                     + QRegularExpression::escape(folder->path())
                                     + "/screenshot_\\d{8}_\\d{6}_\\d{3}\\.png$");
    QVERIFY2(pattern.match(message).hasMatch(), qPrintable(message));
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files).size(), 1);
}

void TestAutoScreenshot::failures_data()
{
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("message");
    const QString noFrame = "[SCREENSHOT] tag received, but no video frame is available yet.";
    const QString noFolder = QString::fromUtf8(
            "[SCREENSHOT] tag received, but no auto-screenshot folder is configured "
            "(Einstellungen \u2192 Screenshot-Ordner\u2026).");
    QTest::newRow("no frame, no folder: the frame first") << false << ""
                                                          << "a.png" << noFrame;
    QTest::newRow("no frame") << false << "folder"
                              << "a.png" << noFrame;
    QTest::newRow("no folder") << true << ""
                               << "a.png" << noFolder;
    QTest::newRow("no writer for the suffix")
            << true << "folder"
            << "notes.txt"
            << "Failed to save screenshot to %1/notes.txt: Unsupported image format";
    QTest::newRow("missing folder is not created")
            << true << "missing"
            << "a.png"
            << "Failed to save screenshot to %1/a.png: Cannot open device for writing: No "
               "such file or directory";
}

void TestAutoScreenshot::failures()
{
    QFETCH(bool, frame);
    QFETCH(QString, dir);
    QFETCH(QString, request);
    QFETCH(QString, message);
    const QString target = dir == "missing" ? folder->filePath("missing") : folder->path();
    panel->setAutoScreenshotDir(dir.isEmpty() ? QString() : target);
    if (!frame)
        panel->clearFrame();
    bool success = true;
    QCOMPARE(save(request, &success), message.contains("%1") ? message.arg(target) : message);
    QVERIFY(!success);
    QVERIFY(QDir(folder->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(!QFileInfo::exists(folder->filePath("missing")));
}

void TestAutoScreenshot::frozenFrameIsSaved()
{
    panel->onFreeze(true);
    panel->onNewFrame(solid(Qt::blue));
    QCOMPARE(save("frozen.png"), "Screenshot saved: " + folder->filePath("frozen.png"));
    QCOMPARE(QImage(folder->filePath("frozen.png")).pixelColor(0, 0), QColor(30, 160, 90));
}

QTEST_MAIN(TestAutoScreenshot)
#include "tst_autoscreenshot.moc"
