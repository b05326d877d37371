/*
 * Tests how a store of picture memory counts its blocks, uses them again and keeps old pixels from
 * showing. In most tests an admission grants the bytes, allocate() turns it into a QImage, and
 * dropping the last copy of that image puts its block in the pool, where a later picture can take
 * it. The tests follow a block by its address, and the totals by used(), pooled() and the
 * process-wide processUsed(). The first tests drive the store directly, the next one runs a
 * DecodeJob on it, and the last shows two folders in a window.
 */
#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "Unit1.h"
#include "column/DecodeJob.h"
#include "column/DecodeWorkers.h"
#include "column/PictureColumn.h"
#include "pixels/PixelStore.h"
#include "decode/PictureDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QTest>

#include <vector>

namespace {

constexpr int kPassTimeout = 60000;
// Opaque red. varied() gives every pixel a blue of 90, so this value, with no blue, is none of the
// colours it draws.
constexpr QRgb kMarker = 0xffff0000;

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Rows of changing colours, so that a cut file leaves rows unwritten.
QImage varied(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Red grows by 4 a column and green by 4 a row, and both start over after 64: column 63 gives
    // 252, column 64 gives 0.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 4 % 256, 90));
    return image;
}

// Pixels made in `store` as a decode makes them: admitted, then allocated.
QImage admitted(const std::shared_ptr<PixelStore> &store, QSize size)
{
    // The admission is a local and ends when this helper returns, while the image lives on; from
    // then on its bytes have to stay counted through the image alone.
    PixelStore::Admission admission = store->tryAdmit(PixelStore::bytesFor(size), true);
    return store->allocate(size, QImage::Format_RGB32, &admission);
}

// Blocks are told apart by address. constBits() is needed because bits() would copy shared pixels
// and give the copy's address. Two pictures on one block would count once, so the size of the set
// also tells whether each has its own.
QSet<const uchar *> pixelAddresses(const ColumnModel &model)
{
    QSet<const uchar *> addresses;
    for (int index = 0; index < model.count(); ++index) {
        if (!model.at(index).pixels.isNull())
            addresses.insert(model.at(index).pixels.constBits());
    }
    return addresses;
}

} // namespace

// Qt Test runs a slot once for each row that its namesake ending in _data adds. Only processUsed()
// carries over from one test to the next, so the tests that use it compare with a value taken at
// their start.
class PixelStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void accountingReturnsToZero_data();
    void accountingReturnsToZero();
    void givenBackMemoryServesTheNextPicture_data();
    void givenBackMemoryServesTheNextPicture();
    void poolPastTheLimitServesNoDecode();
    void pooledMemoryCountsInTheBudget_data();
    void pooledMemoryCountsInTheBudget();
    void readersNeverSeeAnotherPicturesPixels_data();
    void readersNeverSeeAnotherPicturesPixels();
    void theNextFolderReusesTheLastOnesMemory();
};

void PixelStoreTest::accountingReturnsToZero_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("outliveTheStore");

    QTest::newRow("icons, slabs") << QSize(64, 48) << 500 << false;
    QTest::newRow("icons outliving their store") << QSize(64, 48) << 500 << true;
    QTest::newRow("large pictures") << QSize(1500, 1000) << 6 << false;
    QTest::newRow("large pictures outliving their store") << QSize(1500, 1000) << 6 << true;
    // At four bytes a pixel a line takes 333 x 4 = 1332 bytes, which is no multiple of 8, so
    // rounding lines up to a wider alignment adds bytes. The checks with >= leave room for that.
    QTest::newRow("odd widths, padded lines") << QSize(333, 77) << 40 << false;
}

void PixelStoreTest::accountingReturnsToZero()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(bool, outliveTheStore);
    const qint64 before = PixelStore::processUsed();
    std::shared_ptr<PixelStore> store = PixelStore::create(qint64(1) << 30);
    std::vector<QImage> pictures;
    for (int i = 0; i < count; ++i) {
        pictures.push_back(admitted(store, size));
        QVERIFY(!pictures.back().isNull());
        // Writes to the whole picture, so its memory is used and not just counted. The modulo
        // keeps red in QColor's range of 0 to 255: with 500 pictures, number 256 starts over at 0.
        pictures.back().fill(QColor(i % 256, 0, 0));
    }
    QVERIFY(store->used() >= count * PixelStore::bytesFor(size));
    QCOMPARE(PixelStore::processUsed(), before + store->used() + store->pooled());

    if (outliveTheStore) {
        // The order matters: the test lets go of the store while the images still hold their
        // pixels, and frees them only afterwards. With no pool left to keep the blocks, the count
        // has to fall straight back to its start.
        store.reset();
        pictures.clear();
        QCOMPARE(PixelStore::processUsed(), before);
        return;
    }
    pictures.clear();
    // Given back, still mapped, and counted as the pool's.
    QCOMPARE(store->used(), qint64(0));
    QVERIFY(store->pooled() >= count * PixelStore::bytesFor(size));
    QCOMPARE(PixelStore::processUsed(), before + store->pooled());
    // The pool goes with its store, so only here does the process-wide count drop to where it
    // began.
    store.reset();
    QCOMPARE(PixelStore::processUsed(), before);
}

void PixelStoreTest::givenBackMemoryServesTheNextPicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("next");

    QTest::newRow("large, same size") << QSize(1500, 1000) << QSize(1500, 1000);
    // Needs 1490 x 1000 x 4 = 5,960,000 bytes where the block was made for 6,000,000, so the pool
    // has to accept a block that is slightly too big.
    QTest::newRow("large, a little smaller") << QSize(1500, 1000) << QSize(1490, 1000);
    QTest::newRow("icon, same size") << QSize(64, 48) << QSize(64, 48);
}

void PixelStoreTest::givenBackMemoryServesTheNextPicture()
{
    QFETCH(QSize, size);
    QFETCH(QSize, next);
    const std::shared_ptr<PixelStore> store = PixelStore::create(qint64(256) << 20);
    QImage first = admitted(store, size);
    // Kept only to be compared; it must not be read through once the image is gone.
    const uchar *address = first.constBits();
    first = QImage();
    // Taken after the block went back, so a reuse has to leave this sum unchanged: the bytes move
    // from pooled to used, and nothing more is mapped.
    const qint64 held = store->used() + store->pooled();

    // Reserved before any room is asked for: the decode needs none.
    PixelStore::Admission admission;
    QVERIFY(store->reserve(admission, next, QImage::Format_RGB32));
    QVERIFY(admission.bytes() >= PixelStore::bytesFor(next));
    const QImage second = store->allocate(next, QImage::Format_RGB32, &admission);

    QCOMPARE(second.constBits(), address);
    QCOMPARE(store->used() + store->pooled(), held);
    QCOMPARE(store->pooled(), held - store->used());
}

void PixelStoreTest::poolPastTheLimitServesNoDecode()
{
    // A picture bigger than the whole budget, decoded past the limit.
    const QSize size(1500, 1000);
    const qint64 bytes = PixelStore::bytesFor(size);
    const std::shared_ptr<PixelStore> store = PixelStore::create(bytes / 2);
    PixelStore::Admission over = store->admit(bytes, {});
    QVERIFY(over.isOverdraft());
    QImage first = store->allocate(size, QImage::Format_RGB32, &over);
    QVERIFY(!first.isNull());
    // Ends the first overdraft while the image keeps its pixels, so that the next admit() can be
    // granted one.
    over.reset();
    // Given back, its block waits in the pool, past the limit: the next
    // decode takes the one admission that may pass it, never that block on
    // the side, or two pictures would stand past the limit.
    PixelStore::Admission other = store->admit(bytes, {});
    QVERIFY(other.isOverdraft());
    // Given back only after the second overdraft was granted. The pool now holds a block of just
    // the right size, and reserve() still has to refuse it.
    first = QImage();
    PixelStore::Admission next;
    QVERIFY(!store->reserve(next, size, QImage::Format_RGB32));
    const QImage second = store->allocate(size, QImage::Format_RGB32, &other);
    QVERIFY(!second.isNull());
    QVERIFY2(store->peak() <= store->limit() + bytes + bytes,
             qPrintable(QString::number(store->peak())));
}

void PixelStoreTest::pooledMemoryCountsInTheBudget_data()
{
    QTest::addColumn<QSize>("given");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("wanted");

    // Pooled memory of another size is unmapped to make room.
    QTest::newRow("large blocks, then a bigger picture") << QSize(1000, 1000) << 4 << QSize(1500, 1500);
    QTest::newRow("slabs of icons, then a large picture") << QSize(64, 48) << 300 << QSize(1000, 1000);
    QTest::newRow("large blocks, then icons") << QSize(1000, 1000) << 4 << QSize(64, 48);
}

void PixelStoreTest::pooledMemoryCountsInTheBudget()
{
    QFETCH(QSize, given);
    QFETCH(int, count);
    QFETCH(QSize, wanted);
    // Room for all the given pictures and 1 MiB more. In the first row, at four bytes a pixel,
    // that is 4 x 4,000,000 + 1,048,576 = 17,048,576 bytes. The bigger picture takes 9,000,000, so
    // two of the four pooled blocks have to go before it fits.
    const qint64 limit = qint64(count) * PixelStore::bytesFor(given) + (qint64(1) << 20);
    const std::shared_ptr<PixelStore> store = PixelStore::create(limit);
    {
        // The pictures die at the end of this scope, which moves their blocks to the pool before
        // the checks below.
        std::vector<QImage> pictures;
        for (int i = 0; i < count; ++i)
            pictures.push_back(admitted(store, given));
    }
    QCOMPARE(store->used(), qint64(0));
    QVERIFY(store->pooled() > 0);

    // Enough room once the pool gives way, and never more than the limit.
    const qint64 room = limit - PixelStore::bytesFor(given);
    std::vector<QImage> pictures;
    for (qint64 taken = 0; taken + PixelStore::bytesFor(wanted) <= room;
         taken += PixelStore::bytesFor(wanted)) {
        PixelStore::Admission admission = store->tryAdmit(PixelStore::bytesFor(wanted));
        QVERIFY(admission.bytes() > 0);
        // Kept alive, so use grows with each round and the pool has to keep giving way.
        pictures.push_back(store->allocate(wanted, QImage::Format_RGB32, &admission));
        QVERIFY(!pictures.back().isNull());
        QVERIFY2(store->used() + store->pooled() <= limit,
                 qPrintable(QStringLiteral("%1 used, %2 pooled, limit %3")
                                .arg(store->used()).arg(store->pooled()).arg(limit)));
    }
    // Had the loop never run, its checks would have passed without testing anything.
    QVERIFY(!pictures.empty());
    QVERIFY(store->peak() <= limit + PixelStore::bytesFor(wanted));
}

void PixelStoreTest::readersNeverSeeAnotherPicturesPixels_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pngThroughQt");

    const QImage picture = varied(QSize(64, 64));
    const QImage large = varied(QSize(700, 500));
    // The header stands at the front and survives the cut, so the reader still finds a valid size
    // while much of the pixel data is missing.
    const auto half = [](const QByteArray &bytes) { return bytes.left(bytes.size() / 2); };
    QTest::newRow("truncated bmp, slab") << half(encoded(picture, "BMP")) << false;
    QTest::newRow("truncated bmp, large block") << half(encoded(large, "BMP")) << false;
    // Our own decoder writes every row, and grey where the file ends.
    QTest::newRow("truncated jpeg") << half(encoded(large, "JPG")) << false;
}

void PixelStoreTest::readersNeverSeeAnotherPicturesPixels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pngThroughQt);
    PictureFolder folder;
    const QString path = folder.addBytes(QStringLiteral("cut"), bytes);
    QVERIFY(!path.isEmpty());
    PictureDecoder::setPngThroughQt(pngThroughQt);
    // The setting is static and would carry over into later tests. The guard resets it even when a
    // failed QVERIFY or the QSKIP leaves the function early.
    const auto restore = qScopeGuard([] { PictureDecoder::setPngThroughQt(false); });
    QImageReader reader(path);
    const QSize size = reader.size();
    const auto format = QImage::Format(reader.imageFormat());
    QVERIFY(size.isValid());

    // Another picture's pixels, given back to the pool.
    const std::shared_ptr<PixelStore> store = PixelStore::create(qint64(256) << 20);
    // Same size and format as the reader reports, so that the decode asks for a block like this
    // one and gets it from the pool.
    QImage earlier = store->allocate(size, format);
    earlier.fill(QColor::fromRgba(kMarker));
    const uchar *address = earlier.constBits();
    earlier = QImage();

    DecodeWorkers::Request request{0, path, QImage(), PixelStore::Admission(),
                                   std::make_shared<std::atomic<bool>>(true)};
    DecodeJob job(store, request, DecodeWorkers::Pixels::KeptIfRoom, [] { return true; });
    // Called directly, so the decode runs on this thread and its result is complete on return.
    const DecodedPicture result = job.run();

    if (result.pixels.isNull())
        QSKIP("the reader gave this file up: nothing to show through");
    // Shows that the decode really wrote into the marked block; in a fresh one the search for the
    // marker would prove nothing.
    if (format == QImage::Format_RGB32)
        QCOMPARE(result.pixels.constBits(), address);
    // pixel() reports RGB32 pixels with full alpha, so a leftover one compares equal to the opaque
    // marker.
    for (int y = 0; y < result.pixels.height(); ++y)
        for (int x = 0; x < result.pixels.width(); ++x)
            QVERIFY2(result.pixels.pixel(x, y) != kMarker,
                     qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
}

void PixelStoreTest::theNextFolderReusesTheLastOnesMemory()
{
    // Both folders use one size, so a block of the first fits any picture of the second. Red
    // against blue then tells old pixels from new.
    const QSize size(500, 400);
    PictureFolder first;
    PictureFolder second;
    QStringList firstPaths;
    QStringList secondPaths;
    for (int i = 0; i < 6; ++i) {
        firstPaths.append(first.add(QStringLiteral("a%1.png").arg(i), solid(size, Qt::red)));
        secondPaths.append(second.add(QStringLiteral("b%1.png").arg(i), solid(size, Qt::blue)));
    }
    PictureColumn::setDefaults({2, qint64(64) << 20});
    const qint64 before = PixelStore::processUsed();
    // Declared outside the window's scope, so it outlives the window that is given its address.
    FakePlatform platform;
    {
        TForm1 window(nullptr, &platform);
        QVERIFY(showColumn(window, firstPaths, kPassTimeout));
        const std::shared_ptr<PixelStore> store = window.findChild<PictureColumn *>()->store();
        const QSet<const uchar *> firstPixels = pixelAddresses(*window.ScrollBox1->model());
        // Six addresses mean that all six pictures are loaded and that each has a block of its
        // own.
        QCOMPARE(firstPixels.size(), 6);
        const qint64 held = store->used() + store->pooled();

        QVERIFY(showColumn(window, secondPaths, kPassTimeout));
        // The last folder's column may linger until the loop deletes it.
        for (const PictureColumn *column : window.findChildren<PictureColumn *>())
            QCOMPARE(column->store(), store);
        const ColumnModel &model = *window.ScrollBox1->model();
        QCOMPARE(model.count(), 6);
        for (int index = 0; index < model.count(); ++index) {
            // The address shows that the block was used again, and the blue pixel that the new
            // picture was decoded into it.
            QVERIFY(firstPixels.contains(model.at(index).pixels.constBits()));
            QCOMPARE(model.at(index).pixels.pixelColor(10, 10), QColor(Qt::blue));
        }
        QVERIFY(store->used() + store->pooled() <= held);
    }
    // Workers may still be busy after the window is gone, so they are waited for first.
    // QTRY_COMPARE then keeps the event loop running until whatever is still to be deleted there
    // has given its memory back.
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE(PixelStore::processUsed(), before);
}

// This form of main creates the application object that the window in the last test needs.
QTEST_MAIN(PixelStoreTest)
#include "tst_pixelstore.moc"
