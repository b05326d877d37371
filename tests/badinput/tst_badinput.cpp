// Hostile files in a chosen folder: each must end its pass with the right
// message (or show the picture), within a bound, without a crash, leaving the
// pictures placed before it on screen and clickable.

#include "BadFiles.h"
#include "ColumnClicks.h"
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "column/DecodeWorkers.h"
#include "decode/PictureDecoder.h"
#include "column/ColumnView.h"
#include "platform/NativeFile.h"

#include <QDir>
#include <QSignalSpy>
#include <QToolButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

using namespace BadFiles;

namespace {

// A pass that takes longer than this on a few small files has hung.
constexpr int kPassBound = 30000;

const QColor kBeforeColour(0x20, 0xc0, 0x40);
const QSize kBeforeSize(24, 16);

// Every table file is small: a lying header must be refused before pixels
// of the size it claims are allocated.
constexpr qint64 kLargestHonestPixels = 64 * 1024 * 1024;

// Files whose decode runs out of memory, by name.
const QByteArray kPixelsRefused = "memoire-refusee.png";
const QByteArray kAllocationThrows = "memoire-epuisee.png";

// Above this, closing the window has waited for a decode: without the fix
// the child never ends. Generous, as a loaded machine can hold a process
// back for seconds; the real figure is logged.
constexpr int kExitBound = 10000;
const char kClosingChild[] = "--close-during-a-blocked-read";

std::atomic<qint64> s_largestPixels{0};

// Stands between the decoder and its pixels on every decode of the table.
void watchPixels(const QString &path, QImage &pixels)
{
    qint64 seen = s_largestPixels.load();
    while (pixels.sizeInBytes() > seen
           && !s_largestPixels.compare_exchange_weak(seen, pixels.sizeInBytes())) {
    }
    if (path.endsWith(QLatin1String(kPixelsRefused)))
        pixels = QImage();
    else if (path.endsWith(QLatin1String(kAllocationThrows)))
        throw std::bad_alloc();
}

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString openFailure(const QString &path, const QString &reason)
{
    // The error box adds a full stop after a message ending in a letter.
    return QStringLiteral("Impossible d'ouvrir le fichier \"%1\". %2.").arg(path, reason);
}

} // namespace

class BadInputTest : public QObject
{
    Q_OBJECT

private slots:
    void eachBadFileKeepsItsPlace_data();
    void eachBadFileKeepsItsPlace();
    void fileRemovedBetweenListingAndLoading();
    void passesCutShortLeaveNothingBehind();
    void closingNeverWaitsForADecode();

private:
    void checkPicturesBefore(TForm1 &window, FakePlatform &platform, int count);
};

void BadInputTest::eachBadFileKeepsItsPlace_data()
{
    QTest::addColumn<Case>("bad");

    const QByteArray png = encoded("png", QSize(40, 30), Qt::red);
    const QByteArray jpeg = encoded("jpg", QSize(64, 48), Qt::blue);
    const QByteArray noisyPng = noisy("png", QSize(64, 64));
    const QByteArray noisyJpeg = noisy("jpg", QSize(64, 64));

    for (const char *kind : {"bmp", "jpg", "gif", "png", "tif", "ico"}) {
        QTest::addRow("zero-byte %s", kind)
            << Case::file(QByteArray("vide.") + kind, {}).decodeError();
    }
    QTest::newRow("jpeg cut inside its header")
        << Case::file("coupe-entete.jpg", jpeg.left(100)).decodeError();
    // The JPEG decoder fills what is missing, as browsers do: the picture shows.
    QTest::newRow("jpeg cut inside its pixels")
        << Case::file("coupe-donnees.jpg", noisyJpeg.left(noisyJpeg.size() * 2 / 3))
               .shown(QSize(64, 64));
    QTest::newRow("png cut inside its pixels")
        << Case::file("coupe.png", noisyPng.left(noisyPng.size() / 2)).decodeError();
    QTest::newRow("png cut inside its header")
        << Case::file("coupe-entete.png", png.left(20)).decodeError();
    QTest::newRow("random bytes named .png")
        << Case::file("hasard.png", randomBytes(4096)).decodeError();
    QTest::newRow("random bytes named .tif")
        << Case::file("hasard.tif", randomBytes(4096, 11)).decodeError();
    QTest::newRow("png named .gif is read as png")
        << Case::file("deguise.gif", png).shown(QSize(40, 30));
    QTest::newRow("folder named like a picture")
        << Case::folder("album.png").openError(EISDIR);
    QTest::newRow("named pipe") << Case::pipe("tube.jpg").openError();
    QTest::newRow("link to an endless device") << Case::link("zero.gif", "/dev/zero").openError();
    QTest::newRow("link to an empty device") << Case::link("null.png", "/dev/null").openError();
    QTest::newRow("dangling link")
        << Case::link("perdu.png", "/nonexistent/lumivane/perdu.png").openError(ENOENT);
    QTest::newRow("png claiming 65535 x 65535")
        << Case::file("enorme.png", hugePng(65535, 65535)).decodeError();
    QTest::newRow("png claiming 1 x 2^31-1")
        << Case::file("haute.png", hugePng(1, 0x7fffffff)).decodeError();
    QTest::newRow("bmp claiming 60000 x 60000")
        << Case::file("enorme.bmp", hugeBmp(60000, 60000)).decodeError();
    QTest::newRow("gif claiming 65535 x 65535")
        << Case::file("enorme.gif", hugeGif(65535, 65535)).decodeError();
    QTest::newRow("jpeg claiming 65500 x 65500")
        << Case::file("enorme.jpg", withJpegSize(jpeg, 65500, 65500)).decodeError();
    QTest::newRow("tiff claiming 100000 x 100000")
        << Case::file("enorme.tif", hugeTiff(100000, 100000)).decodeError();
    // Within the limit at four bytes a pixel, far beyond it at their real size.
    QTest::newRow("16-bit png claiming 20000 x 20000")
        << Case::file("enorme-16.png", hugePng(20000, 20000, 16)).decodeError();
    QTest::newRow("float tiff claiming 12000 x 12000")
        << Case::file("enorme-flottant.tif", hugeTiff(12000, 12000, TiffSamples::FloatRgba))
               .decodeError();
    QTest::newRow("out of memory: pixels refused")
        << Case::file(kPixelsRefused, png).outOfMemory(Exhaustion::PixelsRefused);
    QTest::newRow("out of memory: allocation throws")
        << Case::file(kAllocationThrows, png).outOfMemory(Exhaustion::AllocationThrows);

    // Names and folders that a careless program mangles.
    QTest::newRow("blanks and quotes")
        << Case::file("un nom \"entre\" 'guillemets'.png", png).shown(QSize(40, 30));
    QTest::newRow("newline in the name")
        << Case::file("retour\na la ligne.png", png).shown(QSize(40, 30));
    QTest::newRow("non-ASCII name")
        << Case::file("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8c\x85.png", png)
               .shown(QSize(40, 30));
    QTest::newRow("bytes that are not UTF-8")
        << Case::file("octets \xff\xfe \xc3.png", png).shown(QSize(40, 30));
    QTest::newRow("folder whose name is not UTF-8")
        << Case::file("image.png", png).shown(QSize(40, 30)).inFolder("dossier \xe9t\xe9 \xff");
    QTest::newRow("broken file with a hostile name")
        << Case::link("perdu \"\xc3\xa9\" \n\xff.png", "/nonexistent").openError(ENOENT);
}

void BadInputTest::eachBadFileKeepsItsPlace()
{
    QFETCH(Case, bad);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray folder = QFile::encodeName(root.path()) + '/' + bad.folderName;
    QVERIFY(makeFolder(folder));
    // QTemporaryDir can't name entries that aren't UTF-8; this can.
    const auto cleanup = qScopeGuard([&] { removeTree(folder); });

    // A good picture of an earlier kind lies before the bad file, one of a
    // later kind after it.
    const QByteArray kind = bad.kind();
    const bool goodBefore = kind != "bmp";
    if (goodBefore)
        QVERIFY(writeFile(folder + "/avant.bmp", encoded("bmp", kBeforeSize, kBeforeColour)));
    const QByteArray laterKind = kindAfter(kind);
    if (!laterKind.isEmpty())
        QVERIFY(writeFile(folder + "/apres." + laterKind, encoded(laterKind, QSize(8, 8), Qt::cyan)));
    QVERIFY2(bad.create(folder), bad.name.constData());

    FakePlatform platform;
    platform.nextFolder = NativeFile::decodeName(folder);
    ErrorRecorder errors;
    s_largestPixels = 0;
    PictureDecoder::setPixelHook(watchPixels);
    const auto unhook = qScopeGuard([] { PictureDecoder::setPixelHook(nullptr); });
    TForm1 window(nullptr, &platform);
    window.show();
    QSignalSpy finished(&window, &TForm1::columnFinished);
    window.SBExploreClick();
    QVERIFY2(finished.count() == 1 || finished.wait(kPassBound), "the pass did not end in time");

    const QString badPath = NativeFile::decodeName(folder + '/' + bad.name);
    QCOMPARE(NativeFile::encodeName(badPath), folder + '/' + bad.name);
    const int badIndex = int(window.ListeFichiers.indexOf(badPath));
    QVERIFY2(badIndex >= 0, qPrintable(window.ListeFichiers.join(u'|')));
    QCOMPARE(window.ListeFichiers.size(), 1 + int(goodBefore) + int(!laterKind.isEmpty()));
    QCOMPARE(badIndex, int(goodBefore));

    // Every file keeps its place; a bad one is marked and the pass goes on
    // past it, so the picture after it shows too.
    QCOMPARE(window.ListeImages.size(), window.ListeFichiers.size());
    const ColumnModel *model = window.ScrollBox1->model();
    const bool marked = bad.outcome != Outcome::Shown;
    QCOMPARE(model->state(badIndex) == ColumnModel::State::Unreadable, marked);
    if (!laterKind.isEmpty())
        QCOMPARE(window.ListeImages.last().size(), QSize(8, 8));
    if (marked) {
        QTRY_COMPARE(errors.boxes.size(), 1);
        QVERIFY2(errors.details.first().contains(QDir::toNativeSeparators(badPath)),
                 qPrintable(errors.details.first()));
    }
    switch (bad.outcome) {
    case Outcome::DecodeError:
        QCOMPARE(errors.boxes, QStringList{QStringLiteral("Format de flux incorrect.")});
        break;
    case Outcome::OpenError:
        if (bad.reason != 0) {
            QCOMPARE(errors.boxes.first(), openFailure(badPath, reasonOf(bad.reason)));
            QVERIFY(errors.details.first().endsWith(reasonOf(bad.reason)));
        } else {
            const QString prefix = openFailure(badPath, QString()).chopped(1);
            QVERIFY2(errors.boxes.first().startsWith(prefix), qPrintable(errors.boxes.first()));
            QVERIFY2(errors.boxes.first().size() > prefix.size() + 1, "no reason given");
        }
        break;
    case Outcome::OutOfMemory:
        QCOMPARE(errors.boxes,
                 QStringList{QStringLiteral("M\u00e9moire insuffisante pour afficher cette image.")});
        break;
    case Outcome::Shown:
        QCOMPARE(errors.boxes, QStringList());
        QCOMPARE(window.ListeImages.at(badIndex).size(), bad.shownSize);
        break;
    }
    // Shown or marked, it opens its own file.
    clickPicture(window, badIndex);
    QVERIFY(!platform.paintedPaths.isEmpty());
    QCOMPARE(NativeFile::encodeName(platform.paintedPaths.last()), folder + '/' + bad.name);
    checkPicturesBefore(window, platform, badIndex);
    QVERIFY2(s_largestPixels <= kLargestHonestPixels, QByteArray::number(s_largestPixels.load()));
}

void BadInputTest::fileRemovedBetweenListingAndLoading()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray folder = QFile::encodeName(root.path());
    QVERIFY(writeFile(folder + "/avant.bmp", encoded("bmp", kBeforeSize, kBeforeColour)));
    QVERIFY(writeFile(folder + "/disparu.png", encoded("png", QSize(8, 8), Qt::red)));

    FakePlatform platform;
    platform.nextFolder = root.path();
    ErrorRecorder errors;
    TForm1 window(nullptr, &platform);
    window.show();
    QSignalSpy finished(&window, &TForm1::columnFinished);
    // What the Exploration button does, with the file taken away in between.
    QVERIFY(window.ChercherImages());
    QVERIFY(QFile::remove(root.filePath(QStringLiteral("disparu.png"))));
    window.AfficherImages();
    QVERIFY2(finished.count() == 1 || finished.wait(kPassBound), "the pass did not end in time");

    const QString gone = root.filePath(QStringLiteral("disparu.png"));
    QCOMPARE(window.ListeFichiers, (QStringList{root.filePath(QStringLiteral("avant.bmp")), gone}));
    QTRY_COMPARE(errors.boxes, QStringList{openFailure(gone, reasonOf(ENOENT))});
    QCOMPARE(window.ListeImages.size(), 2);
    checkPicturesBefore(window, platform, 1);
}

// Passes cut short by a new pass or by the window closing, over folders with
// broken files: under the sanitizers this catches any picture released twice,
// touched after release or never released.
void BadInputTest::passesCutShortLeaveNothingBehind()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray many = QFile::encodeName(root.path()) + "/beaucoup";
    const QByteArray broken = QFile::encodeName(root.path()) + "/casse";
    QVERIFY(makeFolder(many));
    QVERIFY(makeFolder(broken));
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = many + "/image " + QByteArray::number(i) + ".png";
        QVERIFY(writeFile(name, noisy("png", QSize(200, 150))));
    }
    QVERIFY(writeFile(broken + "/avant.bmp", encoded("bmp", kBeforeSize, kBeforeColour)));
    QVERIFY(writeFile(broken + "/abime.png", randomBytes(2048)));

    FakePlatform platform;
    ErrorRecorder errors;
    auto window = std::make_unique<TForm1>(nullptr, &platform);
    window->show();
    QSignalSpy finished(window.get(), &TForm1::columnFinished);

    // A pass replaced by another before it ends, several times over.
    for (int round = 0; round < 3; ++round) {
        platform.nextFolder = QFile::decodeName(many);
        window->SBExploreClick();
        platform.nextFolder = QFile::decodeName(broken);
        window->SBExploreClick();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isBuildingColumn(), kPassBound);
        QCOMPARE(window->ListeImages.size(), 2);
        checkPicturesBefore(*window, platform, 1);
        QTRY_COMPARE(errors.boxes.size(), round + 1);
    }
    QCOMPARE(errors.boxes, QStringList(3, QStringLiteral("Format de flux incorrect.")));

    // A complete pass, then the window closed while the next one runs.
    platform.nextFolder = QFile::decodeName(many);
    finished.clear();
    window->SBExploreClick();
    QVERIFY(finished.count() == 1 || finished.wait(kPassBound));
    QCOMPARE(window->ListeImages.size(), 40);
    window->SBExploreClick();
    QVERIFY(window->isBuildingColumn() || window->ListeImages.size() == 40);
    window->close();
    window.reset();
    QCOMPARE(errors.boxes.size(), 3);
}

// Closing while a decode is stuck (a read on a dead network mount) ends the
// process at once, with exit code 0. The program runs in a child, stuck in a
// read that never returns.
void BadInputTest::closingNeverWaitsForADecode()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFile(QFile::encodeName(root.path()) + "/image.png",
                      encoded("png", QSize(40, 30), Qt::red)));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kClosingChild), root.path()});

    QVERIFY2(child.waitForReadyRead(kPassBound), "the decode never got stuck");
    const qint64 closedAt = child.readLine().trimmed().toLongLong();
    QVERIFY2(child.waitForFinished(kExitBound), "closing waited for the decode");
    const qint64 took = monotonicMs() - closedAt;

    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(took < kExitBound, QByteArray::number(took));
    qInfo("closed %lld ms after the close button", took);
}

// What main() does, with a decode that never ends: once it is stuck, the
// close button is pressed and its time written out.
int closeDuringABlockedRead(Application &application, const QString &folder)
{
    static int neverWritten[2];
    if (::pipe(neverWritten) != 0)
        return 2;
    PictureDecoder::setPixelHook([](const QString &, QImage &) {
        QMetaObject::invokeMethod(qApp, [] {
            std::printf("%lld\n", static_cast<long long>(monotonicMs()));
            std::fflush(stdout);
            Form1->SpeedButton1->click();
        }, Qt::QueuedConnection);
        char byte = 0;
        while (::read(neverWritten[0], &byte, 1) != 0) {
        }
    });
    FakePlatform platform;
    platform.nextFolder = folder;
    const int code = runGuarded([&application, &platform] {
        auto window = std::make_unique<TForm1>(nullptr, &platform);
        Form1 = window.get();
        window->show();
        window->SBExploreClick();
        application.exec();
        Form1 = nullptr;
    });
    leaveWithoutWaitingFor(*DecodeWorkers::pool());
    return code;
}

// The pictures placed before the failing file keep their place, size and
// pixels, and each still opens its own file.
void BadInputTest::checkPicturesBefore(TForm1 &window, FakePlatform &platform, int count)
{
    QCOMPARE(window.ListeImages.size() >= count, true);
    int top = 10;
    for (int i = 0; i < count; ++i) {
        const ColumnPicture &picture = window.ListeImages.at(i);
        QVERIFY(picture.isValid());
        QCOMPARE(picture.geometry(), QRect(QPoint(10, top), kBeforeSize));
        const QPoint inside = showPicture(window, i);
        QTRY_COMPARE(window.ScrollBox1->viewport()->grab().toImage().pixelColor(inside), kBeforeColour);
        clickPicture(window, i);
        QCOMPARE(platform.paintedPaths.last(), window.ListeFichiers.at(i));
        top += picture.height() + 10;
    }
}

int main(int argc, char *argv[])
{
    // The closing child syncs the settings on its way out: never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    Application application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kClosingChild) == 0)
        return closeDuringABlockedRead(application, QString::fromLocal8Bit(argv[2]));
    BadInputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_badinput.moc"
