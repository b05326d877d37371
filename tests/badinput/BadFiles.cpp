/*
 * Builds test entries in memory: sound pictures, random bytes, headers claiming sizes their data
 * does not back, and Case values pairing an entry with the result expected of it. A named
 * constructor such as file() sets what the entry is; modifiers such as shown() then return a
 * changed copy, so calls chain and the original stays as it was. The huge builders lay out headers
 * by hand, because QImageWriter writes sizes that match real pixels. Case::create() later puts the
 * finished value on disk.
 */
#include "BadFiles.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

namespace BadFiles {

namespace {

// Listing order, on which kindAfter() depends: a kind moved here changes which good picture is
// placed after a bad one.
const QList<QByteArray> kKinds = {"bmp", "jpg", "gif", "png", "tif", "ico"};

void appendBigEndian32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToBigEndian(value, raw);
    bytes.append(raw, 4);
}

void appendLittleEndian(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        // The bracketed difference is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts only the data, while the checksum covers type and data; a mismatch in either
// could make the file fail for a reason other than its claimed size.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    appendBigEndian32(chunk, quint32(data.size()));
    const QByteArray typed = type + data;
    chunk += typed;
    appendBigEndian32(chunk, crc32Of(typed));
    return chunk;
}

QByteArray save(const QImage &image, const QByteArray &format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == "jpg" ? QByteArray("jpeg")
                                 : format == "tif" ? QByteArray("tiff")
                                                   : format);
    if (format == "jpg")
        writer.setQuality(95);
    if (!writer.write(image))
        qFatal("cannot write a %s picture: %s", format.constData(),
               qPrintable(writer.errorString()));
    return bytes;
}

} // namespace

Case Case::file(const QByteArray &name, const QByteArray &content)
{
    Case c;
    c.name = name;
    c.content = content;
    return c;
}

Case Case::folder(const QByteArray &name)
{
    Case c;
    c.name = name;
    c.entry = Entry::Folder;
    return c;
}

Case Case::pipe(const QByteArray &name)
{
    Case c;
    c.name = name;
    c.entry = Entry::Pipe;
    return c;
}

Case Case::link(const QByteArray &name, const QByteArray &target)
{
    Case c;
    c.name = name;
    c.entry = Entry::Link;
    c.target = target;
    return c;
}

Case Case::decodeError() const
{
    Case c = *this;
    c.outcome = Outcome::DecodeError;
    return c;
}

Case Case::openError(int error) const
{
    Case c = *this;
    c.outcome = Outcome::OpenError;
    c.reason = error;
    return c;
}

Case Case::shown(QSize size) const
{
    Case c = *this;
    c.outcome = Outcome::Shown;
    c.shownSize = size;
    return c;
}

Case Case::outOfMemory(Exhaustion how) const
{
    Case c = *this;
    c.outcome = Outcome::OutOfMemory;
    c.exhaustion = how;
    return c;
}

Case Case::inFolder(const QByteArray &name) const
{
    Case c = *this;
    c.folderName = name;
    return c;
}

// Without a dot lastIndexOf() gives -1, so the whole name is returned; "a.b.PNG" gives "png".
QByteArray Case::kind() const
{
    return name.mid(name.lastIndexOf('.') + 1).toLower();
}

QByteArray encoded(const QByteArray &format, QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return save(image, format);
}

QByteArray noisy(const QByteArray &format, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // The fixed seed repeats the same pixels on each run, so a file cut at a given fraction breaks
    // at the same place.
    QRandomGenerator random(42);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return save(image, format);
}

QByteArray randomBytes(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.generate() & 0xff);
    return bytes;
}

QByteArray hugePng(quint32 width, quint32 height, int bitsPerSample)
{
    QByteArray header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    header += char(bitsPerSample);
    header += QByteArray("\x02\x00\x00\x00", 4); // RGB, no interlace
    // One filter byte and sixteen pixels of three samples: 49 bytes at 8 bits, 97 at 16, far short
    // of one row of a 20000-pixel picture.
    const QByteArray row(1 + 3 * bitsPerSample / 8 * 16, '\0');
    const QByteArray compressed = qCompress(row).mid(4); // zlib stream, Qt's length prefix dropped
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
           + pngChunk("IDAT", compressed) + pngChunk("IEND", {});
}

QByteArray hugeBmp(qint32 width, qint32 height)
{
    QByteArray bytes("BM");
    // The file size (118) and pixel offset (54) are true, so only the dimensions lie: 60000 x
    // 60000 at three bytes a pixel would need 10.8 GB, and 64 bytes follow.
    appendLittleEndian(bytes, 14 + 40 + 64, 4);
    appendLittleEndian(bytes, 0, 4);
    appendLittleEndian(bytes, 14 + 40, 4);
    appendLittleEndian(bytes, 40, 4);
    appendLittleEndian(bytes, quint32(width), 4);
    appendLittleEndian(bytes, quint32(height), 4);
    appendLittleEndian(bytes, 1, 2);  // planes
    appendLittleEndian(bytes, 24, 2); // bits per pixel
    appendLittleEndian(bytes, 0, 4);  // no compression
    appendLittleEndian(bytes, 0, 4);
    appendLittleEndian(bytes, 2835, 4);
    appendLittleEndian(bytes, 2835, 4);
    appendLittleEndian(bytes, 0, 4);
    appendLittleEndian(bytes, 0, 4);
    return bytes + QByteArray(64, '\x55');
}

QByteArray hugeGif(quint16 width, quint16 height)
{
    QByteArray bytes("GIF89a");
    appendLittleEndian(bytes, width, 2);
    appendLittleEndian(bytes, height, 2);
    bytes += QByteArray("\x80\x00\x00", 3); // global colour table of two entries
    bytes += QByteArray("\x00\x00\x00\xff\xff\xff", 6);
    bytes += ',';
    appendLittleEndian(bytes, 0, 2);
    appendLittleEndian(bytes, 0, 2);
    // The image block repeats the screen's size, so the two claims agree and the picture fills the
    // screen it declares.
    appendLittleEndian(bytes, width, 2);
    appendLittleEndian(bytes, height, 2);
    bytes += '\0';
    bytes += QByteArray("\x02\x02\x44\x01\x00", 5); // a tiny LZW stream, then the block end
    bytes += ';';
    return bytes;
}

QByteArray hugeTiff(quint32 width, quint32 height, TiffSamples samples)
{
    struct Field
    {
        quint16 tag;
        quint16 type;
        quint32 value;
    };
    const bool floats = samples == TiffSamples::FloatRgba;
    // Gray bytes, or four 32-bit floats (RGB and unassociated alpha) a pixel.
    QList<Field> fields = {
        {256, 4, width}, {257, 4, height}, {258, 3, floats ? 32u : 8u}, {259, 3, 1},
        {262, 3, floats ? 2u : 1u}, {273, 4, 0}, {277, 3, floats ? 4u : 1u},
        {278, 4, height}, {279, 4, 64},
    };
    // TIFF wants tags in ascending order; these can go at the end because they are all above 279.
    if (floats)
        fields += {{284, 3, 1}, {338, 3, 2}, {339, 3, 3}};
    const quint32 count = quint32(fields.size());
    // Header, entry count, twelve bytes an entry and the closing offset: nine fields put the data
    // at 122, twelve at 158.
    const quint32 dataOffset = 8 + 2 + 12 * count + 4;
    QByteArray bytes("II*\0", 4);
    appendLittleEndian(bytes, 8, 4);
    appendLittleEndian(bytes, count, 2);
    for (const Field &field : fields) {
        appendLittleEndian(bytes, field.tag, 2);
        appendLittleEndian(bytes, field.type, 2);
        appendLittleEndian(bytes, 1, 4);
        appendLittleEndian(bytes, field.tag == 273 ? dataOffset : field.value,
                           field.type == 3 ? 2 : 4);
        // An entry's value slot is four bytes wide; a two-byte value needs this padding to keep
        // the entry at twelve.
        if (field.type == 3)
            appendLittleEndian(bytes, 0, 2);
    }
    appendLittleEndian(bytes, 0, 4);
    return bytes + QByteArray(64, '\x80');
}

QByteArray withJpegSize(const QByteArray &jpeg, quint16 width, quint16 height)
{
    QByteArray bytes = jpeg;
    // Walk the segments up to the baseline frame header (SOF0).
    qsizetype at = 2;
    // The walk starts past the two-byte start marker, and the bound keeps at + 8, the last byte
    // changed, inside the data.
    while (at + 9 < bytes.size() && uchar(bytes[at]) == 0xff) {
        const uchar marker = uchar(bytes[at + 1]);
        const int length = (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        if (marker == 0xc0 || marker == 0xc2) {
            // Height comes before width, high byte first: 65500 is stored as 0xff 0xdc.
            bytes[at + 5] = char(height >> 8);
            bytes[at + 6] = char(height & 0xff);
            bytes[at + 7] = char(width >> 8);
            bytes[at + 8] = char(width & 0xff);
            return bytes;
        }
        // The length includes its own two bytes but not the marker's, hence the 2.
        at += 2 + length;
    }
    qFatal("no frame header in the JPEG");
    return {};
}

QByteArray kindAfter(const QByteArray &kind)
{
    static const QList<QByteArray> writable = {"bmp", "jpg", "png", "tif", "ico"};
    // An unknown kind gives index -1, so the search starts at the first kind; "jpg" skips "gif",
    // which is not in the writable list, and gives "png".
    for (qsizetype i = kKinds.indexOf(kind) + 1; i < kKinds.size(); ++i) {
        if (writable.contains(kKinds.at(i)))
            return kKinds.at(i);
    }
    return {};
}

} // namespace BadFiles
