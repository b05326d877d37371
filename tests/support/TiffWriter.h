/*
 * encode() drives libtiff over a growing buffer instead of a file on disk: it opens a handle on a
 * Memory, and the callbacks in detail serve the library's reads, writes and seeks from it. Each
 * page gets its tags first, then the tile or strip bytes that packed() makes from the caller's
 * samples, then the directory that ends it. The first failed tile, strip or directory stops the
 * work, and the result is an empty array.
 */
#pragma once

// Writes TIFF files with libtiff, in memory: any depth, photometric, alpha,
// compression, strips or tiles, several pages. Link with libtiff-4.

#include <QByteArray>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace TiffWriter {

struct Layout
{
    int width = 1;
    int height = 1;
    int samples = 1;
    int bits = 8;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int compression = COMPRESSION_NONE;
    // PREDICTOR_HORIZONTAL with LZW or deflate; 0 for none.
    int predictor = 0;
    // EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA for the last sample;
    // -1 when there is none.
    int extra = -1;
    // Tiles of this side (a multiple of 16); 0 for strips.
    int tile = 0;
    // Pages after the first are half as big, their pixels from page 1 on.
    int pages = 1;
    bool bigEndian = false;
};

// `sample(x, y, channel, page)` gives each sample, below 2^bits. A palette
// picture gets a colour map of its own.
using Sample = std::function<int(int x, int y, int c, int page)>;

namespace detail {

// The file being written, passed to the callbacks as libtiff's client handle. Reads, writes and
// seeks share the one position `at`, which may lie past the end of `bytes`.
struct Memory
{
    QByteArray bytes;
    qint64 at = 0;
};

// At or past the end this gives 0; near it the read is short: at 8 of 10 bytes, a request for 4
// gives 2.
inline tmsize_t read(thandle_t handle, void *into, tmsize_t size)
{
    auto *memory = static_cast<Memory *>(handle);
    const tmsize_t count = std::min<tmsize_t>(size, memory->bytes.size() - memory->at);
    if (count <= 0)
        return 0;
    std::memcpy(into, memory->bytes.constData() + memory->at, size_t(count));
    memory->at += count;
    return count;
}

// A write past the end first grows the buffer and zeroes the gap: with 10 bytes and `at` 14,
// writing 4 gives 18 bytes, with 10 to 13 zero.
inline tmsize_t write(thandle_t handle, void *from, tmsize_t size)
{
    auto *memory = static_cast<Memory *>(handle);
    if (memory->at + size > memory->bytes.size())
        memory->bytes.resize(memory->at + size, '\0');
    std::memcpy(memory->bytes.data() + memory->at, from, size_t(size));
    memory->at += size;
    return size;
}

// toff_t is unsigned, so a backward offset arrives as a huge number; the cast to qint64 makes it
// negative again.
inline toff_t seek(thandle_t handle, toff_t offset, int whence)
{
    auto *memory = static_cast<Memory *>(handle);
    const qint64 base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->bytes.size() : 0;
    memory->at = base + qint64(offset);
    return toff_t(memory->at);
}

inline int close(thandle_t) { return 0; }
inline toff_t size(thandle_t handle) { return toff_t(static_cast<Memory *>(handle)->bytes.size()); }
// 0 says there is no mapping, so libtiff goes through read and seek.
inline int map(thandle_t, void **, toff_t *) { return 0; }
inline void unmap(thandle_t, void *, toff_t) {}

// Rows [y0, y0 + rows) of columns [x0, x0 + columns), packed as libtiff wants them.
inline std::vector<uint8_t> packed(const Layout &layout, const Sample &sample, int page, int x0,
                                   int y0, int columns, int rows, int width, int height)
{
    // Rows start on a byte boundary, so the size is rounded up: 3 columns of 3 samples at 4 bits
    // are 36 bits, hence 5 bytes.
    const size_t rowBytes = (size_t(columns) * layout.samples * layout.bits + 7) / 8;
    std::vector<uint8_t> out(rowBytes * size_t(rows), 0);
    for (int r = 0; r < rows; ++r) {
        uint8_t *row = out.data() + rowBytes * size_t(r);
        const int y = y0 + r;
        size_t bit = 0;
        for (int x = x0; x < x0 + columns; ++x) {
            for (int c = 0; c < layout.samples; ++c, bit += size_t(layout.bits)) {
                // Past the picture's edge (a tile's overhang): zeros.
                const int value = x < width && y < height ? sample(x, y, c, page) : 0;
                // Samples below 8 bits fill a byte from its high end, ORed into bytes that start
                // as zero: at 4 bits, the first shifts by 4 and the second by 0.
                if (layout.bits == 16) {
                    // In this machine's order: libtiff swaps for a big-endian file.
                    const uint16_t wide = uint16_t(value);
                    std::memcpy(row + bit / 8, &wide, 2);
                } else if (layout.bits == 8)
                    row[bit / 8] = uint8_t(value);
                else
                    row[bit / 8] |= uint8_t(value << (8 - layout.bits - int(bit % 8)));
            }
        }
    }
    return out;
}

} // namespace detail

inline QByteArray encode(const Layout &layout, const Sample &sample)
{
    detail::Memory memory;
    // The mode fixes the file's byte order whatever the machine's. The handle points at `memory`,
    // which must outlive it.
    TIFF *tiff = TIFFClientOpen("memory", layout.bigEndian ? "wb" : "wl", &memory, detail::read,
                                detail::write, detail::seek, detail::close, detail::size,
                                detail::map, detail::unmap);
    if (!tiff)
        return {};
    bool ok = true;
    for (int page = 0; page < layout.pages && ok; ++page) {
        const int width = page == 0 ? layout.width : std::max(1, layout.width / 2);
        const int height = page == 0 ? layout.height : std::max(1, layout.height / 2);
        // TIFFWriteDirectory leaves a fresh directory behind, so the tags are set again for each
        // page.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.bits));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(layout.samples));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(layout.photometric));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(layout.compression));
        // The codec defines this tag, like the JPEG ones below, so the compression has to be set
        // first.
        if (layout.predictor)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(layout.predictor));
        if (layout.compression == COMPRESSION_JPEG) {
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
            // YCbCr pixels are handed over as RGB; the codec converts them.
            if (layout.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (layout.extra >= 0) {
            const uint16_t extra = uint16_t(layout.extra);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
        }
        if (layout.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        std::vector<uint16_t> map[3];
        // libtiff takes 2^bits entries from each array, so the depth must be set by now. The mask
        // keeps 16 bits: entry 1 of channel 1 on page 0 is 40503 * 2 + 9000 = 90006, stored as
        // 24470.
        if (layout.photometric == PHOTOMETRIC_PALETTE) {
            const int entries = 1 << layout.bits;
            for (int c = 0; c < 3; ++c) {
                for (int i = 0; i < entries; ++i)
                    map[c].push_back(uint16_t((i * 40503 * (c + 1) + c * 9000 + page * 7777) & 0xffff));
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        }
        if (layout.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(layout.pages));
        }
        if (layout.tile > 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(layout.tile));
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(layout.tile));
            for (int y = 0; y < height && ok; y += layout.tile) {
                for (int x = 0; x < width && ok; x += layout.tile) {
                    // Tiles are whole even at the edges: a width of 40 with tiles of 16 starts
                    // them at 0, 16 and 32, and columns 40 to 47 are padding.
                    std::vector<uint8_t> tile = detail::packed(layout, sample, page, x, y, layout.tile,
                                                               layout.tile, width, height);
                    ok = TIFFWriteTile(tiff, tile.data(), uint32_t(x), uint32_t(y), 0, 0) >= 0;
                }
            }
        } else {
            const int rowsPerStrip = 16;
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
            for (int y = 0; y < height && ok; y += rowsPerStrip) {
                // Unlike a tile, the last strip is cut to the picture: a height of 40 gives 16, 16
                // and 8 rows.
                const int rows = std::min(rowsPerStrip, height - y);
                std::vector<uint8_t> strip
                    = detail::packed(layout, sample, page, 0, y, width, rows, width, height);
                ok = TIFFWriteEncodedStrip(tiff, uint32_t(y / rowsPerStrip), strip.data(),
                                           tmsize_t(strip.size())) >= 0;
            }
        }
        ok = ok && TIFFWriteDirectory(tiff);
    }
    // Closed on failure too, and before the bytes are taken, since libtiff may still write through
    // the callbacks here.
    TIFFClose(tiff);
    return ok ? memory.bytes : QByteArray();
}

} // namespace TiffWriter
