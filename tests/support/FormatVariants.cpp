/*
 * Builds a list of named picture files in many PNG, TIFF, GIF, BMP, ICO and, when built with
 * libjpeg, JPEG layouts, each paired with a function that writes it at a requested size. The list
 * in all() describes each variant by a small kind or layout value, and nothing is encoded until a
 * caller runs the variant's function. That function copies the layout, puts the size in and hands
 * the format's writer a callback that supplies the pixels. Varied pixels come from
 * TestPattern::sample, so one pattern source serves every format. The helpers keep no state
 * between calls.
 */
#include "FormatVariants.h"

#include "BmpWriter.h"
#include "GifWriter.h"
#include "PngWriter.h"
#include "TestPattern.h"
#include "TiffWriter.h"
#ifdef LUMIVANE_TEST_LIBJPEG
#include "JpegWriter.h"
#endif

#include <QRect>

namespace FormatVariants {

namespace {

using TestPattern::sample;

// PNG ---------------------------------------------------------------------

struct PngKind
{
    // The list in all() fills these fields by position, as in {2, 8, false, true} for RGB with a
    // tRNS key, so reordering them would silently change the variants.
    int colorType;
    // Bits for one sample, or for one index when the picture has a palette.
    int depth;
    bool interlaced = false;
    // A tRNS chunk: the key colour for grey and RGB, alphas for a palette.
    bool transparency = false;
    // A PNG filter type from 0 to 4, or PngWriter::kEveryFilter to change it from row to row.
    int filter = 0;
};

// The tRNS key, drawn on one pixel in seven so that it shows.
constexpr int kKey = 0x35;

// The tRNS form depends on the colour type: palettes get one alpha byte per entry, grey and RGB
// get a key colour. The key 0x35 needs samples of at least 6 bits, so keyed variants must use
// depth 8 or 16.
QByteArray png(const PngKind &kind, QSize size)
{
    PngWriter::Layout layout;
    layout.width = size.width();
    layout.height = size.height();
    layout.colorType = kind.colorType;
    layout.bitDepth = kind.depth;
    layout.interlaced = kind.interlaced;
    layout.filter = kind.filter;
    if (kind.colorType == 3) {
        QByteArray palette;
        QByteArray alphas;
        // One entry for each index the depth can express, 16 at depth 4, so no pixel can point
        // past the palette.
        for (int i = 0; i < 1 << kind.depth; ++i) {
            // The entry is 0xRRGGBB. Each cast to char keeps the low byte, which gives PLTE its
            // red, green, blue order.
            const quint32 rgb = BmpWriter::paletteEntry(kind.depth, i);
            palette.append(char(rgb >> 16)).append(char(rgb >> 8)).append(char(rgb));
            // 97 is odd, so the 256 entries of an 8-bit palette get 256 different alphas: 0, 97,
            // 194, then 291 - 256 = 35. Entry 0 is fully transparent.
            alphas.append(char(i * 97 % 256));
        }
        // PngWriter writes these chunks in list order, and PNG requires PLTE before tRNS.
        layout.chunks.append({"PLTE", palette});
        if (kind.transparency)
            layout.chunks.append({"tRNS", alphas});
    } else if (kind.transparency) {
        const int channels = kind.colorType == 2 ? 3 : 1;
        QByteArray key;
        for (int c = 0; c < channels; ++c)
            key += PngWriter::be32(kKey).right(2);
        layout.chunks.append({"tRNS", key});
    }
    return PngWriter::encode(layout, [&](int x, int y, int c) {
        // The test ignores the channel, so a chosen RGB pixel is 0x35 in all three samples and
        // matches the whole key. Row 0 has it at x = 0, 7, 14 and row 1 at x = 5, 12.
        if (kind.transparency && kind.colorType != 3 && (x + 2 * y) % 7 == 0)
            return kKey;
        return sample(x, y, c, kind.depth, size.width());
    });
}

QByteArray solidPng(QSize size, quint32 rgb)
{
    PngWriter::Layout layout;
    layout.width = size.width();
    layout.height = size.height();
    // Channel 0 shifts by 16, 1 by 8 and 2 by 0, so 0x336699 gives 0x33, 0x66, 0x99. This relies
    // on the layout's defaults of RGB at 8 bits.
    return PngWriter::encode(layout, [rgb](int, int, int c) { return int(rgb >> (16 - 8 * c)) & 0xff; });
}

// TIFF --------------------------------------------------------------------

QByteArray tiff(TiffWriter::Layout layout, QSize size)
{
    layout.width = size.width();
    layout.height = size.height();
    const int max = (1 << layout.bits) - 1;
    const bool associated = layout.extra == EXTRASAMPLE_ASSOCALPHA;
    return TiffWriter::encode(layout, [&](int x, int y, int c, int page) {
        // The page number goes into both sample calls, so a colour is scaled by the alpha of its
        // own page.
        const int value = sample(x, y, c, layout.bits, size.width(), quint32(page));
        if (!associated || c == layout.samples - 1)
            return value;
        // Premultiplied: no colour above its alpha.
        const int alpha = sample(x, y, layout.samples - 1, layout.bits, size.width(), quint32(page));
        // The product is taken in 64 bits because 65535 * 65535 overflows an int. At 8 bits,
        // colour 200 under alpha 128 becomes 200 * 128 / 255 = 100.
        return int(qint64(value) * alpha / max);
    });
}

// Sets only what most variants differ in. Alpha, predictor, tiles, pages and byte order keep the
// writer's defaults until all() changes them.
TiffWriter::Layout tiffKind(int samples, int bits, int photometric, int compression = COMPRESSION_NONE)
{
    TiffWriter::Layout layout;
    layout.samples = samples;
    layout.bits = bits;
    layout.photometric = photometric;
    layout.compression = compression;
    return layout;
}

// GIF ---------------------------------------------------------------------

QList<QRgb> gifPalette(quint32 seed)
{
    QList<QRgb> palette;
    // The forced top byte makes each entry opaque. Seeds lie 1000 apart, so the 256 inputs of one
    // seed never meet those of the next small one: 0 to 255, then 1000 to 1255.
    for (int i = 0; i < 256; ++i)
        palette.append(0xff000000u | (TestPattern::mixed(quint32(i) + seed * 1000u) & 0xffffff));
    return palette;
}

// A `transparent` of -1 means no transparent index. `inset` makes even the first frame smaller
// than the screen, which later frames are anyway.
QByteArray gif(QSize size, bool interlaced, int transparent, int frames, bool inset = false)
{
    QList<GifWriter::Frame> list;
    for (int f = 0; f < frames; ++f) {
        GifWriter::Frame frame;
        frame.place = QRect(QPoint(0, 0), size);
        // A 100 x 90 screen gets a 50 x 45 frame at (25, 30). The lower bound of 1 keeps a frame
        // from vanishing on a screen one pixel wide or high, and it still fits.
        if (f > 0 || inset)
            frame.place = QRect(size.width() / 4, size.height() / 3, qMax(1, size.width() / 2),
                                qMax(1, size.height() / 2));
        // Captured by value because the writer calls this after the loop, when `f` is gone. The
        // frame number selects both the channel and the last argument of sample.
        frame.index = [size, f](int x, int y) { return sample(x, y, f, 8, size.width(), quint32(f)); };
        frame.interlaced = interlaced;
        frame.transparent = transparent;
        frame.delayCentiseconds = frames > 1 ? 10 : 0;
        list.append(frame);
    }
    return GifWriter::encode(size, gifPalette(0), list);
}

// BMP and ICO -------------------------------------------------------------

QByteArray bmp(BmpWriter::Layout layout, QSize size, bool runs = false)
{
    layout.width = size.width();
    layout.height = size.height();
    const int bits = layout.bits;
    return BmpWriter::encode(layout, [&](int x, int y) -> quint32 {
        if (bits <= 8) {
            // Runs of varied lengths as well as lone pixels, for RLE.
            const int along = runs ? x / (1 + (y % 9)) : x;
            return quint32(sample(along, y, 0, bits, size.width()));
        }
        const quint32 r = quint32(sample(x, y, 0, 8, size.width()));
        const quint32 g = quint32(sample(x, y, 1, 8, size.width()));
        const quint32 b = quint32(sample(x, y, 2, 8, size.width()));
        const quint32 a = quint32(sample(x, y, 3, 8, size.width()));
        // The green mask alone selects 5-6-5 packing. Red 0xff, green 0x80, blue 0x08 pack to
        // 0xfc01 here and to 0x7e01 in the 5-5-5 form below.
        if (bits == 16 && layout.masks[1] == 0x07e0)
            return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        if (bits == 16)
            return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        // The masks are not consulted at 24 and 32 bits, so this value is the same whichever masks
        // the layout declares.
        return a << 24 | r << 16 | g << 8 | b;
    });
}

BmpWriter::Layout bmpKind(int bits, int compression = BmpWriter::Rgb, int header = 40)
{
    BmpWriter::Layout layout;
    layout.bits = bits;
    layout.compression = compression;
    layout.header = header;
    return layout;
}

// The masks must be stored in the order red, green, blue, alpha, since bmp() reads the second one
// as green. An alpha mask of 0 means no alpha.
BmpWriter::Layout bitfields(int bits, int header, quint32 red, quint32 green, quint32 blue, quint32 alpha)
{
    BmpWriter::Layout layout = bmpKind(bits, BmpWriter::Bitfields, header);
    layout.masks[0] = red;
    layout.masks[1] = green;
    layout.masks[2] = blue;
    layout.masks[3] = alpha;
    return layout;
}

// Packs alpha, red, green and blue from the same channels as bmp() does at 32 bits.
BmpWriter::IconEntry bmpIcon(QSize size)
{
    BmpWriter::Layout layout = bmpKind(32);
    layout.width = size.width();
    layout.height = size.height();
    const QByteArray dib = BmpWriter::encode(layout, [&](int x, int y) {
        return quint32(sample(x, y, 3, 8, size.width())) << 24
               | quint32(sample(x, y, 0, 8, size.width())) << 16
               | quint32(sample(x, y, 1, 8, size.width())) << 8 | quint32(sample(x, y, 2, 8, size.width()));
    }, false);
    return {size, 32, dib};
}

BmpWriter::IconEntry pngIcon(QSize size)
{
    // Colour type 6 at depth 8 is four 8-bit samples, which is the 32 bits declared for the entry.
    return {size, 32, png({6, 8}, size)};
}

#ifdef LUMIVANE_TEST_LIBJPEG
// With three components the samples go in as RGB and libjpeg converts them. With four, channel 3
// supplies the last ink.
QByteArray jpeg(JpegWriter::Layout layout, QSize size)
{
    layout.width = size.width();
    layout.height = size.height();
    return JpegWriter::encode(layout, [&](int x, int y, int c) { return sample(x, y, c, 8, size.width()); });
}

// The defaults give a baseline file with halved chroma and no Exif segment.
JpegWriter::Layout jpegKind(int components, bool progressive = false, bool fullChroma = false,
                            int orientation = 0)
{
    JpegWriter::Layout layout;
    layout.components = components;
    layout.progressive = progressive;
    layout.fullChroma = fullChroma;
    layout.orientation = orientation;
    return layout;
}
#endif

} // namespace

QByteArray plainPng(QSize size, quint32 rgb)
{
    return solidPng(size, rgb);
}

// The order of the entries is the order of the calls below. The list is shorter without libjpeg,
// so callers should go by name and not by position or count.
QList<Variant> all()
{
    QList<Variant> variants;
    const auto add = [&variants](const char *name, std::function<QByteArray(QSize)> make) {
        // The name is copied here because the loops below pass qPrintable() text, which lives only
        // until the end of that call.
        variants.append({QByteArray(name), std::move(make)});
    };
    const auto addPng = [&add](const char *name, PngKind kind) {
        // Captures the kind by value because the function outlives all(). The TIFF, BMP and JPEG
        // helpers do the same.
        add(name, [kind](QSize size) { return png(kind, size); });
    };
    const auto addTiff = [&add](const char *name, TiffWriter::Layout layout) {
        add(name, [layout](QSize size) { return tiff(layout, size); });
    };
    const auto addBmp = [&add](const char *name, BmpWriter::Layout layout, bool runs = false) {
        add(name, [layout, runs](QSize size) { return bmp(layout, size, runs); });
    };

    for (const int depth : {1, 2, 4, 8, 16})
        addPng(qPrintable(QStringLiteral("png grey %1").arg(depth)), {0, depth});
    addPng("png rgb 8", {2, 8});
    addPng("png rgb 16", {2, 16});
    for (const int depth : {1, 2, 4, 8})
        addPng(qPrintable(QStringLiteral("png palette %1").arg(depth)), {3, depth});
    addPng("png grey+alpha 8", {4, 8});
    addPng("png grey+alpha 16", {4, 16});
    addPng("png rgba 8", {6, 8});
    addPng("png rgba 16", {6, 16});
    // The writer picks (y * 3 + 1) % 5, so rows 0 to 4 use filters 1, 4, 2, 0, 3.
    addPng("png every filter", {2, 8, false, false, PngWriter::kEveryFilter});
    addPng("png adam7 rgb 8", {2, 8, true});
    // Interlaced rows often end inside a byte: at width 10 the first pass has pixels 0 and 8,
    // which is 4 bits padded to a byte.
    addPng("png adam7 grey 2", {0, 2, true});
    addPng("png adam7 palette 4", {3, 4, true});
    addPng("png adam7 rgba 16", {6, 16, true});
    addPng("png tRNS grey 8", {0, 8, false, true});
    addPng("png tRNS grey 16", {0, 16, false, true});
    addPng("png tRNS rgb 8", {2, 8, false, true});
    addPng("png tRNS palette 8", {3, 8, false, true});

    addTiff("tiff grey 8", tiffKind(1, 8, PHOTOMETRIC_MINISBLACK));
    addTiff("tiff grey 16", tiffKind(1, 16, PHOTOMETRIC_MINISBLACK));
    // The stored samples don't depend on the photometric value, so here the same numbers mean the
    // opposite brightness.
    addTiff("tiff grey 4 white is zero", tiffKind(1, 4, PHOTOMETRIC_MINISWHITE));
    addTiff("tiff 1 bit", tiffKind(1, 1, PHOTOMETRIC_MINISBLACK));
    addTiff("tiff 1 bit white is zero", tiffKind(1, 1, PHOTOMETRIC_MINISWHITE));
    addTiff("tiff rgb 8", tiffKind(3, 8, PHOTOMETRIC_RGB));
    addTiff("tiff rgb 16", tiffKind(3, 16, PHOTOMETRIC_RGB));
    TiffWriter::Layout bigEndian = tiffKind(3, 16, PHOTOMETRIC_RGB);
    bigEndian.bigEndian = true;
    addTiff("tiff rgb 16 big-endian", bigEndian);
    TiffWriter::Layout rgba = tiffKind(4, 8, PHOTOMETRIC_RGB);
    rgba.extra = EXTRASAMPLE_UNASSALPHA;
    addTiff("tiff rgba 8 unassociated", rgba);
    // The earlier variant holds its own copy, so `rgba` can be changed and used again. This
    // setting also turns on the premultiplying in tiff().
    rgba.extra = EXTRASAMPLE_ASSOCALPHA;
    addTiff("tiff rgba 8 associated", rgba);
    TiffWriter::Layout rgba16 = tiffKind(4, 16, PHOTOMETRIC_RGB);
    rgba16.extra = EXTRASAMPLE_UNASSALPHA;
    addTiff("tiff rgba 16 unassociated", rgba16);
    rgba16.extra = EXTRASAMPLE_ASSOCALPHA;
    addTiff("tiff rgba 16 associated", rgba16);
    addTiff("tiff palette 8", tiffKind(1, 8, PHOTOMETRIC_PALETTE));
    addTiff("tiff palette 4", tiffKind(1, 4, PHOTOMETRIC_PALETTE));
    addTiff("tiff rgb 8 lzw", tiffKind(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW));
    TiffWriter::Layout predicted = tiffKind(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    // Horizontal prediction stores differences between neighbouring pixels before compression, so
    // a decoder has to add them up again.
    predicted.predictor = PREDICTOR_HORIZONTAL;
    addTiff("tiff rgb 8 lzw predictor", predicted);
    addTiff("tiff grey 8 lzw", tiffKind(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW));
    addTiff("tiff grey 16 lzw", tiffKind(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW));
    addTiff("tiff rgb 8 deflate", tiffKind(3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE));
    TiffWriter::Layout deflated = tiffKind(4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    deflated.extra = EXTRASAMPLE_UNASSALPHA;
    deflated.predictor = PREDICTOR_HORIZONTAL;
    addTiff("tiff rgba 8 deflate predictor", deflated);
    addTiff("tiff 1 bit packbits", tiffKind(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS));
    addTiff("tiff rgb 8 jpeg", tiffKind(3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG));
    addTiff("tiff ycbcr jpeg", tiffKind(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG));
    addTiff("tiff grey 8 jpeg", tiffKind(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG));
    TiffWriter::Layout tiled = tiffKind(3, 8, PHOTOMETRIC_RGB);
    // TIFF wants tile sides in multiples of 16, which 64, 32 and 48 all are. Sizes that aren't a
    // multiple of the tile leave partly used tiles at the edges.
    tiled.tile = 64;
    addTiff("tiff rgb 8 tiled", tiled);
    TiffWriter::Layout tiledAlpha = tiffKind(4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    tiledAlpha.tile = 32;
    tiledAlpha.extra = EXTRASAMPLE_UNASSALPHA;
    addTiff("tiff rgba 8 tiled lzw", tiledAlpha);
    TiffWriter::Layout tiledGrey = tiffKind(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    tiledGrey.tile = 48;
    addTiff("tiff grey 16 tiled deflate", tiledGrey);
    TiffWriter::Layout pages = tiffKind(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    pages.pages = 3;
    addTiff("tiff 3 pages", pages);
    TiffWriter::Layout cmyk = tiffKind(4, 8, PHOTOMETRIC_SEPARATED);
    addTiff("tiff cmyk 8", cmyk);
    cmyk.compression = COMPRESSION_LZW;
    addTiff("tiff cmyk 8 lzw", cmyk);
    addTiff("tiff cmyk 16", tiffKind(4, 16, PHOTOMETRIC_SEPARATED));
    // Four inks and an alpha, which is therefore sample 4. It is unassociated, so tiff() leaves
    // the inks unscaled.
    TiffWriter::Layout cmyka = tiffKind(5, 8, PHOTOMETRIC_SEPARATED);
    cmyka.extra = EXTRASAMPLE_UNASSALPHA;
    addTiff("tiff cmyk 8 with alpha", cmyka);

    add("gif", [](QSize size) { return gif(size, false, -1, 1); });
    add("gif interlaced", [](QSize size) { return gif(size, true, -1, 1); });
    add("gif transparent", [](QSize size) { return gif(size, false, 7, 1); });
    add("gif frame inside the screen", [](QSize size) { return gif(size, false, -1, 1, true); });
    add("gif animated", [](QSize size) { return gif(size, false, -1, 3); });
    // Also interlaced. Where the second frame has index 3, the first frame's pixel stays visible,
    // since frames are left in place.
    add("gif animated, transparent", [](QSize size) { return gif(size, true, 3, 2); });

    addBmp("bmp 1 bit", bmpKind(1));
    addBmp("bmp 4 bit", bmpKind(4));
    addBmp("bmp 8 bit", bmpKind(8));
    addBmp("bmp 16 bit 555", bmpKind(16));
    addBmp("bmp 16 bit 565 bitfields", bitfields(16, 40, 0xf800, 0x07e0, 0x001f, 0));
    addBmp("bmp 16 bit 555 bitfields v4", bitfields(16, 108, 0x7c00, 0x03e0, 0x001f, 0));
    addBmp("bmp 24 bit", bmpKind(24));
    addBmp("bmp 32 bit", bmpKind(32));
    addBmp("bmp 32 bit bitfields", bitfields(32, 40, 0xff0000, 0xff00, 0xff, 0));
    addBmp("bmp 32 bit alpha v4", bitfields(32, 108, 0xff0000, 0xff00, 0xff, 0xff000000));
    addBmp("bmp 32 bit alpha v5", bitfields(32, 124, 0xff0000, 0xff00, 0xff, 0xff000000));
    addBmp("bmp 32 bit bgra masks v5", bitfields(32, 124, 0xff00, 0xff0000, 0xff000000, 0xff));
    // RLE variants ask for runs, so the data has both repeated and single pixels to encode.
    addBmp("bmp rle4", bmpKind(4, BmpWriter::Rle4), true);
    addBmp("bmp rle8", bmpKind(8, BmpWriter::Rle8), true);
    // Only uncompressed depths are used, because BMP doesn't allow top-down rows with RLE.
    for (const int bits : {8, 24, 32}) {
        BmpWriter::Layout topDown = bmpKind(bits);
        topDown.topDown = true;
        addBmp(qPrintable(QStringLiteral("bmp %1 bit top-down").arg(bits)), topDown);
    }

    add("ico bmp", [](QSize size) { return BmpWriter::icon({bmpIcon(size)}); });
    add("ico png", [](QSize size) { return BmpWriter::icon({pngIcon(size)}); });
    add("ico png and bmp", [](QSize size) {
        // Two images of different sizes in one icon. QSize division rounds to nearest, so 33
        // becomes 17 and a side of 1 stays 1.
        return BmpWriter::icon({pngIcon(size), bmpIcon(size / 2)});
    });

#ifdef LUMIVANE_TEST_LIBJPEG
    const auto addJpeg = [&add](const char *name, JpegWriter::Layout layout) {
        add(name, [layout](QSize size) { return jpeg(layout, size); });
    };
    addJpeg("jpeg grey", jpegKind(1));
    addJpeg("jpeg adobe cmyk", jpegKind(4));
    addJpeg("jpeg 4:2:0", jpegKind(3));
    addJpeg("jpeg 4:4:4", jpegKind(3, false, true));
    addJpeg("jpeg progressive", jpegKind(3, true));
    addJpeg("jpeg progressive grey", jpegKind(1, true));
    // Odd orientations are baseline and even ones progressive. `size` is the stored size:
    // orientations 5 to 8 turn the picture a quarter, so it shows with width and height swapped.
    for (int orientation = 1; orientation <= 8; ++orientation)
        addJpeg(qPrintable(QStringLiteral("jpeg orientation %1").arg(orientation)),
                jpegKind(3, orientation % 2 == 0, false, orientation));
#endif
    return variants;
}

} // namespace FormatVariants
