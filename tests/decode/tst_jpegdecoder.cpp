// The direct JPEG decoder against Qt's reader: same size, same pixels within
// rounding, same failures, on generated variants of the format.

#include "errors/Exception.h"
#include "decode/JpegDecoder.h"
#include "decode/JpegOrientation.h"
#include "decode/PictureDecoder.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace {

// Widened before the multiplication: in int, 2048 MiB and above would overflow.
constexpr qint64 kLimit = qint64(PictureDecoder::kAllocationLimitMiB) * 1024 * 1024;

// A small picture with detail in every corner, so that any turn or mirror
// shows, and sizes that are not multiples of a block.
QImage scene(QSize size = QSize(61, 37))
{
    // The drawing has no symmetry: black at the top left, a smaller red corner at the bottom right
    // and a slanted white line. The eight orientations thus give eight different pictures. The
    // default 61 x 37 leaves 5 pixels over 8-pixel blocks both ways.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(250, 200, 30));
    gradient.setColorAt(1, QColor(20, 60, 200));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(0, 0, 12, 8), Qt::black);
    painter.fillRect(QRect(size.width() - 9, size.height() - 5, 9, 5), Qt::red);
    painter.setPen(Qt::white);
    painter.drawLine(0, size.height() - 1, size.width() / 2, 0);
    return image;
}

// A progressive file also gets optimized coding tables, so the flag changes two things about the
// stream.
QByteArray qtEncoded(const QImage &image, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.setOptimizedWrite(progressive);
    writer.write(image);
    return bytes;
}

// Settles two things in libraryEncoded: whether a row carries three or four bytes a pixel, and
// into which colour space the library converts it for the file.
enum class Stored { YCbCr444, Rgb, AdobeCmyk, Ycck };

// What Qt's writer can't make: other colour spaces, full-resolution chroma,
// restart markers; written with the library's own compressor.
QByteArray libraryEncoded(const QImage &image, Stored stored, int restartRows = 0)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Has to be in place before the compressor is created, as that call can already report errors.
    // The standard handler ends the program on a fatal one, so no return value is checked below.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Null tells the library to allocate the buffer itself and to enlarge it as needed; it then
    // belongs to the caller.
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    const bool fourInks = stored == Stored::AdobeCmyk || stored == Stored::Ycck;
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = fourInks ? 4 : 3;
    info.in_color_space = fourInks ? JCS_CMYK : JCS_RGB;
    // Derives its defaults from in_color_space, so that must be set before. It would also undo the
    // choices of the switch, so those come after.
    jpeg_set_defaults(&info);
    switch (stored) {
    case Stored::YCbCr444:
        // The default samples luminance twice each way for one chroma sample; 1 and 1 puts the
        // three on the same grid.
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
        break;
    case Stored::Rgb:
        jpeg_set_colorspace(&info, JCS_RGB);
        break;
    case Stored::AdobeCmyk:
        jpeg_set_colorspace(&info, JCS_CMYK);
        break;
    case Stored::Ycck:
        // The input stays CMYK; the library turns the first three inks into luminance and chroma
        // and passes black through.
        jpeg_set_colorspace(&info, JCS_YCCK);
        break;
    }
    // Counted in rows of blocks, not of pixels; 0 writes no markers. At full chroma resolution a
    // row of blocks is 8 pixels high, so 37 rows of pixels make 5.
    info.restart_in_rows = restartRows;
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Room for four bytes a pixel, which covers the three-byte rows too.
    std::vector<JSAMPLE> row(size_t(image.width()) * 4);
    // The library advances next_scanline as it takes a row, so the loop has no counter of its own.
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            JSAMPLE *at = row.data() + x * info.input_components;
            if (fourInks) {
                // Adobe stores 255 minus each ink: these bytes are the
                // colour's own channels, darkened by a black that varies.
                at[0] = JSAMPLE(qRed(pixel));
                at[1] = JSAMPLE(qGreen(pixel));
                at[2] = JSAMPLE(qBlue(pixel));
                // Stays between 166 and 255: at x = 10, y = 5 it is 255 - 35 = 220.
                at[3] = JSAMPLE(255 - (x * 3 + y) % 90);
            } else {
                at[0] = JSAMPLE(qRed(pixel));
                at[1] = JSAMPLE(qGreen(pixel));
                at[2] = JSAMPLE(qBlue(pixel));
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // Writes what is still pending and sets `out` and `outSize` to their final values, so neither
    // may be read before it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(outSize));
    // Destroying the compressor doesn't release this buffer. It is freed once the bytes have been
    // copied.
    std::free(out);
    return bytes;
}

// A whole APP1 segment: 2 bytes of marker, 2 of length, then 44 of EXIF with a directory of two
// entries. Orientation is the second, so a reader has to step over one to find it. The value isn't
// checked, which lets tests pass one outside 1 to 8.
QByteArray exifSegment(quint16 orientation)
{
    QByteArray exif;
    QDataStream out(&exif, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Written raw, because the stream's operator for byte arrays would put a length in front.
    out.writeRawData("Exif\0\0", 6);
    out.writeRawData("II*\0", 4);
    // The directory's offset counts from the "II", not from the start of the segment; 8 places it
    // right after the header. The 2 is the number of entries.
    out << quint32(8) << quint16(2);
    out << quint16(0x010f) << quint16(2) << quint32(4) << quint32(0x004e4143); // maker "CAN"
    // A short fills the first half of the four-byte value field; the zero after it fills the rest
    // and keeps the entry at 12 bytes.
    out << quint16(0x0112) << quint16(3) << quint32(1) << orientation << quint16(0);
    out << quint32(0);
    QByteArray segment("\xff\xe1", 2);
    // The length counts its own two bytes but not the marker: 44 + 2 = 46. It is written high byte
    // first, as JPEG does, whatever the byte order inside the EXIF.
    const int length = int(exif.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
    return segment;
}

// Goes in straight after the two bytes that open the file, ahead of the segments the encoder
// wrote.
QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    return jpeg.left(2) + exifSegment(orientation) + jpeg.mid(2);
}

// What Qt's reader makes of the bytes, in the column's format; nothing when it fails.
std::optional<QImage> qtDecoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Makes Qt turn the picture by its EXIF orientation, as the direct decoder does; without it,
    // sizes and pixels would differ for turned files.
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // Qt gives some files, such as grayscale ones, another format; the comparison needs four bytes
    // a pixel on both sides.
    return image.convertToFormat(QImage::Format_RGB32);
}

// What the direct decoder makes of them; nothing when it reports a bad stream.
std::optional<QImage> directDecoded(const QByteArray &bytes, qint64 limit = kLimit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Leaves the buffer at its start, so the decode below sees the stream from the first byte.
    if (!JpegDecoder::looksLikeJpeg(buffer))
        return std::nullopt;
    QImage pixels;
    try {
        // Called without a callback, so the decoder provides the image itself. An outcome other
        // than Decoded counts as nothing decoded.
        if (JpegDecoder::decodeInto(buffer, pixels, {}, limit) != JpegDecoder::Outcome::Decoded)
            return std::nullopt;
    } catch (const Exception &error) {
        // Another message still counts as a failure, but leaves a warning in the log, since a bad
        // stream is the one failure expected here.
        if (error.message() != QLatin1String(PictureDecoder::kBadStream))
            qWarning("unexpected error: %s", qPrintable(error.message()));
        return std::nullopt;
    }
    return pixels;
}

// Reads both images as four-byte pixels over the first one's size, so callers make sure of equal
// sizes first. Alpha counts as a channel: an opaque pixel against a clear one gives 255.
int largestChannelDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *left = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *right = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = qMax(largest, qAbs(qRed(left[x]) - qRed(right[x])));
            largest = qMax(largest, qAbs(qGreen(left[x]) - qGreen(right[x])));
            largest = qMax(largest, qAbs(qBlue(left[x]) - qBlue(right[x])));
            largest = qMax(largest, qAbs(qAlpha(left[x]) - qAlpha(right[x])));
        }
    }
    return largest;
}

// Same outcome as Qt's reader: both fail, or both give the same size and
// pixels within rounding.
void compareWithQt(const QByteArray &bytes, bool expectPixels)
{
    const std::optional<QImage> qt = qtDecoded(bytes);
    const std::optional<QImage> direct = directDecoded(bytes);
    // Both sides are checked against the expectation and not just against each other; otherwise
    // two unexpected failures would pass for agreement. A failed check returns from this function
    // alone, so callers have nothing after the call.
    QCOMPARE(qt.has_value(), expectPixels);
    QCOMPARE(direct.has_value(), expectPixels);
    if (!expectPixels)
        return;
    QCOMPARE(direct->format(), QImage::Format_RGB32);
    // Must hold before the pixels are compared, because that loop trusts the two images to have
    // the same size.
    QCOMPARE(direct->size(), qt->size());
    const int difference = largestChannelDifference(*direct, *qt);
    QVERIFY2(difference <= 1, qPrintable(QStringLiteral("channels differ by %1").arg(difference)));
}

} // namespace

class JpegDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in this slot skips the whole class.
        if (!JpegDecoder::isAvailable())
            QSKIP("built without libjpeg-turbo");
        // Qt's reader reports every damaged file it is given here.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false"));
    }

    void matchesQtsReader_data();
    void matchesQtsReader();
    void matchesQtsReaderWhereverTheFileIsCut_data();
    void matchesQtsReaderWhereverTheFileIsCut();
    void turnsPicturesLargerThanAStrip();
    void theLimitCountsTheLibrarysBuffers();
    void damagedExifGivesNoOrientation_data();
    void damagedExifGivesNoOrientation();
    void onlyJpegContentIsTaken_data();
    void onlyJpegContentIsTaken();
    void decodesThroughThePictureDecoder();
    void previewIsAnEighthTurnedUpright();
    void previewOfTheTopRowsOnly();
};

void JpegDecoderTest::matchesQtsReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expectPixels");

    const QImage picture = scene();
    const QByteArray baseline = qtEncoded(picture);
    // Values 1 to 8 are the orientations EXIF defines; from 5 on, width and height change places.
    for (quint16 orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("orientation %d", orientation) << withOrientation(baseline, orientation) << true;
    QTest::newRow("orientation 6, progressive")
        << withOrientation(qtEncoded(picture, true), 6) << true;
    QTest::newRow("orientation 9 is ignored") << withOrientation(baseline, 9) << true;
    // One channel in the file, yet the direct decoder has to deliver RGB32 like the others.
    QTest::newRow("grayscale") << qtEncoded(picture.convertToFormat(QImage::Format_Grayscale8)) << true;
    QTest::newRow("grayscale, turned")
        << withOrientation(qtEncoded(picture.convertToFormat(QImage::Format_Grayscale8)), 8) << true;
    QTest::newRow("progressive") << qtEncoded(picture, true) << true;
    QTest::newRow("chroma at full resolution") << libraryEncoded(picture, Stored::YCbCr444) << true;
    QTest::newRow("stored as RGB") << libraryEncoded(picture, Stored::Rgb) << true;
    QTest::newRow("restart markers every row")
        << libraryEncoded(picture, Stored::YCbCr444, 1) << true;
    QTest::newRow("Adobe CMYK") << libraryEncoded(picture, Stored::AdobeCmyk) << true;
    QTest::newRow("Adobe CMYK, turned")
        << withOrientation(libraryEncoded(picture, Stored::AdobeCmyk), 7) << true;
    QTest::newRow("YCCK") << libraryEncoded(picture, Stored::Ycck) << true;
    const QImage large = scene(QSize(300, 200));
    // Half the bytes are gone, yet pixels are expected: the library fills in what is missing and
    // warns, which counts as decoded on both sides.
    QTest::newRow("cut in the pixels") << qtEncoded(large).chopped(qtEncoded(large).size() / 2) << true;
    QTest::newRow("progressive, cut in the pixels")
        << qtEncoded(large, true).chopped(qtEncoded(large, true).size() / 3) << true;
    // Within 40 bytes the picture's header isn't complete, so there is no size to make an image
    // of.
    QTest::newRow("cut in the header") << baseline.left(40) << false;
    // Overwrites 40 bytes in the middle of the scan. The value isn't 0xff, so the damage puts no
    // new markers into the stream.
    QByteArray corrupt = qtEncoded(large);
    for (qsizetype at = corrupt.size() / 2; at < corrupt.size() / 2 + 40; ++at)
        corrupt[at] = char(0x5a);
    QTest::newRow("scrambled pixels") << corrupt << true;
}

void JpegDecoderTest::matchesQtsReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expectPixels);

    compareWithQt(bytes, expectPixels);
}

void JpegDecoderTest::matchesQtsReaderWhereverTheFileIsCut_data()
{
    QTest::addColumn<QByteArray>("whole");

    // Kept small, because the test decodes the file twice for every seventh length.
    const QImage picture = scene(QSize(90, 70));
    QTest::newRow("baseline") << withOrientation(qtEncoded(picture), 6);
    QTest::newRow("progressive") << qtEncoded(picture, true);
    QTest::newRow("CMYK with restart markers") << libraryEncoded(picture, Stored::AdobeCmyk, 1);
}

void JpegDecoderTest::matchesQtsReaderWhereverTheFileIsCut()
{
    // Every way out of the library, header or scan, at every stage: each must
    // agree with Qt's reader and, under the sanitizers, leave nothing behind.
    QFETCH(QByteArray, whole);
    // Lengths 0, 7, 14 and so on, short of the whole file. The odd step lets the cuts fall on even
    // and odd offsets alike.
    for (qsizetype length = 0; length < whole.size(); length += 7) {
        const QByteArray cut = whole.left(length);
        const std::optional<QImage> qt = qtDecoded(cut);
        const std::optional<QImage> direct = directDecoded(cut);
        // No outcome is prescribed for a given cut; the two readers merely have to agree on
        // whether there is a picture.
        QVERIFY2(qt.has_value() == direct.has_value(), qPrintable(QStringLiteral("cut at %1").arg(length)));
        if (qt) {
            QCOMPARE(direct->size(), qt->size());
            // Where Qt reads JPEG with a copy of the library of its own (the
            // Windows build), the rows it makes up past a cut may differ.
#ifndef LUMIVANE_QT_OWN_LIBJPEG
            QVERIFY2(largestChannelDifference(*direct, *qt) <= 1,
                     qPrintable(QStringLiteral("cut at %1").arg(length)));
#endif
        }
    }
}

// At orientation 6 a 700 x 45 picture comes out as 45 x 700, so each row read becomes a column of
// the result.
void JpegDecoderTest::turnsPicturesLargerThanAStrip()
{
    // Rows wider than a strip and more rows than a strip: the turned picture
    // is assembled strip by strip.
    const QByteArray bytes = withOrientation(qtEncoded(scene(QSize(700, 45))), 6);
    compareWithQt(bytes, true);
}

void JpegDecoderTest::theLimitCountsTheLibrarysBuffers()
{
    // A progressive file keeps every coefficient until its last scan: the
    // same limit that lets the baseline file through refuses it.
    const QImage picture = scene(QSize(256, 256));
    // The finished picture at four bytes a pixel plus 200 KiB: 262144 + 204800 = 466944 bytes. At
    // two bytes each, the luminance coefficients of the progressive file alone take 131072 of the
    // margin.
    const qint64 limit = qint64(256) * 256 * 4 + 200 * 1024;
    QVERIFY(directDecoded(qtEncoded(picture), limit).has_value());

    QBuffer buffer;
    buffer.setData(qtEncoded(picture, true));
    buffer.open(QIODevice::ReadOnly);
    // Shows whether the callback ran: the refusal has to come before the caller is asked for
    // pixels.
    bool asked = false;
    QImage pixels;
    QVERIFY_THROWS_EXCEPTION(Exception, JpegDecoder::decodeInto(buffer, pixels, [&](QSize, QImage::Format, QImage &) {
        asked = true;
    }, limit));
    QVERIFY(!asked);
    // The caller's image is left as it was, with no half-made picture in it.
    QVERIFY(pixels.isNull());
}

void JpegDecoderTest::damagedExifGivesNoOrientation_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("orientation");

    // Without marker and length, 44 bytes remain. The byte order is at 6, the magic number at 8,
    // the directory's offset at 10 and the entry count at 14. The orientation entry starts at 28,
    // with its type at 30, its count at 32 and its value at 36. The rows below damage these
    // places; cut to 40 bytes it still reads 6, cut to 35 it reads 0.
    const QByteArray good = exifSegment(6).mid(4);
    QTest::newRow("whole") << good << 6;
    // One entry, and no bytes after it: the 28 bytes end with the entry, so a reader may not count
    // on the offset of a further directory.
    QTest::newRow("big-endian") << QByteArray("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 28)
                                << 3;
    QTest::newRow("not EXIF") << QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42) << 0;
    QTest::newRow("unknown byte order") << QByteArray(good).replace(6, 2, "XX") << 0;
    QTest::newRow("wrong magic") << QByteArray(good).replace(8, 1, "+") << 0;
    // Little-endian, this is offset 65520 in a payload of 44 bytes.
    QTest::newRow("directory beyond the end") << QByteArray(good).replace(10, 4, QByteArray("\xf0\xff\0\0", 4)) << 0;
    // The largest 32-bit offset: adding to it in 32 bits would wrap round to a place inside the
    // payload.
    QTest::newRow("directory far beyond the end") << QByteArray(good).replace(10, 4, "\xff\xff\xff\xff") << 0;
    // The entries that are there are read; none past the end.
    QTest::newRow("more entries than bytes") << QByteArray(good).replace(14, 2, "\xff\xff") << 6;
    // Type 4 is a long where a short, type 3, is required.
    QTest::newRow("orientation not a short") << QByteArray(good).replace(30, 1, "\x04") << 0;
    // Makes the count 2, where an orientation is a single value.
    QTest::newRow("two orientations") << QByteArray(good).replace(32, 1, "\x02") << 0;
    // The orientation entry ends 40 bytes in.
    for (qsizetype length = 0; length < good.size(); length += 5)
        QTest::addRow("cut to %d bytes", int(length)) << good.left(length) << (length >= 40 ? 6 : 0);
}

void JpegDecoderTest::damagedExifGivesNoOrientation()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, orientation);
    // Exactly as long as the segment, so that the sanitizer sees any read past it.
    const std::vector<uchar> bytes(payload.cbegin(), payload.cend());

    // 0 stands for no orientation; the valid ones start at 1.
    QCOMPARE(JpegOrientation::fromExif(bytes.data(), bytes.size()), orientation);
}

void JpegDecoderTest::onlyJpegContentIsTaken_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");

    QTest::newRow("JPEG") << qtEncoded(scene()) << true;
    // The two opening bytes are right, but the third isn't the 0xff that starts a marker.
    QTest::newRow("start of image, then no marker") << QByteArray("\xff\xd8\x00\xff\xc0", 5) << false;
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n", 8) << false;
    // Shorter than the three bytes the check needs, so it must answer without reading past them.
    QTest::newRow("two bytes") << QByteArray("\xff\xd8", 2) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void JpegDecoderTest::onlyJpegContentIsTaken()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);

    QCOMPARE(JpegDecoder::looksLikeJpeg(buffer), taken);
    // The check may look but not consume: a decoder handed the same device afterwards starts at
    // the first byte.
    QCOMPARE(buffer.pos(), 0);
}

void JpegDecoderTest::decodesThroughThePictureDecoder()
{
    // The product's entry point takes the direct path, fills the caller's
    // pixels in place and announces the turned size first.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("turned.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = withOrientation(qtEncoded(scene()), 8);
    file.write(bytes);
    file.close();
    // The 61 x 37 scene at orientation 8 comes out as 37 x 61. Size and format already fit, so
    // there is no reason to replace the image.
    QImage pixels(QSize(37, 61), QImage::Format_RGB32);
    const uchar *handedOver = pixels.constBits();
    // Invalid until the callback sets it, so the comparison below also shows that the callback
    // ran.
    QSize announced;

    PictureDecoder::decodeInto(path, pixels, [&](QSize size, QImage::Format format, QImage &) {
        announced = size;
        QCOMPARE(format, QImage::Format_RGB32);
    });

    QCOMPARE(announced, QSize(37, 61));
    QCOMPARE(pixels.constBits(), handedOver);
    // No difference at all is allowed here, where the other comparisons accept 1.
    QCOMPARE(largestChannelDifference(pixels, *qtDecoded(bytes)), 0);
}

void JpegDecoderTest::previewIsAnEighthTurnedUpright()
{
    // Flat areas on 16-pixel bounds, so that each block of the preview is
    // the average the full picture has there.
    QImage picture(QSize(160, 96), QImage::Format_RGB32);
    picture.fill(QColor(30, 40, 200));
    // The edges at 80, 96 and 32 are all multiples of 16, so no 8-pixel block holds two colours,
    // nor does a chroma block of twice that size.
    QPainter(&picture).fillRect(QRect(0, 0, 80, 96), QColor(220, 30, 30));
    QPainter(&picture).fillRect(QRect(0, 0, 32, 32), QColor(250, 250, 250));
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("turned.jpg"));
    const QString png = dir.filePath(QStringLiteral("other.png"));
    QFile file(jpeg);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(withOrientation(qtEncoded(picture), 6));
    file.close();
    QVERIFY(picture.save(png, "PNG"));

    const QImage preview = PictureDecoder::decodePreview(jpeg);

    // Turned, 160 x 96 becomes 96 x 160, and an eighth of that is 12 x 20.
    QCOMPARE(preview.size(), QSize(12, 20));
    QCOMPARE(preview.format(), QImage::Format_RGB32);
    // The reference is the full picture averaged down to the preview's size. The two reductions
    // round differently, hence the wide tolerance of 24.
    const QImage full = PictureDecoder::decode(jpeg).scaled(preview.size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation);
    QVERIFY2(largestChannelDifference(preview, full) <= 24,
             qPrintable(QString::number(largestChannelDifference(preview, full))));
    QVERIFY(PictureDecoder::decodePreview(png).isNull());
    // A missing file gives a null image like one without a preview; no exception is expected.
    QVERIFY(PictureDecoder::decodePreview(dir.filePath(QStringLiteral("gone.jpg"))).isNull());

    // Turned rows don't come out top first: asking for the top gives it all.
    QCOMPARE(PictureDecoder::decodePreview(jpeg, nullptr, 20).size(), preview.size());
}

void JpegDecoderTest::previewOfTheTopRowsOnly()
{
    QImage picture(QSize(160, 96), QImage::Format_RGB32);
    // Green grows by 2 with each row, so a preview taken from the wrong rows would differ from the
    // top of the whole one.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y * 2, 255 - x));
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("upright.jpg"));
    QVERIFY(picture.save(jpeg, "JPEG", 90));

    const QImage whole = PictureDecoder::decodePreview(jpeg);
    QSize size;
    // Twenty rows reach into the third row of 8-pixel blocks, so the preview gets 3 rows.
    const QImage top = PictureDecoder::decodePreview(jpeg, &size, 20);

    // The size reported is the full picture's, though just its top was decoded.
    QCOMPARE(size, picture.size());
    QCOMPARE(top.size(), QSize(20, 3));
    // Rows of the full picture that the preview covers: 3 x 8 = 24, more than the 20 asked for.
    // The whole preview below has 12 rows, for 96.
    QCOMPARE(PictureDecoder::previewRows(size, top), 24);
    QCOMPARE(PictureDecoder::previewRows(size, whole), 96);
    // Stopping early must not change the rows that were decoded, so they have to match exactly.
    QCOMPARE(top, whole.copy(0, 0, 20, 3));
}

QTEST_GUILESS_MAIN(JpegDecoderTest)
#include "tst_jpegdecoder.moc"
