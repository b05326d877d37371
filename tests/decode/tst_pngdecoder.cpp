// The direct PNG decoder against Qt's reader, through the decoding path the
// column uses: same size, same format, same pixels, same failures, on
// generated files of every colour type, bit depth and interlacing. Where the
// two part on purpose (files cut short), the rows read are checked.
// With LUMIVANE_PNG_SEEDS set to a folder, every generated file is written
// there too (the small ones), as seeds for the fuzzer.

#include "PngWriter.h"

#include "errors/Exception.h"
#include "decode/PictureDecoder.h"
#include "decode/PngDecoder.h"
#include "decode/PngWholeStream.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

// Each test has the helpers turn a PngWriter::Layout and a computed pixel pattern into PNG bytes,
// stores them in a temporary folder, and decodes the file through PictureDecoder. The result is
// then held against a second decode by another path, against the pattern, or against an expected
// error. Pixels are compared as stored 32-bit words. The paths are chosen by process-wide switches
// on PictureDecoder and PngWholeStream, so a test that flips one must put it back before the next
// test runs. Layout is registered as a metatype so that it can travel in QTest data columns.
Q_DECLARE_METATYPE(PngWriter::Layout)

namespace {

using Sample = std::function<int(int x, int y, int c)>;

// Detail in every sample, so a misplaced pixel or channel shows.
int pattern(int x, int y, int c, int depth)
{
    // The mask keeps a sample within its depth. At depth 8, x = 1, y = 2, c = 0 gives 219 ^ 14 =
    // 213.
    const int max = (1 << depth) - 1;
    const int value = (x * 37 + y * 91 + c * 53) ^ (x * y * 7);
    // Multiplying by 257 repeats the byte in both halves, and x * 13 + c then makes the halves
    // differ: 213 becomes 54741, then 54754 (0xD5E2). A decoder that takes the wrong half of a
    // 16-bit sample therefore shows.
    return depth == 16 ? (value * 257 + x * 13 + c) & max : value & max;
}

// A palette of `entries` colours, tRNS giving the first ones falling alphas.
QList<PngWriter::Chunk> palette(int entries, int transparent = 0, bool allOpaque = false)
{
    // The char casts wrap at 256, so entry 5 has red 265 - 256 = 9.
    QByteArray colours;
    for (int i = 0; i < entries; ++i) {
        colours.append(char(i * 53));
        colours.append(char(255 - i * 7));
        colours.append(char(i * 11 + 40));
    }
    QList<PngWriter::Chunk> chunks{{"PLTE", colours}};
    // Alphas climb from 0: with transparent = 5 they are 0, 51, 102, 153 and 204, and the entries
    // past them stay opaque. allOpaque writes 255 throughout, giving a tRNS chunk that changes no
    // pixel.
    if (transparent > 0) {
        QByteArray alphas;
        for (int i = 0; i < transparent; ++i)
            alphas.append(char(allOpaque ? 255 : i * 255 / transparent));
        chunks.append({"tRNS", alphas});
    }
    return chunks;
}

// PNG stores integers high byte first, and a tRNS key takes two bytes per channel even when
// samples are narrower: 200 becomes 00 C8.
QByteArray be16(int value)
{
    return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xff));
}

// The default 37 x 23 is no multiple of 8 either way, so rows at low depths end in a partly used
// byte (37 one-bit pixels fill 5 bytes with 3 bits over) and interlacing meets incomplete blocks.
PngWriter::Layout layout(int colorType, int depth, QList<PngWriter::Chunk> chunks = {},
                     bool interlaced = false, QSize size = QSize(37, 23))
{
    PngWriter::Layout s;
    s.width = size.width();
    s.height = size.height();
    s.colorType = colorType;
    s.bitDepth = depth;
    s.interlaced = interlaced;
    s.chunks = std::move(chunks);
    return s;
}

// Takes its layout by value and returns the changed copy, so calls can be nested around layout()
// inside a data row.
PngWriter::Layout filtered(PngWriter::Layout s, int filter = PngWriter::kEveryFilter)
{
    s.filter = filter;
    return s;
}

QByteArray encode(const PngWriter::Layout &s)
{
    // For palette pictures the first chunk must be PLTE, as its size gives the number of entries
    // at 3 bytes each. The modulo below keeps every index inside a short palette: with 200
    // entries, 213 becomes 13.
    const int entries = s.colorType == 3 ? int(s.chunks.first().data.size() / 3) : 0;
    return PngWriter::encode(s, [&](int x, int y, int c) {
        const int value = pattern(x, y, c, s.bitDepth);
        return entries > 0 ? value % entries : value;
    });
}

// The guard switches the direct decoder back on even when decode() throws, which the failure tests
// depend on. It sets false rather than the earlier value, so calls must not be nested inside
// another use of the switch.
QImage decodeThroughQt(const QString &path)
{
    PictureDecoder::setPngThroughQt(true);
    const auto restore = qScopeGuard([] { PictureDecoder::setPngThroughQt(false); });
    return PictureDecoder::decode(path);
}

// Gives the message of a thrown Exception, or nullopt when the call succeeds. Other exception
// types pass through and are not counted as an expected failure.
std::optional<QString> failure(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const Exception &error) {
        return error.message();
    }
    return std::nullopt;
}

// The stored word: pixel() would unpremultiply it.
quint32 raw(const QImage &pixels, int x, int y)
{
    // Holds only for formats of 4 bytes per pixel, with x and y inside the picture; callers
    // compare sizes first because nothing is checked here.
    return reinterpret_cast<const quint32 *>(pixels.constScanLine(y))[x];
}

quint32 raw(const QImage &pixels, QPoint at)
{
    return raw(pixels, at.x(), at.y());
}

// Opaque mid-grey is the fill expected where a cut file gave no pixels. One differing word is
// enough to reject the row.
bool isGrey(const QImage &pixels, int y)
{
    for (int x = 0; x < pixels.width(); ++x)
        if (raw(pixels, x, y) != 0xff808080u)
            return false;
    return true;
}

} // namespace

// QtTest runs the private slots as tests and calls a slot ending in _data first, to fill the table
// its namesake fetches from. write() sits outside the slots so that it is not run as a test.
class PngDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsQtsReader_data();
    void sameAsQtsReader();
    void failsWhereQtsReaderFails_data();
    void failsWhereQtsReaderFails();
    void wrongZlibChecksumUnderRightChunkChecksums();
    void fileCutShortKeepsTheRowsRead_data();
    void fileCutShortKeepsTheRowsRead();
    void exactSizeAndFormatComeBeforeThePixels();
    void previewOfABigPicture_data();
    void previewOfABigPicture();
    void wholeStreamSameAsLibrary_data();
    void wholeStreamSameAsLibrary();

private:
    // Returns the path of the stored file, or an empty string if it could not be written in full.
    QString write(const QString &name, const QByteArray &bytes);

    // Shared by all tests and removed with the object, so two tests using the same file name would
    // overwrite each other's file.
    QTemporaryDir m_dir;
};

// Runs before the other slots; if it fails, QtTest runs none of them. A build without libspng
// still goes on, and the tests that need it skip themselves.
void PngDecoderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!PngDecoder::isAvailable())
        qInfo("built without libspng: Qt's reader is compared with itself");
}

QString PngDecoderTest::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    // Seeds are a by-product: a folder that cannot be written to is ignored and does not fail the
    // test.
    const QString seeds = qEnvironmentVariable("LUMIVANE_PNG_SEEDS");
    // Small files only: the fuzzer explores them far faster.
    if (!seeds.isEmpty() && bytes.size() <= 16 * 1024) {
        QFile seed(QDir(seeds).filePath(name));
        if (seed.open(QIODevice::WriteOnly))
            seed.write(bytes);
    }
    return path;
}

// The row name is also the file name, and sameAsQtsReader() gives "rgb-16-trns" and
// "bad-crc-on-text" special handling by that name. Renaming either row here changes what is
// tested.
void PngDecoderTest::sameAsQtsReader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PngWriter::Layout>("png");

    const auto add = [](const char *name, const PngWriter::Layout &s) {
        QTest::newRow(name) << QString::fromLatin1(name) + QLatin1String(".png") << s;
    };
    for (const int depth : {1, 2, 4, 8, 16})
        add(qPrintable(QStringLiteral("gray-%1").arg(depth)), layout(0, depth));
    // In one bit the key 1 is the highest value, so white turns transparent.
    add("gray-1-trns-white", layout(0, 1, {{"tRNS", be16(1)}}));
    add("gray-2-trns", layout(0, 2, {{"tRNS", be16(2)}}));
    // Four bits hold 0 to 15, so no sample equals 200. Cutting the key to its low four bits would
    // give 8 and wrongly make that grey transparent.
    add("gray-4-trns-out-of-range", layout(0, 4, {{"tRNS", be16(200)}}));
    // The pattern gives 91 at (0, 1), so at least one pixel matches the key. The keys below are
    // taken from pattern() for the same reason.
    add("gray-8-trns", layout(0, 8, {{"tRNS", be16(91)}}));
    add("gray-16-trns", layout(0, 16, {{"tRNS", be16(pattern(3, 2, 0, 16))}}));
    add("rgb-8", layout(2, 8));
    add("rgb-16", layout(2, 16));
    // The key is the colour of pixel (0, 0), which is 0, 53, 106, written as three 16-bit values.
    add("rgb-8-trns", layout(2, 8, {{"tRNS", be16(pattern(0, 0, 0, 8)) + be16(pattern(0, 0, 1, 8)) + be16(pattern(0, 0, 2, 8))}}));
    add("rgb-16-trns", layout(2, 16, {{"tRNS", be16(pattern(5, 5, 0, 16)) + be16(pattern(5, 5, 1, 16)) + be16(pattern(5, 5, 2, 16))}}));
    for (const int depth : {1, 2, 4, 8})
        add(qPrintable(QStringLiteral("palette-%1").arg(depth)), layout(3, depth, palette(1 << depth)));
    // Only 200 of the 256 possible indices have a colour; encode() keeps the pixels below that.
    add("palette-8-short", layout(3, 8, palette(200)));
    add("palette-8-trns", layout(3, 8, palette(256, 100)));
    add("palette-4-trns", layout(3, 4, palette(16, 5)));
    // The format is compared as well as the pixels, so a tRNS chunk without effect must still lead
    // to the format Qt chooses.
    add("palette-8-trns-opaque", layout(3, 8, palette(256, 10, true)));
    add("gray-alpha-8", layout(4, 8));
    add("gray-alpha-16", layout(4, 16));
    add("rgba-8", layout(6, 8));
    add("rgba-16", layout(6, 16));
    // Qt's reader leaves gamma and colour information out of the pixels.
    add("gamma-1.0", layout(2, 8, {{"gAMA", PngWriter::be32(100000)}}));
    // gAMA holds the gamma times 100000, so 45455 stands for 0.45455.
    add("srgb", layout(6, 8, {{"sRGB", QByteArray(1, '\0')}, {"gAMA", PngWriter::be32(45455)}}));
    add("chromaticities", layout(2, 16, {{"gAMA", PngWriter::be32(45455)},
                                      {"cHRM", PngWriter::be32(31270) + PngWriter::be32(32900)
                                                   + PngWriter::be32(64000) + PngWriter::be32(33000)
                                                   + PngWriter::be32(30000) + PngWriter::be32(60000)
                                                   + PngWriter::be32(15000) + PngWriter::be32(6000)}}));
    add("interlaced-rgb-8", layout(2, 8, {}, true));
    add("interlaced-rgba-16", layout(6, 16, {}, true));
    add("interlaced-palette-4-trns", layout(3, 4, palette(16, 7), true));
    add("interlaced-gray-1", layout(0, 1, {}, true));
    add("interlaced-gray-alpha-8", layout(4, 8, {}, true));
    // Passes left empty by pictures narrower or shorter than a block.
    add("interlaced-1x1", layout(2, 8, {}, true, QSize(1, 1)));
    // Here passes 2, 3 and 5 are empty: pass 1 brings (0, 0), pass 4 (2, 0), pass 6 (1, 0) and
    // pass 7 the three pixels of row 1.
    add("interlaced-3x2", layout(6, 8, {}, true, QSize(3, 2)));
    add("interlaced-9x1", layout(0, 8, {}, true, QSize(9, 1)));
    {
        // A broken checksum on a chunk the picture can do without drops it.
        PngWriter::Layout s = layout(2, 8, {{"gAMA", PngWriter::be32(45455)}, {"tEXt", QByteArray("Title\0x", 7)}});
        // The layout itself is sound; the test damages the encoded bytes when it sees this name.
        add("bad-crc-on-text", s);
    }
}

// Decodes one file through both readers and compares size and format before pixels, since raw() is
// valid on both images only once those agree.
void PngDecoderTest::sameAsQtsReader()
{
    QFETCH(QString, name);
    QFETCH(PngWriter::Layout, png);
    QByteArray bytes = encode(png);
    if (name.startsWith(QLatin1String("bad-crc-on-text"))) {
        const qsizetype text = PngWriter::find(bytes, "tEXt");
        QVERIFY(text > 0);
        // find() gives the offset of the chunk's length field; 4 bytes of length and 4 of type put
        // the data at +8. Changing "Title" to "Xitle" without renewing the CRC makes the checksum
        // wrong.
        bytes[text + 8] = 'X';
    }
    const QString path = write(name, bytes);
    QVERIFY(!path.isEmpty());

    if (name == QLatin1String("rgb-16-trns.png") && !PngDecoder::isAvailable())
        QSKIP("Qt's reader gives these pixels it never set: two reads differ");
    QImage expected = decodeThroughQt(path);
    if (name == QLatin1String("rgb-16-trns.png")) {
        // Qt's reader shifts the channels of these (alpha 0x25 on opaque
        // pixels): the reference is the picture without tRNS, its colour
        // made transparent.
        PngWriter::Layout opaque = png;
        // Without tRNS the samples stay the same, but the picture comes out opaque, hence the
        // conversion to the format expected of a transparent one.
        opaque.chunks.clear();
        expected = decodeThroughQt(write(QStringLiteral("rgb-16-opaque.png"), encode(opaque)))
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The key is matched on full 16-bit samples, so a colour that agrees only in its high
        // bytes stays opaque. In a premultiplied format a fully transparent pixel is the word 0.
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (pattern(x, y, 0, 16) == pattern(5, 5, 0, 16) && pattern(x, y, 1, 16) == pattern(5, 5, 1, 16)
                    && pattern(x, y, 2, 16) == pattern(5, 5, 2, 16))
                    reinterpret_cast<quint32 *>(expected.scanLine(y))[x] = 0;
    }
    const QImage pixels = PictureDecoder::decode(path);

    QVERIFY(!expected.isNull());
    QCOMPARE(pixels.size(), expected.size());
    QCOMPARE(pixels.format(), expected.format());
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (raw(pixels, x, y) != raw(expected, x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 where Qt's reader gives %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(raw(pixels, x, y), 8, 16)
                                     .arg(raw(expected, x, y), 8, 16)));
}

void PngDecoderTest::failsWhereQtsReaderFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray rgb = encode(layout(2, 8));
    // The CRC follows the data, at 8 + length from the chunk's start. With `last` set, it steps
    // over exactly one chunk (12 bytes of framing plus the data), so it reaches the last pixel
    // chunk only when there are two.
    const auto flipCrc = [](QByteArray bytes, const QByteArray &type, bool last = false) {
        qsizetype at = PngWriter::find(bytes, type);
        if (last)
            at = at + 12 + qFromBigEndian<quint32>(bytes.constData() + at);
        bytes[at + 8 + qFromBigEndian<quint32>(bytes.constData() + at)] ^= 1;
        return bytes;
    };
    QTest::newRow("bad crc on header") << "bad-crc-ihdr.png" << flipCrc(rgb, "IHDR");
    QTest::newRow("bad crc on palette")
        << "bad-crc-plte.png" << flipCrc(encode(layout(3, 8, palette(256))), "PLTE");
    QTest::newRow("bad crc on first pixel chunk") << "bad-crc-idat.png" << flipCrc(rgb, "IDAT");
    QTest::newRow("bad crc on last pixel chunk") << "bad-crc-last-idat.png" << flipCrc(rgb, "IDAT", true);
    QByteArray inflated = rgb;
    // Data starts at +8 and the zlib header takes two bytes, so this alters the first byte of the
    // deflate stream. The chunk's CRC is left as it was and no longer matches either.
    inflated[PngWriter::find(inflated, "IDAT") + 10] ^= 0x55;
    QTest::newRow("broken compressed data") << "broken-zlib.png" << inflated;
    // The header claims what no one could hold; nothing is allocated for it.
    QByteArray huge = encode(layout(6, 16, {}, false, QSize(1, 1)));
    // Width and height sit at offset 16, after the 8-byte signature and the chunk's length and
    // type. The CRC, at 29, covers the 17 bytes of type and data from offset 12; it is renewed so
    // that the claimed size is what gets refused, not the checksum.
    huge.replace(16, 8, PngWriter::be32(100000) + PngWriter::be32(100000));
    const QByteArray header = huge.mid(12, 17);
    huge.replace(29, 4, PngWriter::be32(PngWriter::crc(header)));
    QTest::newRow("header claiming 100000 x 100000") << "huge-claim.png" << huge;
    QTest::newRow("signature alone") << "signature.png" << rgb.left(8);
    // Twenty bytes end just after the width, in the middle of IHDR.
    QTest::newRow("cut in the header") << "cut-header.png" << rgb.left(20);
}

// Both paths must fail with the same message, so a caller cannot tell which decoder ran. The image
// must stay null, and the callback must not have been asked for room for the 100000-wide claim.
void PngDecoderTest::failsWhereQtsReaderFails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = write(name, bytes);
    QVERIFY(!path.isEmpty());
    bool asked = false;
    QImage pixels;

    const std::optional<QString> qtError = failure([&] { decodeThroughQt(path); });
    const std::optional<QString> error = failure([&] {
        PictureDecoder::decodeInto(path, pixels, [&](QSize size, QImage::Format, QImage &) {
            asked = size.width() >= 100000;
        });
    });

    QCOMPARE(qtError, std::optional<QString>(QStringLiteral("Format de flux incorrect")));
    QCOMPARE(error, qtError);
    QVERIFY(pixels.isNull());
    QVERIFY(!asked);
}

// The chunks' checksums vouch for every byte of the pixel data, so zlib's
// own checksum over the same data is not checked again: a file whose chunks
// are sound but whose zlib checksum is off shows in full (Qt's reader
// rejects it).
void PngDecoderTest::wrongZlibChecksumUnderRightChunkChecksums()
{
    if (!PngDecoder::isAvailable())
        QSKIP("Qt's reader rejects a wrong zlib checksum");
    const QByteArray good = encode(layout(2, 8, {}, false, QSize(61, 40)));
    QByteArray bytes = good;
    qsizetype at = PngWriter::find(bytes, "IDAT");
    QVERIFY(at > 0);
    // Pixel chunks follow one another directly, so the walk stops at the last IDAT, the one before
    // the first chunk of another type.
    for (;;) {
        const qsizetype next = at + 12 + qFromBigEndian<quint32>(bytes.constData() + at);
        if (bytes.mid(next + 4, 4) != "IDAT")
            break;
        at = next;
    }
    const qsizetype length = qFromBigEndian<quint32>(bytes.constData() + at);
    // The stream's last byte is the end of its checksum.
    bytes[at + 8 + length - 1] = char(bytes[at + 8 + length - 1] ^ 1);
    // The CRC covers type and data but not the length field, hence the start at +4 and the 4 +
    // length bytes. Without this the file would be refused for its chunk checksum and the zlib one
    // would not be put to the test.
    bytes.replace(at + 8 + length, 4, PngWriter::be32(PngWriter::crc(bytes.mid(at + 4, 4 + length))));

    const QString path = write(QStringLiteral("bad-zlib-checksum.png"), bytes);
    const QString goodPath = write(QStringLiteral("good-zlib-checksum.png"), good);
    // Qt's refusal proves that the damage is real; otherwise the comparison below could pass on an
    // intact file.
    QVERIFY(failure([&] { decodeThroughQt(path); }).has_value());
    QImage pixels;
    const std::optional<QString> error = failure([&] { PictureDecoder::decodeInto(path, pixels); });
    QCOMPARE(error, std::nullopt);
    QCOMPARE(pixels, PictureDecoder::decode(goodPath));
}

void PngDecoderTest::fileCutShortKeepsTheRowsRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PngWriter::Layout>("png");
    // The share of the bytes between the first IDAT and IEND that stays in the file. 1.0 drops
    // only the end chunk, so no pixel is lost.
    QTest::addColumn<double>("kept");

    QTest::newRow("rgb cut in its pixels") << "cut-rgb.png" << layout(2, 8, {}, false, QSize(97, 300)) << 0.6;
    QTest::newRow("rgba cut in its pixels") << "cut-rgba.png" << layout(6, 16, {}, false, QSize(97, 300)) << 0.3;
    QTest::newRow("interlaced cut in its pixels")
        << "cut-interlaced.png" << layout(2, 8, {}, true, QSize(97, 300)) << 0.5;
    QTest::newRow("end chunk missing") << "no-end.png" << layout(2, 8, {}, false, QSize(97, 300)) << 1.0;
}

void PngDecoderTest::fileCutShortKeepsTheRowsRead()
{
    // Qt's reader fails on these; like a JPEG cut short, the rows read show
    // and the rest is grey.
    QFETCH(QString, name);
    QFETCH(PngWriter::Layout, png);
    QFETCH(double, kept);
    if (!PngDecoder::isAvailable())
        QSKIP("Qt's reader fails on files cut short");
    const QByteArray whole = encode(png);
    const QString wholePath = write(QStringLiteral("whole-") + name, whole);
    const QImage expected = decodeThroughQt(wholePath);
    const qsizetype idat = PngWriter::find(whole, "IDAT");
    const qsizetype end = PngWriter::find(whole, "IEND");
    // With IDAT at 33 and IEND at 10033, 0.5 cuts at 33 + 5000 = 5033. The share is of compressed
    // bytes, so the number of rows it keeps is not known beforehand.
    const qsizetype cut = kept >= 1.0 ? end : idat + qsizetype((end - idat) * kept);
    const QString path = write(name, whole.left(cut));

    const QImage pixels = PictureDecoder::decode(path);

    QCOMPARE(pixels.size(), expected.size());
    QCOMPARE(pixels.format(), expected.format());
    // Interlaced rows fill in over several passes, so counting intact rows from the top would not
    // work. The first pass is 13 x 38 of the 97 x 300 pixels, under 2 %, and lies well before a
    // cut at half the data.
    if (png.interlaced) {
        // The first passes came whole: one pixel of each 8 x 8 block at least.
        for (int y = 0; y < pixels.height(); y += 8)
            for (int x = 0; x < pixels.width(); x += 8)
                QCOMPARE(raw(pixels, x, y), raw(expected, x, y));
        // Row 299 is odd, and odd rows come only in the seventh pass, where this one is the very
        // last to be read.
        QVERIFY(isGrey(pixels, pixels.height() - 1));
        return;
    }
    // y ends as the number of rows from the top that match the whole picture byte for byte.
    int y = 0;
    while (y < pixels.height()
           && std::equal(pixels.constScanLine(y), pixels.constScanLine(y) + pixels.width() * 4,
                         expected.constScanLine(y)))
        ++y;
    if (kept >= 1.0) {
        QCOMPARE(y, pixels.height());
        return;
    }
    QVERIFY2(y > 0, "no row was kept");
    QVERIFY2(y < pixels.height(), "rows past the cut");
    // Starts at the first row that differs, so a row read only in part must be grey all through,
    // like those never reached.
    for (; y < pixels.height(); ++y)
        QVERIFY2(isGrey(pixels, y), qPrintable(QStringLiteral("row %1 is not grey").arg(y)));
}

void PngDecoderTest::exactSizeAndFormatComeBeforeThePixels()
{
    // The column reserves room for the pixels before they are decoded, and
    // may hand over pixels of the right size to fill in place.
    const QString path = write(QStringLiteral("announced.png"), encode(layout(4, 8, {}, false, QSize(40, 30))));
    QImage pixels(40, 30, QImage::Format_ARGB32_Premultiplied);
    // constBits() does not detach, so the address can be compared later to show that the pixels
    // were filled in place.
    const uchar *given = pixels.constBits();
    QSize announced;
    QImage::Format format = QImage::Format_Invalid;

    // A QVERIFY that fails in here leaves only the lambda; the test is marked as failed but goes
    // on. If the callback were not called, `announced` would stay invalid and the size check below
    // would fail.
    PictureDecoder::decodeInto(path, pixels, [&](QSize size, QImage::Format f, QImage &into) {
        announced = size;
        format = f;
        QVERIFY(into.constBits() == given);
    });

    QCOMPARE(announced, QSize(40, 30));
    // Without libspng only the announced size and the final format are required, not the early
    // format or the reuse of the buffer.
    if (PngDecoder::isAvailable()) {
        QCOMPARE(format, QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(pixels.constBits(), given);
    }
    QCOMPARE(pixels.format(), QImage::Format_ARGB32_Premultiplied);
}

// topRows is the number of picture rows asked for; it is 0 where the caller leaves the amount to
// the decoder.
void PngDecoderTest::previewOfABigPicture_data()
{
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<int>("topRows");

    QTest::newRow("first pass of an interlaced picture") << true << 0;
    QTest::newRow("top rows of a plain picture") << false << 100;
    QTest::newRow("top strip of a plain picture") << false << 0;
}

void PngDecoderTest::previewOfABigPicture()
{
    QFETCH(bool, interlaced);
    QFETCH(int, topRows);
    if (!PngDecoder::isAvailable())
        QSKIP("previews of PNG come from libspng");
    // Neither side is a multiple of 8, so 2001 x 1203 gives 251 x 151 blocks. The last column of
    // blocks is 1 pixel wide and the last row 3 pixels high.
    const QSize size(2001, 1203);
    const QString path = write(interlaced ? QStringLiteral("big-interlaced.png") : QStringLiteral("big.png"),
                               encode(layout(6, 8, {}, interlaced, size)));
    const QImage whole = PictureDecoder::decode(path);
    QSize announced;

    const QImage preview = PictureDecoder::decodePreview(path, &announced, topRows);

    QCOMPARE(announced, size);
    QCOMPARE(preview.width(), 251);
    QCOMPARE(preview.format(), whole.format());
    // Counted in rows of the full picture, not of the preview. For 100 asked, 100 to 107 passes,
    // which leaves room for ending on a whole block, such as 13 * 8 = 104.
    const int rows = PictureDecoder::previewRows(size, preview);
    if (interlaced || topRows == 0)
        QVERIFY(rows > 0);
    else
        QVERIFY(rows >= topRows && rows < topRows + 8);
    // The first interlacing pass holds the top left pixel of each 8 x 8 block, so the preview must
    // match those pixels exactly, with no averaging.
    if (interlaced) {
        QCOMPARE(preview.height(), 151);
        for (int y = 0; y < preview.height(); ++y)
            for (int x = 0; x < preview.width(); ++x)
                QCOMPARE(raw(preview, x, y), raw(whole, x * 8, y * 8));
        return;
    }
    // Each pixel is its block's average.
    for (const QPoint at : {QPoint(0, 0), QPoint(250, 0), QPoint(17, preview.height() - 1)}) {
        int sum = 0;
        int count = 0;
        for (int y = at.y() * 8; y < qMin(at.y() * 8 + 8, size.height()); ++y)
            for (int x = at.x() * 8; x < qMin(at.x() * 8 + 8, size.width()); ++x, ++count)
                sum += qGreen(raw(whole, x, y));
        // The division truncates, so a decoder that rounds may differ by one: 8191 / 64 gives 127
        // here and 128 when rounded. Green is read from the stored words, premultiplied on both
        // sides.
        QVERIFY(qAbs(qGreen(raw(preview, at)) - sum / count) <= 1);
    }
    // Small pictures decode whole as fast: they have none.
    const QString small = write(QStringLiteral("small.png"), encode(layout(2, 8)));
    QVERIFY(PictureDecoder::decodePreview(small).isNull());
}

// Apart from equal results, each row states which path must have produced them, so a file that
// silently falls back to the library is caught.
void PngDecoderTest::wholeStreamSameAsLibrary_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PngWriter::Layout>("png");
    // How the file is spoilt after it is written.
    QTest::addColumn<QString>("change");
    // Whether the whole-stream path decodes it rather than declining it.
    QTest::addColumn<bool>("whole");

    const auto add = [](const QString &name, const PngWriter::Layout &s, const QString &change, bool whole) {
        QTest::newRow(qPrintable(name)) << QStringLiteral("whole-%1.png").arg(name) << s << change << whole;
    };
    // Every colour type and filter, on rows of one pixel, of a few, and
    // long enough for whole vectors.
    for (const int type : {0, 2, 3, 4, 6}) {
        for (const int width : {1, 2, 37, 301}) {
            const auto chunks = type == 3 ? palette(256) : QList<PngWriter::Chunk>{};
            add(QStringLiteral("type-%1-width-%2").arg(type).arg(width),
                filtered(layout(type, 8, chunks, false, QSize(width, 23))), {}, true);
        }
    }
    // One filter at a time, so that a fault shows up under the filter's own name and not only in
    // the mixed rows above.
    for (const int filter : {0, 1, 2, 3, 4})
        add(QStringLiteral("rgba-filter-%1").arg(filter), filtered(layout(6, 8), filter), {}, true);
    add(QStringLiteral("gray-trns"), filtered(layout(0, 8, {{"tRNS", be16(91)}})), {}, true);
    // 300 is beyond an 8-bit sample; its low byte alone would be 44 and match real pixels.
    add(QStringLiteral("gray-trns-out-of-range"), filtered(layout(0, 8, {{"tRNS", be16(300)}})), {}, true);
    const QByteArray key = be16(pattern(0, 0, 0, 8)) + be16(pattern(0, 0, 1, 8)) + be16(pattern(0, 0, 2, 8));
    add(QStringLiteral("rgb-trns"), filtered(layout(2, 8, {{"tRNS", key}})), {}, true);
    add(QStringLiteral("palette-trns"), filtered(layout(3, 8, palette(256, 100))), {}, true);
    add(QStringLiteral("palette-trns-opaque"), filtered(layout(3, 8, palette(256, 10, true))), {}, true);
    add(QStringLiteral("palette-short"), filtered(layout(3, 8, palette(200))), {}, true);
    // Colour information is left out of the pixels either way.
    add(QStringLiteral("gamma"), filtered(layout(2, 8, {{"gAMA", PngWriter::be32(100000)}})), {}, true);
    add(QStringLiteral("srgb"), filtered(layout(6, 8, {{"sRGB", QByteArray(1, '\0')}})), {}, true);
    // The 13 bytes are the name, its terminating zero and the compression method; the explicit
    // length keeps the zeros. mid(4) drops the size that qCompress() puts before the zlib stream.
    add(QStringLiteral("icc"),
        filtered(layout(2, 8, {{"iCCP", QByteArray("ICC profile\0\0", 13) + qCompress(QByteArray(200, 'p')).mid(4)}})),
        {}, true);
    PngWriter::Layout one = filtered(layout(2, 8, {}, false, QSize(97, 50)));
    // The same picture in a single pixel chunk, then in 40, checks that chunk borders inside the
    // compressed stream leave no trace.
    one.pixelChunks = 1;
    add(QStringLiteral("one-pixel-chunk"), one, {}, true);
    PngWriter::Layout many = one;
    many.pixelChunks = 40;
    add(QStringLiteral("many-pixel-chunks"), many, {}, true);
    PngWriter::Layout text = filtered(layout(2, 8));
    text.trailing = {{"tEXt", QByteArray("Comment\0after", 13)}};
    add(QStringLiteral("text-after-pixels"), text, {}, true);
    add(QStringLiteral("text-after-pixels-bad-crc"), text, QStringLiteral("bad-crc-text"), true);
    // A missing end chunk is accepted by the whole-stream path, whereas one with a wrong checksum,
    // below, is declined.
    add(QStringLiteral("no-end-chunk"), filtered(layout(2, 8)), QStringLiteral("no-end"), true);
    // Left to the library, which tells what is wrong or keeps what it can.
    PngWriter::Layout critical = filtered(layout(2, 8));
    // PLTE is a critical chunk and may not follow the pixels, unlike the text chunk above, which
    // can be ignored.
    critical.trailing = {{"PLTE", QByteArray(6, 'c')}};
    add(QStringLiteral("palette-after-pixels"), critical, {}, false);
    add(QStringLiteral("bad-crc-end-chunk"), filtered(layout(2, 8)), QStringLiteral("bad-crc-end"), false);
    add(QStringLiteral("cut-in-pixels"), filtered(layout(2, 8, {}, false, QSize(97, 300))), QStringLiteral("cut"), false);
    // PNG defines row filters 0 to 4 only.
    add(QStringLiteral("unknown-filter"), filtered(layout(2, 8), 7), {}, false);
    add(QStringLiteral("index-past-palette"), filtered(layout(3, 8, palette(200))), QStringLiteral("past-palette"), false);
    add(QStringLiteral("palette-4-bit"), filtered(layout(3, 4, palette(16))), {}, false);
    add(QStringLiteral("rgb-16-bit"), filtered(layout(2, 16)), {}, false);
    add(QStringLiteral("interlaced"), filtered(layout(2, 8, {}, true)), {}, false);
}

// Decodes the same file twice, with the whole-stream path on and then off, and requires the same
// error or the same picture.
void PngDecoderTest::wholeStreamSameAsLibrary()
{
    QFETCH(QString, name);
    QFETCH(PngWriter::Layout, png);
    QFETCH(QString, change);
    QFETCH(bool, whole);
    if (!PngWholeStream::isAvailable())
        QSKIP("built without libdeflate: libspng decodes every PNG");
    // encode() would fold the indices into the palette, so this row needs its own samples: (1, 2)
    // gives 219, past the 200 entries.
    QByteArray bytes = change == QLatin1String("past-palette")
                           ? PngWriter::encode(png, [](int x, int y, int) { return (x * 37 + y * 91) & 0xff; })
                           : encode(png);
    const auto flipCrc = [&bytes](const QByteArray &type) {
        const qsizetype at = PngWriter::find(bytes, type);
        bytes[at + 8 + qFromBigEndian<quint32>(bytes.constData() + at)] ^= 1;
    };
    if (change == QLatin1String("bad-crc-text"))
        flipCrc("tEXt");
    else if (change == QLatin1String("bad-crc-end"))
        flipCrc("IEND");
    else if (change == QLatin1String("no-end"))
        bytes.truncate(PngWriter::find(bytes, "IEND"));
    else if (change == QLatin1String("cut"))
        bytes.truncate(PngWriter::find(bytes, "IDAT") + (PngWriter::find(bytes, "IEND") - PngWriter::find(bytes, "IDAT")) / 2);
    const QString path = write(name, bytes);
    QVERIFY(!path.isEmpty());

    // The counter runs for the whole process, so only its change across this one decode tells
    // which path was taken. It must be read before the path is switched off for the reference.
    const int before = PngWholeStream::decodedCount();
    QImage pixels;
    const std::optional<QString> error = failure([&] { pixels = PictureDecoder::decode(path); });
    const bool took = PngWholeStream::decodedCount() > before;
    PngWholeStream::setEnabled(false);
    // Puts the path back on at every exit, including a failed check, or the later rows would all
    // be decoded by the library.
    const auto restore = qScopeGuard([] { PngWholeStream::setEnabled(true); });
    QImage expected;
    const std::optional<QString> expectedError = failure([&] { expected = PictureDecoder::decode(path); });

    // When both decodes fail, both images are null and the loops do nothing; the messages and the
    // path taken are then what is compared.
    QCOMPARE(error, expectedError);
    QCOMPARE(pixels.size(), expected.size());
    QCOMPARE(pixels.format(), expected.format());
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (raw(pixels, x, y) != raw(expected, x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 where the library gives %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(raw(pixels, x, y), 8, 16)
                                     .arg(raw(expected, x, y), 8, 16)));
    QCOMPARE(took, whole);
}

// Runs on QCoreApplication, as QImage needs no display. The .moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(PngDecoderTest)
#include "tst_pngdecoder.moc"
