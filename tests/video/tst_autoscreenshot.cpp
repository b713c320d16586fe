/*
 * Sends screenshot requests to a VideoWidget and checks the reply text, the success flag and the
 * files in a temporary folder. Every test function and data row starts from init, with a new
 * folder and a panel that already shows a plain green frame. Most tests go through save, which
 * sends one request and waits for its one reply. The two flood tests watch the result signal
 * themselves, because there replies arrive in bulk and some come at once.
 */
#include "videowidget.h"

#include "testwait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One flat colour makes a wrong frame show up in any pixel. The format matters too: images of
// different formats do not compare equal, so loaded files are converted to RGB32 before they are
// compared with this.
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
    void symlinksAreNeverFollowed_data();
    void symlinksAreNeverFollowed();
    void flood();
    void floodWhileSaving();

private:
    QString save(const QString &filename, bool *success = nullptr);

    QTemporaryDir *folder = nullptr;
    VideoWidget *panel = nullptr;
};

void TestAutoScreenshot::init()
{
    // Deleting this object in cleanup removes the folder with all its files, so names taken in one
    // row are free again in the next.
    folder = new QTemporaryDir;
    QVERIFY(folder->isValid());
    panel = new VideoWidget(nullptr);
    panel->setAutoScreenshotDir(folder->path());
    // Without a frame every request would be refused; failures takes this one away again where a
    // row needs that.
    panel->onNewFrame(solid(QColor(30, 160, 90)));
}

void TestAutoScreenshot::cleanup()
{
    // The panel goes first, while the folder it was given still exists.
    delete panel;
    delete folder;
}

// One request; exactly one result comes back.
QString TestAutoScreenshot::save(const QString &filename, bool *success)
{
    QSignalSpy result(panel, &VideoWidget::autoScreenshotResult);
    panel->saveAutoScreenshot(filename);
    // A refusal can be reported inside the call itself. Waiting then would sit out the whole time
    // limit for a second signal.
    if (result.isEmpty())
        result.wait(testWaitMs);
    // Leaves a moment for a surplus second reply to show up, which the count below would catch.
    QTest::qWait(20);
    // With no reply or several, the count is returned as the text, so the caller's comparison
    // fails and shows it. The success flag then keeps the value the caller gave it.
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
    // The first bytes of the saved file, which show the format really written and not just the
    // suffix.
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("png") << "boot.png"
                         << "boot.png" << QByteArray("\x89PNG");
    QTest::newRow("no suffix gets .png") << "step3"
                                         << "step3.png" << QByteArray("\x89PNG");
    QTest::newRow("jpeg by suffix") << "menu.jpg"
                                    << "menu.jpg" << QByteArray("\xFF\xD8");
    // Only the part after the last slash counts: "../../etc/x" becomes "x", which then gets .png
    // for want of a suffix.
    QTest::newRow("directories are dropped") << "../../etc/x"
                                             << "x.png" << QByteArray("\x89PNG");
    QTest::newRow("absolute path stays inside") << "/tmp/elsewhere/shot.png"
                                                << "shot.png" << QByteArray("\x89PNG");
    QTest::newRow("trimmed") << "  spaced.png \t"
                             << "spaced.png" << QByteArray("\x89PNG");
    // The explicit length of 12 carries the text past the NUL: three characters, the NUL itself
    // and the eight of "name.png". Without it the string would already end at "nul" before the
    // panel saw it.
    QTest::newRow("ends at a NUL")
            << QString::fromUtf16(u"nul\0name.png", 12) << "nul.png" << QByteArray("\x89PNG");
    // The cut takes the .jpg away with the rest, so "boot" is left and is saved as PNG.
    QTest::newRow("ends at a CR") << "boot\rlog.jpg"
                                  << "boot.png" << QByteArray("\x89PNG");
    // The order shows here: the cut at the tab leaves "menu.jpg " with a space at its end, which
    // trimming then removes. Trimming first would leave that space in the suffix.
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
    // Starts as the opposite of what is expected, so a flag that was never set fails the test.
    bool success = false;
    const QString path = folder->filePath(saved);
    QCOMPARE(save(request, &success), "Screenshot saved: " + path);
    QVERIFY(success);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    // Exactly one file may be there, so a temporary file left behind would fail too.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{saved});
    // JPEG loses detail, so only PNG files can be expected to give back the exact pixels.
    if (saved.endsWith(".png"))
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), solid(QColor(30, 160, 90)));
}

void TestAutoScreenshot::existingFilesAreKept()
{
    // The same request three times: the first gets the plain name, the next two the lowest free
    // numbers.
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
    // The name is settled before the format is found to be unsupported, so the message carries the
    // numbered name archive.tar_1.gz, though no such file results.
    QCOMPARE(save("archive.tar.gz", &success),
             "Failed to save screenshot to " + folder->filePath("archive.tar_1.gz")
                     + ": Unsupported image format");
    QVERIFY(!success);
    // The file that held the requested name must still have its old contents.
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.readAll(), QByteArray("keep"));
}

void TestAutoScreenshot::emptyName_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("blank") << "   ";
    QTest::newRow("one dot") << ".";
    QTest::newRow("two dots") << "..";
    // Dropping the folder leaves "...", which is dots only and so counts as no name.
    QTest::newRow("dots after a folder") << "shots/...";
    // The name is cut at its very first character, so nothing is left of it.
    QTest::newRow("control character first") << "\x01boot.png";
}

// Names that are no names get the default one; no hidden "..png" appears.
void TestAutoScreenshot::emptyName()
{
    QFETCH(QString, request);
    const QString message = save(request);
    // The folder's path is escaped because it may hold characters with a meaning in a pattern. The
    // digits vary from run to run, so only their number is checked.
    const QRegularExpression pattern("^Screenshot saved: "
                                     + QRegularExpression::escape(folder->path())
                                     + "/screenshot_\\d{8}_\\d{6}_\\d{3}\\.png$");
    QVERIFY2(pattern.match(message).hasMatch(), qPrintable(message));
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files).size(), 1);
}

void TestAutoScreenshot::failures_data()
{
    // An empty dir stands for no folder set, "missing" for a path that does not exist, and any
    // other value for the test's folder. A %1 in the message is replaced by the folder's path.
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("message");
    const QString noFrame = "[SCREENSHOT] tag received, but no video frame is available yet.";
    const QString noFolder = QString::fromUtf8(
            "[SCREENSHOT] tag received, but no auto-screenshot folder is configured "
            "(Einstellungen \u2192 Screenshot-Ordner\u2026).");
    // With both missing, only the frame is reported, which pins the order of the two checks.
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
            << "Failed to save screenshot to %1/a.png: No such file or directory";
}

void TestAutoScreenshot::failures()
{
    QFETCH(bool, frame);
    QFETCH(QString, dir);
    QFETCH(QString, request);
    QFETCH(QString, message);
    const QString target = dir == "missing" ? folder->filePath("missing") : folder->path();
    panel->setAutoScreenshotDir(dir.isEmpty() ? QString() : target);
    // init has already shown a frame, so a row without one has to clear it.
    if (!frame)
        panel->clearFrame();
    bool success = true;
    // Only messages with a place marker go through arg, which would otherwise warn about a missing
    // one.
    QCOMPARE(save(request, &success), message.contains("%1") ? message.arg(target) : message);
    QVERIFY(!success);
    // A failed request must leave nothing behind, not even an empty or partly written file.
    QVERIFY(QDir(folder->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(!QFileInfo::exists(folder->filePath("missing")));
}

void TestAutoScreenshot::frozenFrameIsSaved()
{
    // The green frame from init is held when the panel freezes. The blue one arrives afterwards
    // and must not reach the file.
    panel->onFreeze(true);
    panel->onNewFrame(solid(Qt::blue));
    QCOMPARE(save("frozen.png"), "Screenshot saved: " + folder->filePath("frozen.png"));
    QCOMPARE(QImage(folder->filePath("frozen.png")).pixelColor(0, 0), QColor(30, 160, 90));
}

void TestAutoScreenshot::symlinksAreNeverFollowed_data()
{
    QTest::addColumn<QString>("link");
    // Taken relative to a second temporary folder, which holds only existing.png. So "outside.png"
    // dangles and "." is that folder itself.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("saved");
    QTest::newRow("dangling link") << "dangling.png"
                                   << "outside.png"
                                   << "dangling.png"
                                   << "dangling_1.png";
    QTest::newRow("link to a file") << "kept.png"
                                    << "existing.png"
                                    << "kept.png"
                                    << "kept_1.png";
    // The test sends this request twice and works out the second name itself, so the saved column
    // is not what decides here.
    QTest::newRow("link on a numbered name") << "boot_1.png"
                                             << "outside.png"
                                             << "boot.png"
                                             << "boot.png";
    // The folder part "a/" is dropped from the request, so the link is never entered and x.png
    // lands beside it.
    QTest::newRow("link to a folder, request through it") << "a"
                                                          << "."
                                                          << "a/x.png"
                                                          << "x.png";
    QTest::newRow("name of a link to a folder") << "shot.png"
                                                << "."
                                                << "shot.png"
                                                << "shot_1.png";
}

// A symbolic link in the folder, dangling or not, is a name taken: nothing is ever written
// through one, so nothing outside the folder is created or changed.
void TestAutoScreenshot::symlinksAreNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, request);
    QFETCH(QString, saved);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QFile existing(outside.filePath("existing.png"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("not a picture");
    existing.close();
    QVERIFY(QFile::link(outside.filePath(target), folder->filePath(link)));
    // This request takes the plain name, so the next one has to count. It finds boot_1.png taken
    // by the link and must go on to boot_2.png.
    if (request == "boot.png")
        QCOMPARE(save("boot.png"), "Screenshot saved: " + folder->filePath("boot.png"));
    const QString expected = request == "boot.png" ? "boot_2.png" : saved;
    QCOMPARE(save(request), "Screenshot saved: " + folder->filePath(expected));
    QVERIFY(!QFileInfo(folder->filePath(expected)).isSymLink());
    QCOMPARE(QImage(folder->filePath(expected)).convertToFormat(QImage::Format_RGB32),
             solid(QColor(30, 160, 90)));
    // A picture written through a dangling link would turn up here as outside.png.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{"existing.png"});
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("not a picture"));
}

// A thousand requests in one go: eight wait for the saver, the rest are answered at once as
// skipped, and the eight are saved in the order they were asked for.
void TestAutoScreenshot::flood()
{
    QImage big(1920, 1080, QImage::Format_RGB32);
    big.fill(QColor(200, 10, 10));
    panel->onNewFrame(big);
    QSignalSpy result(panel, &VideoWidget::autoScreenshotResult);
    const int requests = 1000;
    // The loop never returns to the event loop, so no finished save can be handed back and free a
    // place. That makes the number of skipped requests exact.
    for (int n = 0; n < requests; ++n) {
        panel->saveAutoScreenshot("flood.png");
        QVERIFY(panel->pendingScreenshots() <= VideoWidget::maxPendingScreenshots);
    }
    // Nothing has been handed back yet: every answer so far is a skip, given at once.
    QCOMPARE(result.count(), requests - VideoWidget::maxPendingScreenshots);
    // With a limit of 8, the 1000 requests give 992 skips at this point.
    for (const QList<QVariant> &answer : result) {
        QCOMPARE(answer.at(0).toBool(), false);
        QCOMPARE(answer.at(1).toString(), "[SCREENSHOT] skipped: 8 requests still being saved");
    }
    QCOMPARE(panel->skippedScreenshots(), quint64(requests - VideoWidget::maxPendingScreenshots));
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), requests, testWaitMs);
    QCOMPARE(panel->pendingScreenshots(), 0);
    // The eight expected names run from flood.png and flood_1.png up to flood_7.png.
    QStringList files{"flood.png"};
    for (int n = 1; n < VideoWidget::maxPendingScreenshots; ++n)
        files << QStringLiteral("flood_%1.png").arg(n);
    // The skips fill the first 992 places of the spy, so the saved requests follow from index 992
    // in the order they were made.
    for (int n = 0; n < VideoWidget::maxPendingScreenshots; ++n)
        QCOMPARE(result.at(requests - VideoWidget::maxPendingScreenshots + n).at(1).toString(),
                 "Screenshot saved: " + folder->filePath(files[n]));
    QStringList onDisk = QDir(folder->path()).entryList(QDir::Files);
    QCOMPARE(onDisk.size(), files.size());
    for (const QString &file : files)
        QVERIFY2(onDisk.contains(file), qPrintable(file));
    QCOMPARE(QImage(folder->filePath("flood_7.png")).pixelColor(5, 5), QColor(200, 10, 10));
}

// Requests arriving while earlier ones are saved, as lines come from a target printing flat out:
// every request is answered once, the saved ones in request order with names counting up, and
// the skipped ones are counted.
void TestAutoScreenshot::floodWhileSaving()
{
    QImage big(1280, 720, QImage::Format_RGB32);
    big.fill(QColor(10, 10, 200));
    panel->onNewFrame(big);
    QSignalSpy result(panel, &VideoWidget::autoScreenshotResult);
    const int requests = 300;
    for (int n = 0; n < requests; ++n) {
        // Odd turns ask for "odd", which becomes odd.png, and even turns for even.jpg, so two
        // series of names count up side by side.
        panel->saveAutoScreenshot(n % 2 ? "odd" : "even.jpg");
        QVERIFY(panel->pendingScreenshots() <= VideoWidget::maxPendingScreenshots);
        // Lets finished saves report back and free places between requests. How many are saved
        // therefore depends on timing, and the checks below count them instead of expecting a
        // fixed number.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), requests, testWaitMs);
    int saved = 0;
    int skipped = 0;
    // The next number for each series, indexed by the odd flag: 0 for even.jpg, 1 for odd.png.
    // Zero stands for the plain name, so the third saved even request must be even_2.jpg.
    int next[2] = {0, 0};
    for (const QList<QVariant> &answer : result) {
        const QString message = answer.at(1).toString();
        if (message.startsWith("[SCREENSHOT] skipped: ")) {
            ++skipped;
            continue;
        }
        // Anything that is not a skip has to be a success; a failed save ends the test here with
        // its message.
        QVERIFY2(answer.at(0).toBool(), qPrintable(message));
        const bool odd = message.contains("/odd");
        const QString base = odd ? "odd" : "even";
        const QString suffix = odd ? ".png" : ".jpg";
        const QString name
                = next[odd] == 0 ? base + suffix
                                 : QStringLiteral("%1_%2%3").arg(base).arg(next[odd]).arg(suffix);
        QCOMPARE(message, "Screenshot saved: " + folder->filePath(name));
        ++next[odd];
        ++saved;
    }
    QCOMPARE(saved + skipped, requests);
    QCOMPARE(panel->skippedScreenshots(), quint64(skipped));
    // The queue starts empty, so at least the first eight requests find a place, however slow the
    // saving is.
    QVERIFY(saved >= VideoWidget::maxPendingScreenshots);
    // As many files as saved replies means that no picture replaced another.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files).size(), saved);
}

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAutoScreenshot)
#include "tst_autoscreenshot.moc"
