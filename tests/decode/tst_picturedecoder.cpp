/*
 * Tests PictureDecoder against files mostly built at run time. Helpers assemble pictures byte by
 * byte or through Qt's and libtiff's writers, _data functions turn them into rows, and a test
 * usually writes its row to the shared temporary folder, decodes it and checks size, colour,
 * format or the DecodeFailure. Other tests hand the decoder used buffers and look for left-over
 * pixels. The pixel hook and the PNG switch are static settings of the decoder, so the tests that
 * change them reset them through scope guards. The CMYK cases need LUMIVANE_LIBTIFF.
 */
#include "BadFiles.h"
#include "GifWriter.h"

#include "errors/Exception.h"
#include "decode/PictureDecoder.h"
#include "platform/NativeFile.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

#ifdef LUMIVANE_LIBTIFF
#include <tiffio.h>
#endif

// Lets runningOutOfMemoryHasItsOwnMessage carry the hook type in a test table column. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(PictureDecoder::PixelHook)

namespace {

// The folder comes from the environment. When the variable is unset the result is "/name", so the
// fixture is looked for in the root folder.
QString testData(const QString &name)
{
    return qEnvironmentVariable("LUMIVANE_TEST_DATA") + QLatin1Char('/') + name;
}

// With the default RGB32 format the colour's alpha is dropped; rows that need translucency pass
// ARGB32.
QImage solid(QSize size, QColor color, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(color);
    return image;
}

// WriteOnly truncates, so the rows of a test can reuse one file name. The file closes when `file`
// goes out of scope, which flushes it before the decoder opens the path.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The result of save() isn't passed on: a format without a writer gives an empty array, which
// decodesEachKind rejects before decoding.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// One uncompressed 32-bit entry of an icon file: header, pixels bottom-up, mask.
QByteArray iconEntryBitmap(const QImage &image)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The height is doubled because the icon format counts colour rows and mask rows together: a
    // 16 x 16 image is announced as 16 x 32.
    out << quint32(40) << qint32(image.width()) << qint32(image.height() * 2) << quint16(1)
        << quint16(32) << quint32(0) << quint32(0) << qint32(0) << qint32(0) << quint32(0)
        << quint32(0);
    // Each pixel goes out as 0xAARRGGBB in little-endian order, thus as blue, green, red, alpha.
    // The forced alpha makes the entry opaque.
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
            out << quint32(image.pixel(x, y) | 0xff000000u);
    // Mask rows hold one bit a pixel, padded to 4 bytes: 16 wide gives (47 / 32) * 4 = 4 bytes, 48
    // wide gives (79 / 32) * 4 = 8. Zero bits leave the pixels visible.
    const int maskStride = ((image.width() + 31) / 32) * 4;
    for (int y = 0; y < image.height(); ++y)
        for (int i = 0; i < maskStride; ++i)
            out << quint8(0);
    return bytes;
}

// An icon file holding the given images, in that order.
QByteArray iconFile(const QList<QImage> &images)
{
    // The bitmaps are built first because the directory, which precedes them in the file, needs
    // their sizes.
    QList<QByteArray> entries;
    for (const QImage &image : images)
        entries.append(iconEntryBitmap(image));
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    // Data starts behind the 6-byte header and 16 bytes per entry. For a 16 x 16 and a 48 x 48
    // image the first offset is 6 + 32 = 38; the first entry takes 40 + 1024 + 64 = 1128 bytes, so
    // the second starts at 1166.
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        // Width and height have one byte each, so a side can't exceed 256 pixels; 256 itself wraps
        // to 0, which is how the format spells it.
        out << quint8(images[i].width()) << quint8(images[i].height()) << quint8(0) << quint8(0)
            << quint16(1) << quint16(32) << quint32(entries[i].size()) << offset;
        offset += entries[i].size();
    }
    for (const QByteArray &entry : entries)
        out.writeRawData(entry.constData(), entry.size());
    return bytes;
}

// A JPEG carrying an orientation tag, as cameras write them.
QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    const QByteArray jpeg = encoded(image, "JPG");
    QByteArray exif;
    QDataStream out(&exif, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out.writeRawData("Exif\0\0", 6);
    // Offsets in this big-endian TIFF block count from "MM", so the 8 written next points just
    // past the offset field, at a directory with a single entry.
    out.writeRawData("MM\0*", 4);
    out << quint32(8) << quint16(1);
    // Tag 0x0112 is the orientation, type 3 a 16-bit value, count 1. A short sits at the front of
    // the 4-byte value field, so the padding has to follow it; the other way round a reader would
    // get 0.
    out << quint16(0x0112) << quint16(3) << quint32(1) << orientation << quint16(0);
    out << quint32(0);
    QByteArray segment("\xff\xe1", 2);
    // The length counts its own two bytes but not the marker: 32 bytes of Exif give 34, written
    // high byte first as 00 22.
    const quint16 length = quint16(exif.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
    // The start-of-image marker, two bytes, has to stay in front; the new segment goes right
    // behind it, ahead of whatever the writer put there.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A bitmap header claiming a picture far beyond any memory, with no pixels.
QByteArray absurdBitmapHeader()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(54) << quint32(0) << quint32(54);
    // The two headers take 14 + 40 = 54 bytes, so the pixel offset of 54 is the very end of the
    // file. The claimed picture would need 160,000,000,000 bytes at 32 bits a pixel.
    out << quint32(40) << qint32(200000) << qint32(200000) << quint16(1) << quint16(32)
        << quint32(0) << quint32(0) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    return bytes;
}

// A real JPEG whose frame header is changed to claim `size`.
QByteArray jpegClaiming(QSize size)
{
    QByteArray jpeg = encoded(solid(QSize(16, 16), Qt::red), "JPG");
    // FF C0 opens a baseline frame: marker 2 bytes, length 2, precision 1, then height and width,
    // high byte first. That puts the height at +5 and the width at +7; 65500 becomes FF DC.
    // Without such a frame the result is empty, which the test using it checks for.
    const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0)
        return {};
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xff);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xff);
    return jpeg;
}

// The marker a reused buffer is filled with; no fixture below holds it.
constexpr QRgb kMarker = 0xffff0000;
// Palette position of kMarker, shared by paletteEntry() and markerFilled(): an index byte left
// over in a reused 8-bit buffer turns red through the file's palette as well as through the old
// table.
constexpr int kMarkerIndex = 0xab;

// A picture without pure red whose every row differs, so that a file cut
// short loses real rows.
QImage varied(QSize size)
{
    // Red stays at or below 127, so kMarker can't occur. Green tells the rows apart: multiples of
    // 5 are distinct modulo 256 for the first 256 rows.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 3) & 0x7f, (y * 5) & 0xff, (x * y) & 0xff));
    return image;
}

// A 256-colour palette: grey ramp, blue at 1, green at 2, the marker at kMarkerIndex.
QRgb paletteEntry(int index)
{
    if (index == 1)
        return qRgb(0, 0, 255);
    if (index == 2)
        return qRgb(0, 160, 0);
    // Halving keeps the ramp at 127 or below, and no other entry is red. The RLE bitmap uses
    // indices 1 and 2 alone, so red in its picture means a left-over byte.
    return index == kMarkerIndex ? kMarker : qRgb(index / 2, index / 2, index / 2);
}

// A 16 x 16 RLE8 bitmap: the bottom row blue, then a delta jump over most of
// the picture to a short green run. What the jump passes over is never written.
QByteArray rle8BitmapWithDelta()
{
    // Counted from the bottom, the run fills row 0, the line end moves to row 1 and the delta to
    // column 4 of row 7. The green pixels land on columns 4 to 11, at y = 8 from the top. A
    // decoder has to fill what was jumped over, or old buffer content stays there.
    static const char kRle[] = "\x10\x01\x00\x00" // 16 pixels of colour 1, end of line
                               "\x00\x02\x04\x06" // delta: 4 right, 6 up
                               "\x08\x02"           // 8 pixels of colour 2
                               "\x00\x01";          // end of bitmap
    // The length is explicit because the codes contain zero bytes; the - 1 drops the literal's
    // terminator, leaving 12 bytes.
    const QByteArray rle(kRle, sizeof kRle - 1);
    // File header, info header and palette: 14 + 40 + 1024 = 1078.
    constexpr quint32 pixelsAt = 14 + 40 + 256 * 4;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(pixelsAt + rle.size()) << quint32(0) << pixelsAt;
    out << quint32(40) << qint32(16) << qint32(16) << quint16(1) << quint16(8) << quint32(1)
        << quint32(rle.size()) << qint32(2835) << qint32(2835) << quint32(256) << quint32(0);
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = paletteEntry(i);
        // Bitmap palettes store blue first and end each entry with an unused byte.
        out << quint8(qBlue(colour)) << quint8(qGreen(colour)) << quint8(qRed(colour)) << quint8(0);
    }
    out.writeRawData(rle.constData(), int(rle.size()));
    return bytes;
}

// The RLE bitmap's table as a list, so that the GIF built from it also maps kMarkerIndex to the
// marker colour.
QList<QRgb> palette()
{
    QList<QRgb> entries;
    for (int i = 0; i < 256; ++i)
        entries.append(paletteEntry(i));
    return entries;
}

// Rounds down for an odd size. What the cut loses depends on the format: the lower rows of a PNG
// or JPEG, the upper rows of a bottom-up bitmap.
QByteArray firstHalf(const QByteArray &bytes)
{
    return bytes.left(bytes.size() / 2);
}

// Pixels that held another picture, as the column hands them over for reuse.
QImage markerFilled(QSize size, QImage::Format format)
{
    QImage pixels(size, format);
    if (format == QImage::Format_Indexed8) {
        // Indexed images are filled by raw index, not by colour, so the table has to translate
        // that index into the marker. The other 255 entries are black and can't be mistaken for
        // it.
        QList<QRgb> table(256, qRgb(0, 0, 0));
        table[kMarkerIndex] = kMarker;
        pixels.setColorTable(table);
        pixels.fill(uint(kMarkerIndex));
    } else {
        pixels.fill(QColor::fromRgba(kMarker));
    }
    return pixels;
}

// Asking strerror() at run time makes the expected messages follow the system's wording and
// language.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why `path` can't be opened, as the system words it: the text of `error`
// where the system reports errno values, else its own words for the path.
QString systemReason(int error, const QString &path)
{
    // The probe opens a path that isn't expected to exist. A reason equal to strerror(ENOENT)
    // shows that errno texts are in use, and then `error` alone decides. Otherwise `error` is
    // ignored and `path` is opened right here, so it must already be in the state the test will
    // find.
    QString missing;
    NativeFile::openRegularFile(QStringLiteral("/no/such/folder/x.png"), &missing);
    if (missing == systemReason(ENOENT))
        return systemReason(error);
    QString reason;
    NativeFile::openRegularFile(path, &reason);
    return reason;
}

#ifdef LUMIVANE_LIBTIFF

using Inks = std::array<quint8, 4>;

// The tests fill this as an aggregate, so the field order counts: moving a field would shift the
// values in their braces.
struct TiffLayout
{
    QSize size;
    int bits = 8;
    int compression = COMPRESSION_NONE;
    // Written as a tag only; cmykTiff() moves no pixels for it, so `size` is that of the stored
    // raster, before any turning.
    int orientation = ORIENTATION_TOPLEFT;
    // Selects BigTIFF, which has 64-bit offsets.
    bool big = false;
    int rowsPerStrip = 1;
};

// A CMYK TIFF written by libtiff at `file`, the inks of each pixel given in
// 8 bits (repeated in both bytes at 16).
QByteArray cmykTiff(const QString &file, const TiffLayout &layout,
                    const std::function<Inks(int x, int y)> &inks)
{
    // The file stays behind after the call, and cmykTiffsMatchQtsReaderInEachOrientation decodes
    // it in place. An empty result means that opening, writing or reading back failed.
    TIFF *tiff = TIFFOpen(QFile::encodeName(file).constData(), layout.big ? "w8" : "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.size.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.size.height());
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    // The four inks of a pixel sit side by side, which is how the line buffer is filled below.
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    const int bytes = layout.bits / 8;
    QByteArray line(layout.size.width() * 4 * bytes, '\0');
    for (int y = 0; y < layout.size.height(); ++y) {
        for (int x = 0; x < layout.size.width(); ++x) {
            const Inks ink = inks(x, y);
            // At 16 bits the factor 257 repeats the byte: 128 becomes 0x8080 and 255 becomes
            // 65535, so both depths stand for the same share of ink.
            for (int i = 0; i < 4; ++i) {
                if (bytes == 1)
                    line[x * 4 + i] = char(ink[i]);
                else
                    reinterpret_cast<quint16 *>(line.data())[x * 4 + i] = quint16(ink[i] * 257);
            }
        }
        if (TIFFWriteScanline(tiff, line.data(), quint32(y), 0) < 0) {
            TIFFClose(tiff);
            return {};
        }
    }
    // Closing writes out the directory, so it has to come before the file is read back.
    TIFFClose(tiff);
    QFile written(file);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

// Cyan, magenta, yellow, black, none and half black, a column each.
Inks knownInks(int x, int)
{
    // Each row repeats the same six columns, so swapped inks or shifted samples show up as wrong
    // columns. The order must stay in step with kColours.
    static const Inks kInks[] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0},
                                 {0, 0, 0, 255}, {0, 0, 0, 0},   {0, 0, 0, 128}};
    return kInks[x % 6];
}

QColor knownColour(int x)
{
    // Index for index with kInks. A channel is (255 - ink) * (255 - black) / 255, so 128 of black
    // gives 127.
    static const QColor kColours[] = {QColor(0, 255, 255), QColor(255, 0, 255), QColor(255, 255, 0),
                                      QColor(0, 0, 0),     QColor(255, 255, 255), QColor(127, 127, 127)};
    return kColours[x % 6];
}

Inks variedInks(int x, int y)
{
    // In a 7 x 4 picture magenta changes with the row and column 0 alone carries black, so a
    // mirrored or turned result can't pass for the right one. All values are even: magenta never
    // reaches 255, and the pure red of kMarker can't arise.
    return {quint8(x * 40), quint8(y * 70), quint8((x * y * 30) & 0xff), quint8(x == 0 ? 200 : 0)};
}

// A CMYK header claiming a picture of `size` and one strip of a few bytes.
QByteArray cmykTiffClaiming(const QString &file, QSize size)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(file).constData(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, size.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, size.height());
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    // One strip nominally covers the whole height. It is written raw, so its 64 bytes are stored
    // as they are, whatever the header promises: 65535 x 65535 pixels of 4 bytes would be some 17
    // GB.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, size.height());
    char strip[64] = {};
    TIFFWriteRawStrip(tiff, 0, strip, sizeof strip);
    TIFFClose(tiff);
    QFile written(file);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

// `bytes` with everything past the first `kept` bytes scrambled.
QByteArray scrambledAfter(QByteArray bytes, qsizetype kept)
{
    // The fixed seed gives the same noise in each call, on which the row with LZW strips of noise
    // relies when it calls this twice.
    quint32 state = 12345;
    for (qsizetype i = kept; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so the byte is taken from bit 16 up.
        bytes[i] = char(state >> 16);
    }
    return bytes;
}

#endif

} // namespace

// Tests with a _data partner run once per row. All slots share m_dir, so file names matter across
// tests: creating "gone.png", for one, would break the test that needs it absent.
class PictureDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    // Fixtures can't be written without the folder; a failure here makes Qt Test skip the
    // remaining tests.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void decodesEachKind_data();
    void decodesEachKind();
    void contentChoosesTheDecoder_data();
    void contentChoosesTheDecoder();
    void showsOnlyTheFirstFrame_data();
    void showsOnlyTheFirstFrame();
    void appliesThePhotoOrientation_data();
    void appliesThePhotoOrientation();
    void producesPaintableFormats_data();
    void producesPaintableFormats();
    void openFailuresGiveTheSystemReason_data();
    void openFailuresGiveTheSystemReason();
    void undecodableContentIsABadStream_data();
    void undecodableContentIsABadStream();
    void absurdSizesNeverReachTheCaller_data();
    void absurdSizesNeverReachTheCaller();
    void theLimitCountsRealBytes_data();
    void theLimitCountsRealBytes();
    void runningOutOfMemoryHasItsOwnMessage_data();
    void runningOutOfMemoryHasItsOwnMessage();
    void loadsPhotosOfMoreThanAHundredMegapixels();
    void reusesPixelsOfTheSameSize();
    void reusedPixelsNeverShowThrough_data();
    void reusedPixelsNeverShowThrough();
#ifdef LUMIVANE_LIBTIFF
    void cmykTiffsGiveTheirColours_data();
    void cmykTiffsGiveTheirColours();
    void cmykTiffsMatchQtsReaderInEachOrientation_data();
    void cmykTiffsMatchQtsReaderInEachOrientation();
    void otherTiffsStayWithQtsReader_data();
    void otherTiffsStayWithQtsReader();
#endif

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Deleted with its contents when the test object goes away.
    QTemporaryDir m_dir;
};

void PictureDecoderTest::decodesEachKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("color");

    // Unequal sides expose a swapped width and height.
    const QImage picture = solid(QSize(37, 21), QColor(200, 40, 40));
    QTest::newRow("bmp") << "a.bmp" << encoded(picture, "BMP") << QSize(37, 21) << QColor(200, 40, 40);
    QTest::newRow("jpg") << "a.jpg" << encoded(picture, "JPG") << QSize(37, 21) << QColor(200, 40, 40);
    QTest::newRow("png") << "a.png" << encoded(picture, "PNG") << QSize(37, 21) << QColor(200, 40, 40);
    QTest::newRow("tif") << "a.tif" << encoded(picture, "TIFF") << QSize(37, 21) << QColor(200, 40, 40);
    QTest::newRow("ico") << "a.ico" << encoded(solid(QSize(32, 32), Qt::blue), "ICO") << QSize(32, 32)
                         << QColor(Qt::blue);
    // The deep formats take 8 and 16 bytes a pixel in memory, yet must come out in the same colour
    // as the 8-bit rows.
    QTest::newRow("16-bit png") << "a16.png"
                                << encoded(picture.convertToFormat(QImage::Format_RGBX64), "PNG")
                                << QSize(37, 21) << QColor(200, 40, 40);
    QTest::newRow("float tif") << "float.tif"
                               << encoded(picture.convertToFormat(QImage::Format_RGBA32FPx4), "TIFF")
                               << QSize(37, 21) << QColor(200, 40, 40);
    // Qt has no GIF writer, so encoded() can't make this one.
    QFile gif(testData(QStringLiteral("first-frame-red.gif")));
    QVERIFY(gif.open(QIODevice::ReadOnly));
    QTest::newRow("gif") << "a.gif" << gif.readAll() << QSize(6, 4) << QColor(Qt::red);
}

void PictureDecoderTest::decodesEachKind()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QColor, color);
    // Reports a missing image writer here rather than as a decoding error further down.
    QVERIFY(!bytes.isEmpty());
    QVERIFY(writeBytes(path(name), bytes));

    const QImage pixels = PictureDecoder::decode(path(name));

    QCOMPARE(pixels.size(), size);
    // For 37 x 21 this is the pixel at (18, 10). Each channel may be off by up to 7, since JPEG
    // doesn't keep colours exactly.
    const QColor centre = pixels.pixelColor(size.width() / 2, size.height() / 2);
    QVERIFY2(qAbs(centre.red() - color.red()) < 8 && qAbs(centre.green() - color.green()) < 8
                 && qAbs(centre.blue() - color.blue()) < 8,
             qPrintable(centre.name()));
}

void PictureDecoderTest::contentChoosesTheDecoder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    // All rows hold the same 12 x 9 picture under an extension that contradicts the content or is
    // absent; getting that size back shows that the name didn't stand in the way.
    const QImage picture = solid(QSize(12, 9), Qt::darkGreen);
    QTest::newRow("png named jpg") << "png.jpg" << encoded(picture, "PNG");
    QTest::newRow("jpeg named png") << "jpeg.png" << encoded(picture, "JPG");
    QTest::newRow("bitmap named gif") << "bitmap.gif" << encoded(picture, "BMP");
    QTest::newRow("tiff named ico") << "tiff.ico" << encoded(picture, "TIFF");
    QTest::newRow("no extension") << "picture" << encoded(picture, "PNG");
}

void PictureDecoderTest::contentChoosesTheDecoder()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QVERIFY(writeBytes(path(name), bytes));

    QCOMPARE(PictureDecoder::decode(path(name)).size(), QSize(12, 9));
}

void PictureDecoderTest::showsOnlyTheFirstFrame_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("color");

    QTest::newRow("animated gif") << testData(QStringLiteral("first-frame-red.gif")) << QSize(6, 4)
                                  << QColor(Qt::red);
    QTest::newRow("two-page tiff") << testData(QStringLiteral("first-page-green.tif"))
                                   << QSize(6, 4) << QColor(Qt::green);
    // The second image is the larger one, so a decoder that picked the biggest entry would return
    // 48 x 48 and fail the row.
    const QString icon = path(QStringLiteral("two-images.ico"));
    QVERIFY(writeBytes(icon, iconFile({solid(QSize(16, 16), Qt::yellow), solid(QSize(48, 48), Qt::cyan)})));
    QTest::newRow("two-image icon") << icon << QSize(16, 16) << QColor(Qt::yellow);
}

void PictureDecoderTest::showsOnlyTheFirstFrame()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QColor, color);

    const QImage pixels = PictureDecoder::decode(file);

    QCOMPARE(pixels.size(), size);
    QCOMPARE(pixels.pixelColor(0, 0), color);
}

void PictureDecoderTest::appliesThePhotoOrientation_data()
{
    QTest::addColumn<quint16>("orientation");
    QTest::addColumn<QSize>("size");

    // Orientation 3 is a half turn and keeps 40 x 16, as 1 does; 6 and 8 are quarter turns and
    // swap the sides.
    QTest::newRow("upright") << quint16(1) << QSize(40, 16);
    QTest::newRow("upside down") << quint16(3) << QSize(40, 16);
    QTest::newRow("turned right") << quint16(6) << QSize(16, 40);
    QTest::newRow("turned left") << quint16(8) << QSize(16, 40);
}

void PictureDecoderTest::appliesThePhotoOrientation()
{
    QFETCH(quint16, orientation);
    QFETCH(QSize, size);
    QImage picture = solid(QSize(40, 16), Qt::white);
    picture.setPixelColor(0, 0, Qt::black);
    const QString file = path(QStringLiteral("oriented-%1.jpg").arg(orientation));
    QVERIFY(writeBytes(file, jpegWithOrientation(picture, orientation)));

    QCOMPARE(PictureDecoder::decode(file).size(), size);
}

void PictureDecoderTest::producesPaintableFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage::Format>("format");

    // Only the picture with alpha is expected in premultiplied ARGB32. Gray, palette and opaque
    // sources are all expected in RGB32.
    QImage translucent = solid(QSize(5, 5), QColor(0, 0, 255, 128), QImage::Format_ARGB32);
    QImage gray = solid(QSize(5, 5), Qt::gray, QImage::Format_Grayscale8);
    QImage indexed = solid(QSize(5, 5), Qt::red).convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("png with alpha") << "alpha.png" << encoded(translucent, "PNG")
                                    << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("gray jpeg") << "gray.jpg" << encoded(gray, "JPG") << QImage::Format_RGB32;
    QTest::newRow("palette png") << "palette.png" << encoded(indexed, "PNG") << QImage::Format_RGB32;
    QTest::newRow("opaque bmp") << "opaque.bmp" << encoded(solid(QSize(5, 5), Qt::red), "BMP")
                                << QImage::Format_RGB32;
}

void PictureDecoderTest::producesPaintableFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QImage::Format, format);
    QVERIFY(writeBytes(path(name), bytes));

    QCOMPARE(PictureDecoder::decode(path(name)).format(), format);
}

void PictureDecoderTest::openFailuresGiveTheSystemReason_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("errorNumber");

    // The expected reason may be found by opening the path, so each path needs its final state by
    // now: this one stays absent, and the folder below is made before its reason is asked for.
    QTest::newRow("gone") << path(QStringLiteral("gone.png"))
                          << systemReason(ENOENT, path(QStringLiteral("gone.png"))) << ENOENT;
    const QString folder = path(QStringLiteral("album.png"));
    QVERIFY(QDir().mkpath(folder));
    QTest::newRow("listed folder") << folder << systemReason(EISDIR, folder) << EISDIR;
    const QString pipe = path(QStringLiteral("pipe.jpg"));
    // The row exists only where mkfifo runs successfully. It takes the plain errno text, so
    // building the row doesn't open the pipe.
    if (QProcess::execute(QStringLiteral("mkfifo"), {pipe}) == 0)
        QTest::newRow("named pipe") << pipe << systemReason(ENODEV) << ENODEV;
    // Spaces, quotes and a non-ASCII letter have to reach the message unchanged.
    const QString blanks = path(QStringLiteral("gone with \"quotes\" and é.bmp"));
    QTest::newRow("odd characters") << blanks << systemReason(ENOENT, blanks) << ENOENT;
}

void PictureDecoderTest::openFailuresGiveTheSystemReason()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(int, errorNumber);

    try {
        PictureDecoder::decode(file);
        QFAIL("the decode should have failed");
    } catch (const DecodeFailure &error) {
        // The two-argument arg() replaces both places in one pass, so a percent sign in the path
        // isn't taken for a placeholder.
        QCOMPARE(error.message(),
                 QStringLiteral("Impossible d'ouvrir le fichier \"%1\". %2").arg(file, reason));
        QCOMPARE(error.outcome().kind, DecodeOutcome::Kind::Gone);
        QCOMPARE(error.outcome().path, file);
        // True where errno texts are in use, by the probe in systemReason(). Elsewhere the reason
        // isn't tied to an errno value, so the number isn't compared.
        if (systemReason(ENOENT, file) == systemReason(ENOENT))
            QCOMPARE(error.outcome().errorNumber, errorNumber);
    }
}

void PictureDecoderTest::undecodableContentIsABadStream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeOutcome::Kind>("kind");

    using Kind = DecodeOutcome::Kind;
    // A file without a byte counts as truncated, while the cut headers below count as unsupported.
    QTest::newRow("empty file") << QByteArray() << Kind::Truncated;
    QTest::newRow("text") << QByteArray("ceci n'est pas une image\n") << Kind::Unsupported;
    // 40 bytes hold the 8-byte signature, the 25-byte header chunk and 7 bytes more, so the size
    // is there but no pixel data.
    QTest::newRow("truncated png") << encoded(solid(QSize(64, 64), Qt::red), "PNG").left(40)
                                   << Kind::Unsupported;
    // 20 bytes end before the frame header, so not even the size is known.
    QTest::newRow("truncated jpeg header") << encoded(solid(QSize(64, 64), Qt::red), "JPG").left(20)
                                           << Kind::Unsupported;
    // Qt's reader refuses the header itself.
    QTest::newRow("absurd dimensions") << absurdBitmapHeader() << Kind::Unsupported;
}

void PictureDecoderTest::undecodableContentIsABadStream()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeOutcome::Kind, kind);
    const QString file = path(QStringLiteral("bad.png"));
    QVERIFY(writeBytes(file, bytes));

    try {
        PictureDecoder::decode(file);
        QFAIL("the decode should have failed");
    } catch (const DecodeFailure &error) {
        // The message is the same for each kind; the outcome is what tells them apart.
        QCOMPARE(error.message(), QStringLiteral("Format de flux incorrect"));
        QCOMPARE(error.outcome().kind, kind);
        QCOMPARE(error.outcome().path, file);
    }
}

void PictureDecoderTest::absurdSizesNeverReachTheCaller_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeOutcome::Kind>("kind");

    using Kind = DecodeOutcome::Kind;
    QTest::newRow("jpeg claiming 65500 x 65500") << jpegClaiming(QSize(65500, 65500)) << Kind::TooBig;
    // Qt's reader refuses the header itself.
    QTest::newRow("bitmap claiming 200000 x 200000") << absurdBitmapHeader() << Kind::Unsupported;
    // Four bytes a pixel would pass these; their real buffers would not.
    QTest::newRow("16-bit png claiming 20000 x 20000") << BadFiles::hugePng(20000, 20000, 16) << Kind::TooBig;
    // 20000 x 20000 pixels take 1.6 GB at 4 bytes each but 3.2 GB at 8; 12000 x 12000 take 0.58 GB
    // at 4 bytes but 2.3 GB at 16.
    QTest::newRow("float tiff claiming 12000 x 12000")
        << BadFiles::hugeTiff(12000, 12000, BadFiles::TiffSamples::FloatRgba) << Kind::TooBig;
#ifdef LUMIVANE_LIBTIFF
    QTest::newRow("cmyk tiff claiming 65535 x 65535")
        << cmykTiffClaiming(path(QStringLiteral("claims.tif")), QSize(65535, 65535)) << Kind::TooBig;
#endif
}

void PictureDecoderTest::absurdSizesNeverReachTheCaller()
{
    // Workers hand the decoder pixels of the announced size; a lying header
    // must fail before that, or it would bypass the allocation limit.
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeOutcome::Kind, kind);
    QVERIFY(!bytes.isEmpty());
    const QString file = path(QStringLiteral("absurd.jpg"));
    QVERIFY(writeBytes(file, bytes));
    // Set by the callback that decodeInto() gets for supplying pixels. It must still be false
    // after the failure: the size has to be refused before a buffer is requested.
    bool asked = false;
    QImage pixels;

    try {
        PictureDecoder::decodeInto(file, pixels, [&](QSize, QImage::Format, QImage &) { asked = true; });
        QFAIL("the decode should have failed");
    } catch (const DecodeFailure &error) {
        QCOMPARE(error.message(), QStringLiteral("Format de flux incorrect"));
        QCOMPARE(error.outcome().kind, kind);
    }
    QVERIFY(!asked);
}

void PictureDecoderTest::theLimitCountsRealBytes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<bool>("fits");

    // 100 MP at 4 bytes and 50 MP at 8 bytes both come to about 400 MB, so the rows show a limit
    // on bytes rather than on pixels.
    const QSize photo50(8660, 5774);
    const QSize photo100(12248, 8165);
    QTest::newRow("8-bit photo of 100 MP") << photo100 << QImage::Format_RGB32 << true << true;
    QTest::newRow("16-bit photo of 50 MP") << photo50 << QImage::Format_RGBX64 << false << true;
    QTest::newRow("16-bit photo of 50 MP, turned") << photo50 << QImage::Format_RGBA64 << true << true;
    QTest::newRow("gray photo of 300 MP") << QSize(20000, 15000) << QImage::Format_Grayscale8 << false
                                          << true;
    // These 400 million gray bytes must be refused although the 400 MB of the first row pass, so
    // peakBytes() has to count more than the bytes of the source format.
    QTest::newRow("gray picture of 400 MP") << QSize(20000, 20000) << QImage::Format_Grayscale8
                                            << false << false;
    QTest::newRow("16-bit picture of 400 MP") << QSize(20000, 20000) << QImage::Format_RGBX64
                                              << false << false;
    QTest::newRow("float picture of 144 MP") << QSize(12000, 12000) << QImage::Format_RGBA32FPx4
                                             << false << false;
    QTest::newRow("8-bit picture of 400 MP, turned") << QSize(20000, 20000) << QImage::Format_RGB32
                                                     << true << false;
}

void PictureDecoderTest::theLimitCountsRealBytes()
{
    QFETCH(QSize, size);
    QFETCH(QImage::Format, format);
    QFETCH(bool, turned);
    QFETCH(bool, fits);

    // The cast comes first so that the product is formed in 64 bits; as a 32-bit int it would
    // overflow from 2048 MiB on. The test itself allocates no picture.
    const qint64 limit = qint64(PictureDecoder::kAllocationLimitMiB) * 1024 * 1024;
    QCOMPARE(PictureDecoder::peakBytes(size, format, turned) <= limit, fits);
}

void PictureDecoderTest::runningOutOfMemoryHasItsOwnMessage_data()
{
    QTest::addColumn<PictureDecoder::PixelHook>("hook");

    // Memory can run short in two ways: a null image, which is what QImage gives when it can't
    // allocate, or an exception. Both must end in the same message and outcome.
    QTest::newRow("pixels not allocated")
        << PictureDecoder::PixelHook([](const QString &, QImage &pixels) { pixels = QImage(); });
    QTest::newRow("allocation throws")
        << PictureDecoder::PixelHook([](const QString &, QImage &) { throw std::bad_alloc(); });
}

void PictureDecoderTest::runningOutOfMemoryHasItsOwnMessage()
{
    QFETCH(PictureDecoder::PixelHook, hook);
    const QString file = path(QStringLiteral("fine.png"));
    QVERIFY(writeBytes(file, encoded(solid(QSize(30, 20), Qt::red), "PNG")));
    PictureDecoder::setPixelHook(hook);
    // The hook outlives this test and would spoil later decodes. The guard also clears it when a
    // failed check returns early.
    const auto restore = qScopeGuard([] { PictureDecoder::setPixelHook(nullptr); });
    QImage pixels;

    try {
        PictureDecoder::decodeInto(file, pixels);
        QFAIL("the decode should have failed");
    } catch (const DecodeFailure &error) {
        QCOMPARE(error.message(), QStringLiteral("M\u00e9moire insuffisante pour afficher cette image"));
        QCOMPARE(error.outcome().kind, DecodeOutcome::Kind::NoMemory);
    }
    // After the failure the caller must hold a null image, not a partly filled one.
    QVERIFY(pixels.isNull());
}

void PictureDecoderTest::loadsPhotosOfMoreThanAHundredMegapixels()
{
    // 10,240 x 10,240 pixels: 400 MiB decoded, far above Qt's default limit.
    const QSize size(10240, 10240);
    const QString file = path(QStringLiteral("big.jpg"));
    {
        // The inner block frees the source image before the decode, so two images of 400 MiB
        // aren't held at once.
        QImage big = solid(size, QColor(10, 120, 30));
        QVERIFY(big.save(file, "JPG", 30));
    }

    const QImage pixels = PictureDecoder::decode(file);

    QCOMPARE(pixels.size(), size);
}

void PictureDecoderTest::reusesPixelsOfTheSameSize()
{
    QVERIFY(writeBytes(path(QStringLiteral("one.jpg")), encoded(solid(QSize(300, 200), Qt::red), "JPG")));
    QVERIFY(writeBytes(path(QStringLiteral("two.jpg")), encoded(solid(QSize(300, 200), Qt::blue), "JPG")));
    QImage pixels;
    PictureDecoder::decodeInto(path(QStringLiteral("one.jpg")), pixels);
    // constBits() gives the address without detaching, whereas bits() could copy a shared image
    // and so move it.
    const uchar *first = pixels.constBits();

    PictureDecoder::decodeInto(path(QStringLiteral("two.jpg")), pixels);

    QCOMPARE(pixels.constBits(), first);
    // The address would also match if the second call had done nothing; the blue centre shows that
    // the new picture replaced the red one.
    QVERIFY(pixels.pixelColor(150, 100).blue() > 200);
}

void PictureDecoderTest::reusedPixelsNeverShowThrough_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pngThroughQt");
    // A pixel the file never reaches, or (-1, -1).
    QTest::addColumn<QPoint>("missing");

    const QImage picture = varied(QSize(64, 64));
    // Skips the check for the missing-pixel grey; the search for the marker still runs. Both apply
    // only when the decode succeeds.
    const QPoint none(-1, -1);
    // Bitmaps are stored bottom up: a cut loses the top rows.
    QTest::newRow("truncated bmp") << firstHalf(encoded(picture, "BMP")) << false << QPoint(0, 0);
    QTest::newRow("rle8 bmp with a delta jump") << rle8BitmapWithDelta() << false << none;
    // The same bytes go to both PNG readers, but only this row demands the missing-pixel grey in
    // the last line.
    QTest::newRow("truncated png, libspng") << firstHalf(encoded(picture, "PNG")) << false
                                            << QPoint(0, 63);
    QTest::newRow("truncated png, Qt's reader") << firstHalf(encoded(picture, "PNG")) << true << none;
    QTest::newRow("truncated gif") << firstHalf(GifWriter::literalGif(QSize(64, 64), palette())) << false << none;
    QTest::newRow("truncated tiff") << firstHalf(encoded(picture, "TIFF")) << false << none;
    QTest::newRow("truncated jpeg") << firstHalf(encoded(picture, "JPG")) << false << QPoint(0, 63);
#ifdef LUMIVANE_LIBTIFF
    // 64 rows at 8 a strip make 8 uncompressed strips. The other CMYK layouts here are variations
    // of this one.
    const TiffLayout cmyk{QSize(64, 64), 8, COMPRESSION_NONE, ORIENTATION_TOPLEFT, false, 8};
    const QByteArray plain = cmykTiff(path(QStringLiteral("plain.tif")), cmyk, variedInks);
    QTest::newRow("truncated cmyk tiff") << firstHalf(plain) << false << QPoint(0, 63);
    TiffLayout lzw = cmyk;
    lzw.compression = COMPRESSION_LZW;
    // Stored row 0 belongs on the right and stored column 0 at the top, so the decoder has to turn
    // the picture, and rows lost at the end of the raster would lie on the left.
    lzw.orientation = ORIENTATION_RIGHTTOP;
    const QByteArray packed = cmykTiff(path(QStringLiteral("lzw.tif")), lzw, variedInks);
    QTest::newRow("truncated turned cmyk tiff, lzw") << firstHalf(packed) << false << none;
    // The directory is written last: the strips before it become noise.
    QTest::newRow("cmyk tiff, lzw strips of noise") << scrambledAfter(packed, 8).left(8)
                                                          + scrambledAfter(packed, 8).mid(8, packed.size() / 2)
                                                          + packed.mid(8 + packed.size() / 2)
                                                    << false << none;
    // Here the noise takes in the directory as well: the header's offset is intact but leads to
    // scrambled tags.
    QTest::newRow("noise after a tiff header") << scrambledAfter(plain, 8) << false << none;
    TiffLayout sixteen = cmyk;
    sixteen.bits = 16;
    QTest::newRow("truncated 16-bit cmyk tiff")
        << firstHalf(cmykTiff(path(QStringLiteral("sixteen.tif")), sixteen, variedInks)) << false
        << QPoint(0, 63);
#endif
}

void PictureDecoderTest::reusedPixelsNeverShowThrough()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pngThroughQt);
    QFETCH(QPoint, missing);
    const QString file = path(QStringLiteral("reused"));
    QVERIFY(writeBytes(file, bytes));
    PictureDecoder::setPngThroughQt(pngThroughQt);
    const auto restore = qScopeGuard([] { PictureDecoder::setPngThroughQt(false); });
    // Reused pixels come either with the request or once the size is known.
    QImage pixels = markerFilled(QSize(64, 64), QImage::Format_RGB32);
    // No image can be built in Format_Invalid, so `into` is then left as it is.
    const auto handOver = [](QSize size, QImage::Format format, QImage &into) {
        if (format != QImage::Format_Invalid)
            into = markerFilled(size, format);
    };

    try {
        PictureDecoder::decodeInto(file, pixels, handOver);
    } catch (const Exception &) {
        // A file the reader gives up on leaves nothing to show through.
        QVERIFY(pixels.isNull());
        return;
    }

    QVERIFY(!pixels.isNull());
    // The whole picture is searched, because old pixels can survive wherever a reader wrote
    // nothing, not just at the cut.
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            QVERIFY2(pixels.pixel(x, y) != kMarker, qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
    // What the file never gave is the grey of a JPEG cut short.
    if (missing.x() >= 0)
        QCOMPARE(pixels.pixel(missing), PictureDecoder::kMissingPixel);
}

#ifdef LUMIVANE_LIBTIFF

void PictureDecoderTest::cmykTiffsGiveTheirColours_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // 5 rows at 2 a strip give strips of 2, 2 and 1 rows, so a short last strip is covered.
    const TiffLayout plain{QSize(6, 5), 8, COMPRESSION_NONE, ORIENTATION_TOPLEFT, false, 2};
    QTest::newRow("8-bit") << cmykTiff(path(QStringLiteral("c8.tif")), plain, knownInks);
    TiffLayout layout = plain;
    layout.compression = COMPRESSION_LZW;
    QTest::newRow("8-bit, lzw") << cmykTiff(path(QStringLiteral("c8lzw.tif")), layout, knownInks);
    layout.compression = COMPRESSION_ADOBE_DEFLATE;
    layout.big = true;
    QTest::newRow("8-bit bigtiff, deflate") << cmykTiff(path(QStringLiteral("c8big.tif")), layout, knownInks);
    // Starts again from `plain`, which drops both deflate and BigTIFF.
    layout = plain;
    layout.bits = 16;
    // Qt's reader refuses these.
    QTest::newRow("16-bit") << cmykTiff(path(QStringLiteral("c16.tif")), layout, knownInks);
    layout.compression = COMPRESSION_LZW;
    QTest::newRow("16-bit, lzw") << cmykTiff(path(QStringLiteral("c16lzw.tif")), layout, knownInks);
}

void PictureDecoderTest::cmykTiffsGiveTheirColours()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    const QString file = path(QStringLiteral("cmyk.tif"));
    QVERIFY(writeBytes(file, bytes));

    const QImage pixels = PictureDecoder::decode(file);

    QCOMPARE(pixels.size(), QSize(6, 5));
    QCOMPARE(pixels.format(), QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor got = pixels.pixelColor(x, y);
            // The expected colour depends on the column alone, so each row, and with it each
            // strip, must repeat the same six. The tolerance of 2 leaves room for rounding in the
            // conversion from CMYK.
            const QColor want = knownColour(x);
            QVERIFY2(qAbs(got.red() - want.red()) <= 2 && qAbs(got.green() - want.green()) <= 2
                         && qAbs(got.blue() - want.blue()) <= 2,
                     qPrintable(QStringLiteral("%1 at %2, %3").arg(got.name()).arg(x).arg(y)));
        }
    }
}

void PictureDecoderTest::cmykTiffsMatchQtsReaderInEachOrientation_data()
{
    QTest::addColumn<int>("orientation");

    // The tag's values run from 1 to 8 without a gap, so the loop covers all eight.
    for (int orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation)
        QTest::addRow("orientation %d", orientation) << orientation;
}

void PictureDecoderTest::cmykTiffsMatchQtsReaderInEachOrientation()
{
    // Qt's reader draws 8-bit CMYK with the same library: only the pixel
    // format differs.
    QFETCH(int, orientation);
    // With 7 x 4 a quarter turn that was left out shows in the size alone.
    const TiffLayout layout{QSize(7, 4), 8, COMPRESSION_NONE, orientation, false, 4};
    const QString file = path(QStringLiteral("oriented.tif"));
    QVERIFY(!cmykTiff(file, layout, variedInks).isEmpty());
    QImageReader reader(file);
    // Off by default in QImageReader; without it the reference picture wouldn't follow the tag.
    reader.setAutoTransform(true);
    // A failed read gives a null image, which stays null when converted, so the check below covers
    // both steps.
    const QImage qts = reader.read().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!qts.isNull());

    const QImage pixels = PictureDecoder::decode(file);

    // From ORIENTATION_LEFTTOP, 5, on, rows and columns change places: the stored 7 x 4 is shown
    // as 4 x 7.
    QCOMPARE(pixels.size(), orientation >= ORIENTATION_LEFTTOP ? QSize(4, 7) : QSize(7, 4));
    QCOMPARE(pixels, qts);
}

void PictureDecoderTest::otherTiffsStayWithQtsReader_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // None of these rows is CMYK, so the result must equal Qt's own pixel for pixel, without a
    // tolerance.
    QTest::newRow("rgb") << encoded(varied(QSize(9, 7)), "TIFF");
    QTest::newRow("rgb with alpha") << encoded(solid(QSize(9, 7), QColor(0, 0, 255, 128),
                                                     QImage::Format_ARGB32), "TIFF");
    QTest::newRow("gray") << encoded(varied(QSize(9, 7)).convertToFormat(QImage::Format_Grayscale8),
                                     "TIFF");
}

void PictureDecoderTest::otherTiffsStayWithQtsReader()
{
    QFETCH(QByteArray, bytes);
    const QString file = path(QStringLiteral("other.tif"));
    QVERIFY(writeBytes(file, bytes));
    QImage qts = QImage::fromData(bytes);
    QVERIFY(!qts.isNull());
    // Comparing images takes their format into account, so the reference is converted to the one
    // expected of the decoder: premultiplied with alpha, RGB32 without, as in
    // producesPaintableFormats.
    qts.convertTo(qts.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);

    QCOMPARE(PictureDecoder::decode(file), qts);
}

#endif

// Runs on a QCoreApplication, which is enough for QImage, so no display is needed. The moc output
// is included below because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(PictureDecoderTest)
#include "tst_picturedecoder.moc"
