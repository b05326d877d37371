// A shown column follows its folder: files written, rewritten, added,
// removed or renamed on disk show in the column, gathered into few updates,
// without moving what the view shows.
#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "column/FolderFollower.h"
#include "column/PictureColumn.h"
#include "pixels/PixelStore.h"
#include "scan/ImageScan.h"

#include <QBuffer>
#include <QDir>
#include <QSaveFile>
#include <QTimer>

#include <memory>
#include <thread>

#ifdef LUMIVANE_BLOCKFS
#include "BlockingFileSystem.h"
#endif

namespace {

// Milliseconds, and only an upper bound: the waits below poll or listen for a signal, so a passing
// run goes on as soon as its condition holds.
constexpr int kTimeout = 20000;

// Encodes in memory, so that a test can write the file whole, in two halves, or cut short.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes over the file in place, as a paint program that truncates does.
bool rewrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short or failed write gives a count other than the array's size, so it returns false. The
    // file closes when the local goes out of scope.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Writes a new file beside it and renames it over the old one.
bool replace(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // The chain commits only after a full write. Without commit() the QSaveFile drops its
    // temporary file and the old picture stays untouched.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// File names in column order, without folders, so one comparison checks both which pictures are
// there and their order.
QStringList names(const ColumnModel &model)
{
    QStringList names;
    for (int index = 0; index < model.count(); ++index)
        names.append(QFileInfo(model.at(index).path).fileName());
    return names;
}

// The colour at the middle of a picture, or 0 while it has no pixels. An opaque colour has alpha
// 255, so 0 can't be mistaken for one of the solid colours used here.
QRgb shownPixel(const ColumnModel &model, int index)
{
    const ColumnModel::Entry &entry = model.at(index);
    return entry.pixels.isNull() ? 0 : entry.pixels.pixel(entry.size.width() / 2, entry.size.height() / 2);
}

// A column shown in a view, as the window holds it.
struct Shown
{
    // The spy is attached before start(), so the end of the pass can't be missed. A constructor
    // can't fail a test by itself, so the outcome goes into ready, which callers check with
    // QVERIFY.
    explicit Shown(const QStringList &paths)
    {
        view.resize(300, 400);
        view.show();
        column = std::make_unique<PictureColumn>(&view, paths);
        QSignalSpy finished(column.get(), &PictureColumn::finished);
        column->start();
        ready = finished.wait(kTimeout);
    }
    ~Shown()
    {
        // The column goes first, since it was given a pointer to the view; only then is the view
        // emptied.
        column.reset();
        view.clear();
    }

    // Attaches a follower to the column and runs the event loop until its first look is over,
    // whichever of the two signals reports it. Returns null if neither comes in time. A test must
    // not change files before this returns, or the change could be taken for the starting state.
    FolderFollower *follow(const QString &folder)
    {
        auto *follower = new FolderFollower(column.get(), folder);
        QSignalSpy upToDate(follower, &FolderFollower::upToDate);
        QSignalSpy updated(follower, &FolderFollower::updated);
        // The first look stamps the files as they are.
        const bool looked = QTest::qWaitFor([&] { return upToDate.count() + updated.count() > 0; }, kTimeout);
        return looked ? follower : nullptr;
    }

    // Declared before the column, so it is destroyed after it: members go in reverse order.
    ColumnView view;
    std::unique_ptr<PictureColumn> column;
    bool ready = false;
};

} // namespace

// Except for comparesListings, which checks the comparison alone, the tests change real files on
// disk and then poll the column or the window until the change shows. Nothing tells the column
// directly that a file changed.
class FolderFollowerTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Runs after every data row as well. The count of used pixels is polled, not read once, so
        // pixels let go a little later still pass while a leak fails.
        QTRY_COMPARE_WITH_TIMEOUT(PixelStore::processUsed(), qint64(0), 5000);
    }
    void comparesListings_data();
    void comparesListings();
    void burstCostsFewUpdates();
    void rewrittenPictureShowsInPlace_data();
    void rewrittenPictureShowsInPlace();
    void filesComeGoAndMove_data();
    void filesComeGoAndMove();
    void halfWrittenSaveIsTriedAgain_data();
    void halfWrittenSaveIsTriedAgain();
    void fileLeftBrokenIsMarked();
    void deadStorageLeavesTheColumn();
    void windowFollowsTheChosenFolderOnly();
};

void FolderFollowerTest::comparesListings_data()
{
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("listed");
    // For each listed file, the shown one it was (-1: new), and the files to decode.
    QTest::addColumn<QList<int>>("from");
    // These are positions in the new listing, not in the shown one.
    QTest::addColumn<QList<int>>("decode");

    // "name:stamp": "b:1" and "x:1" are the same file under two names.
    QTest::newRow("same") << QStringList{"a:0", "b:1"} << QStringList{"a:0", "b:1"}
                          << QList<int>{0, 1} << QList<int>{};
    // The same name with another stamp keeps its link to the shown picture (from is 1) and is
    // decoded again.
    QTest::newRow("rewritten") << QStringList{"a:0", "b:1"} << QStringList{"a:0", "b:2"}
                               << QList<int>{0, 1} << QList<int>{1};
    QTest::newRow("added") << QStringList{"a:0", "c:1"} << QStringList{"a:0", "b:5", "c:1"}
                           << QList<int>{0, -1, 1} << QList<int>{1};
    // The removed file is known only by its absence: 1 is missing from {0, 2}, and c, once third,
    // is now second.
    QTest::newRow("removed") << QStringList{"a:0", "b:1", "c:2"} << QStringList{"a:0", "c:2"}
                             << QList<int>{0, 2} << QList<int>{};
    // Position 0 now holds what was shown at 1, and the reverse. A move alone costs no decode.
    QTest::newRow("moved") << QStringList{"a:0", "b:1"} << QStringList{"b:1", "a:0"}
                           << QList<int>{1, 0} << QList<int>{};
    // No shown file is called x, but its stamp 1 is that of b, which is gone from the listing, so
    // x takes over b's picture without a decode.
    QTest::newRow("renamed") << QStringList{"a:0", "b:1"} << QStringList{"a:0", "x:1"}
                             << QList<int>{0, 1} << QList<int>{};
    // Neither the name nor the stamp matches here, so nothing links x to b: it counts as new and
    // is decoded.
    QTest::newRow("renamed and rewritten") << QStringList{"a:0", "b:1"} << QStringList{"a:0", "x:2"}
                                           << QList<int>{0, -1} << QList<int>{1};
    // Stamps alone can't tell these two apart, so they are paired in order: x takes a's picture
    // and y takes b's.
    QTest::newRow("two with one stamp") << QStringList{"a:1", "b:1"} << QStringList{"x:1", "y:1"}
                                        << QList<int>{0, 1} << QList<int>{};
    // A shown file without a stamp can't be said to have changed: a keeps its picture and is not
    // decoded, though the listing now has a stamp for it.
    QTest::newRow("stamp unknown") << QStringList{"a:-", "b:1"} << QStringList{"a:3", "b:1"}
                                   << QList<int>{0, 1} << QList<int>{};
}

void FolderFollowerTest::comparesListings()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, listed);
    QFETCH(QList<int>, from);
    QFETCH(QList<int>, decode);
    // Turns "b:5" into the name b with the stamp {500, 7, 1}, and "a:-" into a with a default
    // stamp. Only the first stamp field varies, so it alone sets files apart.
    const auto stamped = [](const QStringList &names) {
        StampedListing listing;
        for (const QString &name : names) {
            const QString stamp = name.section(u':', 1);
            listing.push_back({name.section(u':', 0, 0),
                               stamp == u"-" ? FileStamp() : FileStamp{stamp.toInt() * 100, 7, 1}});
        }
        return listing;
    };
    const FolderChanges changes = compareListings(stamped(shown), stamped(listed));
    QCOMPARE(QList<int>(changes.from.begin(), changes.from.end()), from);
    QCOMPARE(QList<int>(changes.decode.begin(), changes.decode.end()), decode);
    // Order counts: the "moved" row has nothing to decode, yet is not unchanged. The "stamp
    // unknown" row is named apart because its texts differ, "a:-" against "a:3", while the column
    // has nothing to do.
    QCOMPARE(changes.unchanged, shown == listed || QTest::currentDataTag() == QByteArray("stamp unknown"));
}

void FolderFollowerTest::burstCostsFewUpdates()
{
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths.append(folder.add(QStringLiteral("depart%1.png").arg(i), solid(QSize(20, 10), Qt::red)));
    Shown shown(paths);
    QVERIFY(shown.ready);
    FolderFollower *follower = shown.follow(QFileInfo(paths.first()).path());
    QVERIFY(follower);
    // Taken after the first look, so that only updates caused by the burst are counted.
    const int before = follower->updateCount();

    // A camera import: many files, one after the other, while the window runs.
    constexpr int kBurst = 500;
    const QByteArray bytes = pngBytes(solid(QSize(8, 6), Qt::green));
    // Writes from another thread because the test's own thread must keep running the event loop,
    // in which the column is updated meanwhile.
    std::thread writer([&folder, &bytes] {
        for (int i = 0; i < kBurst; ++i) {
            QFile file(folder.path(QStringLiteral("IMG_%1.png").arg(i, 4, 10, QLatin1Char('0'))));
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }
    });
    // A failing check returns from the function at once, and destroying a thread that is still
    // joinable ends the program. Declared last, the guard joins before folder and bytes, which the
    // thread uses, are gone.
    const auto join = qScopeGuard([&writer] { writer.join(); });
    QTRY_COMPARE_WITH_TIMEOUT(shown.view.model()->count(), kBurst + 3, kTimeout);
    const int updates = follower->updateCount() - before;
    qInfo("%d files written in a burst: %d updates of the column", kBurst, updates);
    // One update per file would make 500. At most ten are allowed, and at least one shows that the
    // pictures came through the follower.
    QVERIFY2(updates >= 1 && updates <= 10, qPrintable(QString::number(updates)));
    QStringList expected;
    // A fresh listing gives the expected order, so pictures merged in step by step must end where
    // a new pass would put them.
    for (const QString &path : listImageFiles(QFileInfo(paths.first()).path()))
        expected.append(QFileInfo(path).fileName());
    QCOMPARE(names(*shown.view.model()), expected);
    // Index 502 is the last of the 503 entries and comes from the burst, so green there shows that
    // new files are decoded and not merely listed.
    QTRY_COMPARE_WITH_TIMEOUT(shownPixel(*shown.view.model(), kBurst + 2), QColor(Qt::green).rgb(), kTimeout);
}

void FolderFollowerTest::rewrittenPictureShowsInPlace_data()
{
    QTest::addColumn<int>("rewritten");
    QTest::addColumn<int>("newHeight");
    // True saves by renaming a new file over the old one, false by truncating and writing the same
    // file.
    QTest::addColumn<bool>("byRename");

    // The view shows picture 3 at its top.
    QTest::newRow("in view, same size, in place") << 3 << 100 << false;
    QTest::newRow("in view, same size, renamed over") << 3 << 100 << true;
    QTest::newRow("in view, taller") << 4 << 260 << false;
    QTest::newRow("above the view, taller") << 1 << 300 << false;
    QTest::newRow("above the view, shorter") << 1 << 30 << true;
}

void FolderFollowerTest::rewrittenPictureShowsInPlace()
{
    QFETCH(int, rewritten);
    QFETCH(int, newHeight);
    QFETCH(bool, byRename);
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 8; ++i)
        paths.append(folder.add(QStringLiteral("photo%1.png").arg(i), solid(QSize(120, 100), Qt::red)));
    // As the listing names them, which the column keeps.
    paths = listImageFiles(QFileInfo(paths.first()).path());
    QCOMPARE(paths.size(), 8);
    Shown shown(paths);
    QVERIFY(shown.ready);
    FolderFollower *follower = shown.follow(QFileInfo(paths.first()).path());
    QVERIFY(follower);
    ColumnView &view = shown.view;
    // Leaves the top of picture 3 five pixels below the view's edge. With a margin and gaps of
    // ten, the tops are 10, 120, 230 and 340, so the offset is 335 and pictures 0 to 2 lie wholly
    // above the view.
    view.setOffset(view.model()->at(3).top - 5);
    const int shownTop = view.pictureRect(3).top();
    const qint64 before = view.offset();

    const QByteArray bytes = pngBytes(solid(QSize(120, newHeight), Qt::blue));
    QVERIFY(byRename ? replace(paths[rewritten], bytes) : rewrite(paths[rewritten], bytes));
    QTRY_COMPARE_WITH_TIMEOUT(shownPixel(*view.model(), rewritten), QColor(Qt::blue).rgb(), kTimeout);
    QCOMPARE(view.model()->at(rewritten).size, QSize(120, newHeight));
    QCOMPARE(view.model()->count(), 8);
    QCOMPARE(view.model()->at(rewritten).path, paths[rewritten]);
    // What the view showed at its top stays there.
    QCOMPARE(view.pictureRect(3).top(), shownTop);
    // Only a change above the view may move the offset. When picture 1 grows from 100 to 300, the
    // offset has to grow by the same 200 for picture 3 to stay where it is.
    if (rewritten >= 3)
        QCOMPARE(view.offset(), before);
    // The others keep their pixels.
    QCOMPARE(shownPixel(*view.model(), rewritten == 0 ? 1 : 0), QColor(Qt::red).rgb());
    // Counted since the follower was made, so the first look must have cost no update, and the
    // whole save, truncation and writing included, exactly one.
    QCOMPARE(follower->updateCount(), 1);
}

void FolderFollowerTest::filesComeGoAndMove_data()
{
    // A small command: add, remove or rename, followed by one or two file names.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");

    // Kinds come in their order: bmp, jpg, then png.
    QTest::newRow("added") << "add b.png" << QStringList{"d.jpg", "a.png", "b.png", "c.png", "e.png"};
    QTest::newRow("added, an earlier kind") << "add z.bmp"
                                            << QStringList{"z.bmp", "d.jpg", "a.png", "c.png", "e.png"};
    QTest::newRow("removed") << "remove c.png" << QStringList{"d.jpg", "a.png", "e.png"};
    // The new name changes the place too: from last, e.png moves up between a.png and c.png.
    QTest::newRow("renamed") << "rename e.png b.png" << QStringList{"d.jpg", "a.png", "b.png", "c.png"};
    // The file still exists, but under a name that is not a picture's, so it leaves the column as
    // if removed.
    QTest::newRow("renamed to no picture") << "rename a.png a.txt" << QStringList{"d.jpg", "c.png", "e.png"};
}

void FolderFollowerTest::filesComeGoAndMove()
{
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    PictureFolder folder;
    QStringList paths;
    for (const char *name : {"d.jpg", "a.png", "c.png", "e.png"})
        paths.append(folder.add(QString::fromLatin1(name), solid(QSize(30, 20), Qt::red),
                                QByteArray(name).endsWith("jpg") ? "JPG" : "PNG"));
    // Listed again because the files were written in another order than the listing's, and the
    // column must start from the listing's.
    paths = listImageFiles(QFileInfo(paths.first()).path());
    Shown shown(paths);
    QVERIFY(shown.ready);
    QVERIFY(shown.follow(QFileInfo(paths.first()).path()));

    const QStringList words = change.split(u' ');
    if (words[0] == u"add")
        QVERIFY(!folder.add(words[1], solid(QSize(40, 25), Qt::green), words[1].endsWith(u"bmp") ? "BMP" : "PNG").isEmpty());
    else if (words[0] == u"remove")
        QVERIFY(QFile::remove(folder.path(words[1])));
    else
        QVERIFY(QFile::rename(folder.path(words[1]), folder.path(words[2])));
    QTRY_COMPARE_WITH_TIMEOUT(names(*shown.view.model()), expected, kTimeout);
    // The column's own list of paths has to change along with the view's model.
    QCOMPARE(shown.column->paths().size(), expected.size());
    if (words[0] == u"add") {
        const int added = int(expected.indexOf(words[1]));
        QTRY_COMPARE_WITH_TIMEOUT(shownPixel(*shown.view.model(), added), QColor(Qt::green).rgb(), kTimeout);
    }
    // Every picture kept its pixels, or got them back.
    for (int index = 0; index < shown.view.model()->count(); ++index)
        QTRY_VERIFY_WITH_TIMEOUT(shownPixel(*shown.view.model(), index) != 0, kTimeout);
}

void FolderFollowerTest::halfWrittenSaveIsTriedAgain_data()
{
    QTest::addColumn<bool>("newFile");

    QTest::newRow("a shown picture saved again") << false;
    QTest::newRow("a new picture") << true;
}

void FolderFollowerTest::halfWrittenSaveIsTriedAgain()
{
    QFETCH(bool, newFile);
    PictureFolder folder;
    const QStringList paths{folder.add(QStringLiteral("a.png"), solid(QSize(200, 150), Qt::red)),
                            folder.add(QStringLiteral("b.png"), solid(QSize(200, 150), Qt::red))};
    Shown shown(paths);
    QVERIFY(shown.ready);
    FolderFollower *follower = shown.follow(QFileInfo(paths.first()).path());
    QVERIFY(follower);
    // Made after the first look, so any signal it counts comes from a later one.
    QSignalSpy looked(follower, &FolderFollower::upToDate);

    const QString path = newFile ? folder.path(QStringLiteral("c.png")) : paths[1];
    // Banded, not of one colour, so that the full comparison below would notice rows that are
    // missing or left over from a half decode.
    QImage image = banded(QSize(200, 150), 7);
    const QByteArray bytes = pngBytes(image);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(bytes.left(bytes.size() / 2)) > 0);
    // Pushes the first half out of QFile's buffer. The file stays open, so on disk it is cut off
    // until the second half comes.
    QVERIFY(file.flush());
    // The half-written file was looked at, and left as it was.
    QTRY_VERIFY_WITH_TIMEOUT(looked.count() > 0, kTimeout);
    // Holds for both rows: a new file gets no place yet, and index 1 is b.png either way, still
    // with its old red pixels.
    QCOMPARE(shown.view.model()->count(), 2);
    QCOMPARE(shownPixel(*shown.view.model(), 1), QColor(Qt::red).rgb());
    QVERIFY(file.write(bytes.mid(bytes.size() / 2)) > 0);
    file.close();
    const int index = newFile ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(shown.view.model()->count(), index + 1, kTimeout);
    // Both sides are converted to one format, as a decoded picture may be stored in another than
    // the one it was drawn in.
    QTRY_COMPARE_WITH_TIMEOUT(shown.view.model()->at(index).pixels.convertToFormat(QImage::Format_RGB32),
                              image.convertToFormat(QImage::Format_RGB32), kTimeout);
    // The failed try must leave no mark on a picture that was read in the end.
    QVERIFY(shown.view.model()->at(index).reason.isNull());
}

void FolderFollowerTest::fileLeftBrokenIsMarked()
{
    PictureFolder folder;
    const QStringList paths{folder.add(QStringLiteral("a.png"), solid(QSize(20, 15), Qt::red))};
    Shown shown(paths);
    QVERIFY(shown.ready);
    QVERIFY(shown.follow(QFileInfo(paths.first()).path()));
    const QByteArray bytes = pngBytes(solid(QSize(300, 200), Qt::blue));
    // A third of a PNG, and no more is ever written, so unlike the half-written save above this
    // one can't succeed later.
    QVERIFY(!folder.addBytes(QStringLiteral("b.png"), bytes.left(bytes.size() / 3)).isEmpty());
    // Tried a few times, once writes have settled, then marked in its place.
    QTRY_COMPARE_WITH_TIMEOUT(shown.view.model()->count(), 2, kTimeout);
    QVERIFY(!shown.view.model()->at(1).reason.isEmpty());
}

void FolderFollowerTest::deadStorageLeavesTheColumn()
{
#ifndef LUMIVANE_BLOCKFS
    QSKIP("no FUSE file system on this system");
#else
    BlockingFileSystem storage;
    // The pixels are never set, since only the number of files and how long calls take matter
    // here.
    QImage(QSize(30, 20), QImage::Format_RGB32).save(storage.source(QStringLiteral("a.png")));
    QImage(QSize(30, 20), QImage::Format_RGB32).save(storage.source(QStringLiteral("b.png")));
    if (!storage.mount())
        QSKIP(qPrintable(storage.skipReason()));
    const QStringList paths = listImageFiles(storage.path());
    QCOMPARE(paths.size(), 2);
    Shown shown(paths);
    QVERIFY(shown.ready);
    // The storage stops answering, and tells nobody of a file that comes.
    storage.blockRoot();
    QVERIFY(QImage(QSize(30, 20), QImage::Format_RGB32).save(storage.source(QStringLiteral("c.png"))));
    QElapsedTimer took;
    took.start();
    // Made directly and not through follow(), which would wait for a first look that can't end
    // while the storage is blocked.
    auto *follower = new FolderFollower(shown.column.get(), storage.path());
    follower->lookAgain();
    QVERIFY2(took.elapsed() < 500, "the window waited for the storage");
    // Makes sure that a request really hangs in the storage; until then the checks below would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(storage.isBlocked(QStringLiteral("root")), kTimeout);
    // The window goes on: events are handled, the column stays as it was.
    bool answered = false;
    // The timer can fire only if the event loop runs, so it shows that the stuck request holds up
    // some other thread than this one.
    QTimer::singleShot(50, &shown.view, [&answered] { answered = true; });
    QTRY_VERIFY(answered);
    QCOMPARE(shown.view.model()->count(), 2);
    QCOMPARE(follower->updateCount(), 0);
    // Leaving the folder does not wait for it either.
    took.restart();
    delete follower;
    shown.column.reset();
    // Covers both steps, the follower and then the column, while the storage is still blocked; it
    // is unmounted only afterwards.
    QVERIFY(took.elapsed() < 500);
    storage.unmount();
#endif
}

void FolderFollowerTest::windowFollowsTheChosenFolderOnly()
{
    PictureFolder first;
    PictureFolder second;
    const QString firstFolder = QFileInfo(first.add(QStringLiteral("a.png"), solid(QSize(30, 20), Qt::red))).path();
    first.add(QStringLiteral("c.png"), solid(QSize(30, 20), Qt::red));
    const QString secondFolder = QFileInfo(second.add(QStringLiteral("x.png"), solid(QSize(30, 20), Qt::blue))).path();
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    // Chooses a folder as a user would, through the button, and waits for its pass to end. The spy
    // comes before the click, so a pass that ends quickly still counts.
    const auto explore = [&](const QString &folder) {
        QSignalSpy finished(&window, &TForm1::columnFinished);
        platform.nextFolder = folder;
        window.SBExploreClick();
        return QTest::qWaitFor([&finished] { return finished.count() > 0; }, kTimeout);
    };
    // The window's pictures and its file names must match position by position. The sizes are
    // compared first, which keeps the indexes in range.
    const auto listsTheColumn = [&window] {
        if (window.ListeImages.size() != window.ListeFichiers.size())
            return false;
        for (qsizetype i = 0; i < window.ListeImages.size(); ++i) {
            if (window.ListeImages[i].path() != window.ListeFichiers[i])
                return false;
        }
        return true;
    };

    QVERIFY(explore(firstFolder));
    QVERIFY(!first.add(QStringLiteral("b.png"), solid(QSize(40, 20), Qt::green)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(window.ListeFichiers, listImageFiles(firstFolder), kTimeout);
    // Checked at once, without polling: as soon as the file names are up to date, the pictures
    // must be too.
    QVERIFY(listsTheColumn());
    // The new picture is 40 wide and its neighbours 30, so the size shows that b.png itself stands
    // between a.png and c.png.
    QCOMPARE(window.ListeImages[1].size(), QSize(40, 20));

    // Another folder: the first one is no longer followed.
    QVERIFY(explore(secondFolder));
    // Written before y.png, so that a follower still watching the first folder would have its
    // chance to act by the time the second folder's change shows.
    QVERIFY(!first.add(QStringLiteral("d.png"), solid(QSize(30, 20), Qt::red)).isEmpty());
    QVERIFY(!second.add(QStringLiteral("y.png"), solid(QSize(30, 20), Qt::blue)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(window.ListeFichiers, listImageFiles(secondFolder), kTimeout);
    QVERIFY(listsTheColumn());
    // x.png and y.png only; d.png from the first folder would make it three.
    QCOMPARE(window.ScrollBox1->model()->count(), 2);
    window.ViderImages();
}

QTEST_MAIN(FolderFollowerTest)
#include "tst_folderfollower.moc"
