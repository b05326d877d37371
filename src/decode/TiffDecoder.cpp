#include "TiffDecoder.h"

#include "PictureDecoder.h"

#include <QIODevice>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

namespace {

constexpr quint32 kMissing = PictureDecoder::kMissingPixel;
// Past this on either side no picture fits the limit: checked first, so
// that the products below can't overflow.
constexpr quint32 kLargestSide = 1u << 30;
// A strip or tile claimed past this can't be decoded within any limit.
constexpr quint64 kLargestUnit = quint64(1) << 40;

[[noreturn]] void fail(DecodeOutcome::Kind kind)
{
    throw DecodeFailure({kind, {}, 0, {}});
}

[[noreturn]] void badStream()
{
    fail(DecodeOutcome::Kind::Unsupported);
}

extern "C" {

// Nothing may be thrown through the library: a failed read or seek is reported as one.
static tmsize_t readInput(thandle_t handle, void *buffer, tmsize_t size)
{
    try {
        return tmsize_t(static_cast<QIODevice *>(handle)->read(static_cast<char *>(buffer), qint64(size)));
    } catch (...) {
        return -1;
    }
}

static tmsize_t writeNothing(thandle_t, void *, tmsize_t)
{
    return -1;
}

static toff_t seekInput(thandle_t handle, toff_t offset, int whence)
{
    try {
        auto *file = static_cast<QIODevice *>(handle);
        const qint64 base = whence == SEEK_CUR ? file->pos() : whence == SEEK_END ? file->size() : 0;
        // Relative offsets come wrapped around when negative.
        const qint64 to = base + qint64(offset);
        if (to < 0 || !file->seek(to))
            return toff_t(-1);
        return toff_t(to);
    } catch (...) {
        return toff_t(-1);
    }
}

static int closeNothing(thandle_t)
{
    return 0;
}

static toff_t sizeOfInput(thandle_t handle)
{
    try {
        return toff_t(std::max<qint64>(0, static_cast<QIODevice *>(handle)->size()));
    } catch (...) {
        return 0;
    }
}

static int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

static void unmapNothing(thandle_t, void *, toff_t) {}

// Hostile files make the library complain at length; the outcome says enough.
static int quietly(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

} // extern "C"

struct TiffCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle open(QIODevice &file, qint64 limitBytes)
{
    // Messages the library gives before a handle exists go to its global
    // handlers: silenced once, for Qt's reader too.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    Q_UNUSED(silenced);
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                                TIFFOpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(limitBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietly, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietly, nullptr);
    // "m": never mapped, read through the device alone (the helper's files
    // are descriptors it was handed).
    return TiffHandle(TIFFClientOpenExt("lumivane", "rm", &file, readInput, writeNothing, seekInput,
                                        closeNothing, sizeOfInput, mapNothing, unmapNothing,
                                        options.get()));
}

bool isCmyk(TIFF *tiff)
{
    uint16_t photometric = 0;
    uint16_t inkSet = INKSET_CMYK;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED)
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    return inkSet == INKSET_CMYK;
}

// What the library needs besides the pixels: one strip or tile decoded and
// its compressed bytes, for each plane.
qint64 libraryBytes(TIFF *tiff, uint16_t planar, uint16_t samples)
{
    const quint64 unit = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    if (unit == 0)
        badStream();
    if (unit > kLargestUnit)
        fail(DecodeOutcome::Kind::TooBig);
    return qint64(unit) * 2 * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
}

// The library's RGBA drawing, begun before the pixels are asked for: it
// tells whether the picture keeps an alpha channel.
class Drawing
{
public:
    explicit Drawing(TIFF *tiff, bool cmyk)
    {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&m_image, tiff, 1, message))
            badStream();
        // Its CMYK drawing leaves alpha out.
        m_alpha = m_image.alpha != 0 && !cmyk;
        // Rows in the order they are stored; the orientation is applied
        // afterwards, the same for all eight.
        m_image.req_orientation = m_image.orientation;
    }
    ~Drawing() { TIFFRGBAImageEnd(&m_image); }
    Drawing(const Drawing &) = delete;
    Drawing &operator=(const Drawing &) = delete;

    bool alpha() const { return m_alpha; }

    // A read error stops the drawing: the rows not reached keep their grey.
    void draw(quint32 *raster)
    {
        TIFFRGBAImageGet(&m_image, raster, m_image.width, m_image.height);
    }

private:
    TIFFRGBAImage m_image{};
    bool m_alpha = false;
};

// 16-bit CMYK, which the library's drawing refuses: each ink's top byte
// mixed as the library mixes 8-bit ones, in its raster's byte order.
void drawSixteenBitCmyk(TIFF *tiff, quint32 *raster, quint32 width, quint32 height, uint16_t samples)
{
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    if (lineBytes < tmsize_t(width) * samples * 2)
        badStream();
    const std::unique_ptr<quint16[]> line(new quint16[size_t(lineBytes) / 2 + 1]);
    for (quint32 y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.get(), y, 0) < 0)
            return;
        const quint16 *in = line.get();
        quint32 *out = raster + size_t(y) * width;
        for (quint32 x = 0; x < width; ++x, in += samples) {
            const quint32 k = 255 - (in[3] >> 8);
            const quint32 r = k * (255 - (in[0] >> 8)) / 255;
            const quint32 g = k * (255 - (in[1] >> 8)) / 255;
            const quint32 b = k * (255 - (in[2] >> 8)) / 255;
            out[x] = 0xff000000u | b << 16 | g << 8 | r;
        }
    }
}

// The library's raster holds R in the low byte; paintable pixels hold B there.
inline quint32 paintable(quint32 rgba)
{
    return (rgba & 0xff00ff00u) | (rgba >> 16 & 0xffu) | (rgba & 0xffu) << 16;
}

// `raster` (stored order, `width` x `height`) into `pixels`, turned or
// mirrored as the orientation tag says. For the upright picture the raster
// is the pixels themselves.
void place(const quint32 *raster, quint32 width, quint32 height, uint16_t orientation, QImage &pixels)
{
    const bool turned = orientation >= ORIENTATION_LEFTTOP;
    const bool mirrorColumns = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT
                               || orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    const bool mirrorRows = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT
                            || orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    for (int y = 0; y < pixels.height(); ++y) {
        auto *out = reinterpret_cast<quint32 *>(pixels.scanLine(y));
        if (orientation == ORIENTATION_TOPLEFT) {
            std::transform(out, out + pixels.width(), out, paintable);
            continue;
        }
        for (int x = 0; x < pixels.width(); ++x) {
            quint32 column = quint32(turned ? y : x);
            quint32 row = quint32(turned ? x : y);
            if (mirrorColumns)
                column = width - 1 - column;
            if (mirrorRows)
                row = height - 1 - row;
            out[x] = paintable(raster[size_t(row) * width + column]);
        }
    }
}

} // namespace

namespace TiffDecoder {

bool isAvailable()
{
    return true;
}

bool looksLikeTiff(QIODevice &file)
{
    char head[4];
    if (file.peek(head, 4) != 4)
        return false;
    // Classic TIFF (42) or BigTIFF (43), in either byte order.
    return (std::memcmp(head, "II", 2) == 0 && (head[2] == 42 || head[2] == 43) && head[3] == 0)
           || (std::memcmp(head, "MM", 2) == 0 && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

Outcome decodeInto(QIODevice &file, QImage &pixels,
                   const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                       &beforeRead,
                   qint64 limitBytes)
{
    if (!looksLikeTiff(file))
        return Outcome::NotHandled;
    char head[4];
    file.peek(head, 4);
    // Qt's reader knows no BigTIFF at all.
    const bool big = head[2] == 43 || head[3] == 43;
    try {
        const TiffHandle tiff = open(file, limitBytes);
        const bool cmyk = tiff && isCmyk(tiff.get());
        if (!big && !cmyk) {
            file.seek(0);
            return Outcome::NotHandled;
        }
        if (!tiff)
            badStream();
        TIFF *const t = tiff.get();
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t bits = 1;
        uint16_t samples = 1;
        uint16_t planar = PLANARCONFIG_CONTIG;
        uint16_t sampleFormat = SAMPLEFORMAT_UINT;
        uint16_t orientation = ORIENTATION_TOPLEFT;
        if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height)
            || width == 0 || height == 0)
            badStream();
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
        if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
            orientation = ORIENTATION_TOPLEFT;
        if (width > kLargestSide || height > kLargestSide)
            fail(DecodeOutcome::Kind::TooBig);

        const bool sixteenBitCmyk = cmyk && bits == 16;
        if (sixteenBitCmyk
            && (samples < 4 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t)
                || sampleFormat != SAMPLEFORMAT_UINT))
            badStream();
        const qint64 pixelBytes = qint64(width) * height * 4;
        // Any orientation but the upright one is drawn aside first.
        const qint64 rasterBytes = orientation == ORIENTATION_TOPLEFT ? 0 : pixelBytes;
        const qint64 work = rasterBytes + libraryBytes(t, planar, samples);
        if (pixelBytes + work > limitBytes)
            fail(DecodeOutcome::Kind::TooBig);
        std::unique_ptr<Drawing> drawing;
        if (!sixteenBitCmyk)
            drawing = std::make_unique<Drawing>(t, cmyk);
        if (!PictureDecoder::admitWork(work))
            fail(DecodeOutcome::Kind::NoMemory);

        const QSize size = orientation >= ORIENTATION_LEFTTOP ? QSize(int(height), int(width))
                                                              : QSize(int(width), int(height));
        const QImage::Format format = drawing && drawing->alpha() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32;
        if (beforeRead)
            beforeRead(size, format, pixels);
        if (pixels.size() != size || pixels.format() != format || !pixels.isDetached()) {
            pixels = QImage();
            pixels = QImage(size, format);
        }
        if (pixels.isNull())
            fail(DecodeOutcome::Kind::NoMemory);

        std::unique_ptr<quint32[]> aside;
        auto *raster = reinterpret_cast<quint32 *>(pixels.bits());
        if (orientation != ORIENTATION_TOPLEFT) {
            aside.reset(new quint32[size_t(width) * height]);
            raster = aside.get();
        }
        // What a file cut short never reaches.
        std::fill_n(raster, size_t(width) * height, kMissing);
        if (drawing)
            drawing->draw(raster);
        else
            drawSixteenBitCmyk(t, raster, width, height, samples);
        place(raster, width, height, orientation, pixels);
    } catch (...) {
        pixels = QImage();
        throw;
    }
    return Outcome::Decoded;
}

} // namespace TiffDecoder
