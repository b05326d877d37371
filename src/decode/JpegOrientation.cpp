#include "JpegOrientation.h"

#include <cstring>

namespace JpegOrientation {

namespace {

constexpr quint16 kOrientationTag = 0x0112;
constexpr quint16 kShortType = 3;
constexpr std::size_t kExifPrefix = 6;
constexpr std::size_t kEntrySize = 12;

// Reads 16 and 32-bit words of a TIFF structure in its own byte order.
struct Words
{
    const uchar *data;
    std::size_t length;
    bool bigEndian;

    bool has(std::size_t at, std::size_t size) const { return at <= length && size <= length - at; }
    quint16 u16(std::size_t at) const
    {
        return bigEndian ? quint16(data[at] << 8 | data[at + 1]) : quint16(data[at + 1] << 8 | data[at]);
    }
    quint32 u32(std::size_t at) const
    {
        return bigEndian ? quint32(u16(at)) << 16 | u16(at + 2) : quint32(u16(at + 2)) << 16 | u16(at);
    }
};

} // namespace

int fromExif(const uchar *data, std::size_t length)
{
    if (!data || length < kExifPrefix + 8 || std::memcmp(data, "Exif\0\0", kExifPrefix) != 0)
        return 0;
    Words tiff{data + kExifPrefix, length - kExifPrefix, false};
    if (tiff.data[0] == 'M' && tiff.data[1] == 'M')
        tiff.bigEndian = true;
    else if (!(tiff.data[0] == 'I' && tiff.data[1] == 'I'))
        return 0;
    if (tiff.u16(2) != 42)
        return 0;
    const std::size_t directory = tiff.u32(4);
    if (!tiff.has(directory, 2))
        return 0;
    const std::size_t entries = tiff.u16(directory);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + i * kEntrySize;
        if (!tiff.has(entry, kEntrySize))
            return 0;
        if (tiff.u16(entry) != kOrientationTag)
            continue;
        // One SHORT, held in the first half of the value field.
        if (tiff.u16(entry + 2) != kShortType || tiff.u32(entry + 4) != 1)
            return 0;
        const int orientation = tiff.u16(entry + 8);
        return orientation >= 1 && orientation <= 8 ? orientation : 0;
    }
    return 0;
}

Turn turnOf(int orientation)
{
    switch (orientation) {
    case 2: // mirrored left to right
        return {false, true, false};
    case 3: // upside down
        return {false, true, true};
    case 4: // mirrored top to bottom
        return {false, false, true};
    case 5: // mirrored along the diagonal
        return {true, false, false};
    case 6: // turned a quarter anticlockwise: turn it clockwise
        return {true, false, true};
    case 7: // mirrored along the other diagonal
        return {true, true, true};
    case 8: // turned a quarter clockwise: turn it anticlockwise
        return {true, true, false};
    default:
        return {};
    }
}

void spreadIntoColumns(const uchar *rows, int width, int height, int first, int count, Turn turn,
                       uchar *bits, qsizetype stride)
{
    const auto *source = reinterpret_cast<const quint32 *>(rows);
    for (int x = 0; x < width; ++x) {
        auto *line = reinterpret_cast<quint32 *>(bits + qsizetype(turn.mirrored ? width - 1 - x : x) * stride);
        for (int r = 0; r < count; ++r) {
            const int y = first + r;
            line[turn.flipped ? height - 1 - y : y] = source[qsizetype(r) * width + x];
        }
    }
}

} // namespace JpegOrientation
