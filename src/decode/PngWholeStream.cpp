#include "PngWholeStream.h"

#include "PngPixels.h"
#include "PngUnfilter.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>

namespace {

// The decompressor's tables, and what else the decode keeps besides buffers.
constexpr qint64 kDecompressorBytes = 64 * 1024;
// Past a row, for the unfiltering's whole-word stores.
constexpr size_t kRowSlack = 4;
constexpr quint32 kLargestChunk = 0x7fffffffu;

std::atomic<bool> s_enabled{true};
std::atomic<int> s_decoded{0};

int channels(int colorType)
{
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    default:
        return 4;
    }
}

size_t rowBytes(const PngWholeStream::Layout &layout)
{
    return size_t(layout.width) * size_t(channels(layout.colorType));
}

size_t inflatedBytes(const PngWholeStream::Layout &layout)
{
    return (rowBytes(layout) + 1) * size_t(layout.height);
}

// Smaller pixels than the painted ones: the inflated rows fit in the pixels'
// own memory, behind the rows being written.
bool inflatesInPlace(const PngWholeStream::Layout &layout)
{
    return rowBytes(layout) + 1 <= size_t(layout.width) * 4;
}

// The file, read whole, fits in front of the inflated rows too: no memory
// besides the pixels' (fresh memory costs more to touch than to fill).
bool readInPlace(const PngWholeStream::Layout &layout, qint64 fileBytes)
{
    return inflatesInPlace(layout)
           && fileBytes <= qint64(layout.width) * 4 * layout.height - qint64(inflatedBytes(layout));
}

struct DecompressorFree
{
    void operator()(libdeflate_decompressor *decompressor) const
    {
        libdeflate_free_decompressor(decompressor);
    }
};

quint32 opaque(quint32 red, quint32 green, quint32 blue)
{
    return 0xff000000u | red << 16 | green << 8 | blue;
}

// As the general decoder makes an 8-bit pixel with alpha paintable.
quint32 premultiplied(int red, int green, int blue, int alpha)
{
    return alpha == 255 ? opaque(quint32(red), quint32(green), quint32(blue))
                        : qPremultiply(qRgba(red, green, blue, alpha));
}

// One unfiltered row made paintable. False for palette indices past the
// palette, left to the general decoder.
bool paint(const PngWholeStream::Layout &layout, const uchar *in, quint32 *out)
{
    const int count = layout.width;
    switch (layout.colorType) {
    case 0:
        if (layout.keyed) {
            for (int i = 0; i < count; ++i)
                out[i] = in[i] == layout.key[0] ? 0u : opaque(in[i], in[i], in[i]);
        } else {
            for (int i = 0; i < count; ++i)
                out[i] = 0xff000000u | quint32(in[i]) * 0x010101u;
        }
        return true;
    case 2:
        if (layout.keyed) {
            for (int i = 0; i < count; ++i, in += 3)
                out[i] = in[0] == layout.key[0] && in[1] == layout.key[1] && in[2] == layout.key[2]
                             ? 0u
                             : opaque(in[0], in[1], in[2]);
        } else {
            PngPixels::rgbToRgb32(in, count, out);
        }
        return true;
    case 3:
        if (layout.paletteEntries < 256 && *std::max_element(in, in + count) >= layout.paletteEntries)
            return false;
        for (int i = 0; i < count; ++i)
            out[i] = layout.palette[in[i]];
        return true;
    case 4:
        for (int i = 0; i < count; ++i, in += 2)
            out[i] = premultiplied(in[0], in[0], in[0], in[1]);
        return true;
    default:
        for (int i = 0; i < count; ++i, in += 4)
            out[i] = premultiplied(in[0], in[1], in[2], in[3]);
        return true;
    }
}

// The file's chunks, read whole into memory: Qt's buffered reads would copy
// each of the small pixel chunks writers make once more.
class Chunks
{
public:
    Chunks(uchar *bytes, qint64 size) : m_bytes(bytes), m_size(size) {}

    // Steps to the next chunk: false at the file's end (a chunk cut short
    // too), or for a chunk longer than any may be, which makes it broken().
    bool next()
    {
        if (m_started)
            m_at += 12 + qint64(m_length);
        m_started = true;
        if (m_size - m_at < 12)
            return false;
        m_length = qFromBigEndian<quint32>(m_bytes + m_at);
        m_broken = m_length > kLargestChunk;
        return !m_broken && m_size - m_at - 12 >= qint64(m_length);
    }
    bool broken() const { return m_broken; }
    quint32 length() const { return m_length; }
    bool is(const char *type) const { return std::memcmp(m_bytes + m_at + 4, type, 4) == 0; }
    bool critical() const { return !(m_bytes[m_at + 4] & 0x20); }
    bool checked() const
    {
        return libdeflate_crc32(0, m_bytes + m_at + 4, 4 + size_t(m_length))
               == qFromBigEndian<quint32>(m_bytes + m_at + 8 + m_length);
    }
    // Moves the chunk's data down to `to`, over chunks already passed.
    qint64 moveData(uchar *to) const
    {
        std::memmove(to, m_bytes + m_at + 8, m_length);
        return m_length;
    }

private:
    uchar *m_bytes;
    qint64 m_size;
    qint64 m_at = 8;
    quint32 m_length = 0;
    bool m_started = false;
    bool m_broken = false;
};

// The pixel chunks' data, joined at the start of `bytes` (the file, read
// whole); its length, or -1 where the general decoder must decide (a pixel
// chunk cut short or broken, chunks out of order).
qint64 gather(uchar *bytes, qint64 size)
{
    Chunks chunks(bytes, size);
    // The chunks before the pixels were read and checked already.
    do {
        if (!chunks.next())
            return -1;
    } while (!chunks.is("IDAT"));
    qint64 gathered = 0;
    bool more = true;
    do {
        if (!chunks.checked())
            return -1;
        gathered += chunks.moveData(bytes + gathered);
        more = chunks.next();
    } while (more && chunks.is("IDAT"));
    // After the pixels: extra chunks, whatever their checksums, and the end.
    // A file that ends, even within a chunk, lost nothing.
    for (; more; more = chunks.next()) {
        if (chunks.is("IEND"))
            return chunks.length() == 0 && chunks.checked() ? gathered : -1;
        if (chunks.critical())
            return -1;
    }
    return chunks.broken() ? -1 : gathered;
}

bool zlibHeaderSound(const uchar *stream)
{
    const int method = stream[0] & 0x0f;
    const int window = stream[0] >> 4;
    const bool dictionary = stream[1] & 0x20;
    return method == 8 && window <= 7 && !dictionary && (stream[0] * 256 + stream[1]) % 31 == 0;
}

} // namespace

namespace PngWholeStream {

bool isAvailable()
{
    return true;
}

bool takes(const Layout &layout)
{
    return s_enabled.load(std::memory_order_relaxed) && !layout.interlaced && layout.bitDepth == 8
           && layout.width > 0 && layout.height > 0;
}

qint64 workBytes(const Layout &layout, qint64 fileBytes)
{
    const qint64 rows = 2 * qint64(rowBytes(layout) + kRowSlack);
    return (readInPlace(layout, fileBytes) ? 0 : fileBytes) + rows + kDecompressorBytes
           + (inflatesInPlace(layout) ? 0 : qint64(inflatedBytes(layout)));
}

bool decode(QIODevice &file, const Layout &layout, QImage &pixels)
{
    if (!takes(layout) || file.isSequential() || pixels.width() != layout.width
        || pixels.height() != layout.height || pixels.depth() != 32)
        return false;
    const qint64 capacity = file.size();
    const size_t length = rowBytes(layout);
    const size_t total = inflatedBytes(layout);
    const bool inPlace = inflatesInPlace(layout) && size_t(pixels.bytesPerLine()) == size_t(layout.width) * 4;
    // The pixels' memory, when it has room: the file in front, the rows
    // inflated at the back, the painted rows over both as they are done.
    std::unique_ptr<uchar[]> apart;
    uchar *inflated = nullptr;
    if (inPlace) {
        inflated = pixels.bits() + (size_t(pixels.sizeInBytes()) - total);
    } else {
        apart.reset(new (std::nothrow) uchar[total]);
        if (!apart)
            return false;
        inflated = apart.get();
    }
    std::unique_ptr<uchar[]> own;
    uchar *packed = nullptr;
    if (inPlace && readInPlace(layout, capacity)) {
        packed = pixels.bits();
    } else {
        own.reset(new (std::nothrow) uchar[size_t(std::max<qint64>(capacity, 1))]);
        packed = own.get();
    }
    if (!packed || !file.seek(0))
        return false;
    const qint64 got = file.read(reinterpret_cast<char *>(packed), capacity);
    const qint64 packedBytes = got < 8 ? -1 : gather(packed, got);
    // The zlib stream's two-byte header, then deflate data. Its checksum is
    // left out: the chunks' checksums cover the same bytes.
    if (packedBytes < 2 || !zlibHeaderSound(packed))
        return false;

    {
        const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
            libdeflate_alloc_decompressor());
        if (!decompressor)
            return false;
        size_t used = 0;
        size_t produced = 0;
        if (libdeflate_deflate_decompress_ex(decompressor.get(), packed + 2, size_t(packedBytes - 2),
                                             inflated, total, &used, &produced)
                != LIBDEFLATE_SUCCESS
            || produced != total)
            return false;
    }
    own.reset();

    std::vector<uchar> rows(2 * (length + kRowSlack), 0);
    uchar *above = rows.data();
    uchar *current = above + length + kRowSlack;
    const int pixelBytes = channels(layout.colorType);
    for (int y = 0; y < layout.height; ++y) {
        const uchar *in = inflated + size_t(y) * (length + 1);
        // The row is rebuilt aside before its painted pixels, which may
        // cover where it was inflated, are written.
        if (!PngUnfilter::row(in[0], in + 1, above, current, length, pixelBytes)
            || !paint(layout, current, reinterpret_cast<quint32 *>(pixels.scanLine(y))))
            return false;
        std::swap(above, current);
    }
    s_decoded.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void setEnabled(bool enabled)
{
    s_enabled.store(enabled, std::memory_order_relaxed);
}

int decodedCount()
{
    return s_decoded.load(std::memory_order_relaxed);
}

} // namespace PngWholeStream
