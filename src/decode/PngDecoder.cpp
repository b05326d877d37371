#include "PngDecoder.h"

#include "PngPixels.h"
#include "PngWholeStream.h"

#include "PictureDecoder.h"

#include <QIODevice>
#include <QRgba64>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <spng.h>

namespace {

constexpr qint64 kInputChunk = 64 * 1024;
// Ancillary chunks the library may hold (text, ICC profile...): one, and all.
constexpr size_t kChunkBytes = size_t(8) << 20;
constexpr size_t kChunkCacheBytes = size_t(32) << 20;
// The library's inflate state and its own small buffers.
constexpr qint64 kLibraryBytes = 256 * 1024;
constexpr quint32 kMissing = PictureDecoder::kMissingPixel;
// Below this, a picture decodes whole in about the time a preview takes.
constexpr qint64 kPreviewMinPixels = 2'000'000;
// The strip a preview covers when no rows are asked: a fraction of the
// picture's decode, whatever its width.
constexpr qint64 kStripPixels = 2'000'000;
constexpr int kScale = PngDecoder::kPreviewScale;

// Adam7: where each pass starts and how far apart its pixels are.
constexpr int kStartX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kStartY[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kStepY[7] = {8, 8, 8, 4, 4, 2, 2};

[[noreturn]] void badStream()
{
    throw DecodeFailure({DecodeOutcome::Kind::Unsupported, {}, 0, {}});
}

struct Input
{
    QIODevice *file = nullptr;
    std::unique_ptr<char[]> chunk{new char[kInputChunk]};
    qint64 at = 0;
    qint64 end = 0;
    // The file gave out before the library had what it asked for.
    bool ended = false;
};

extern "C" {

static int readInput(spng_ctx *, void *user, void *destination, size_t length)
{
    auto *input = static_cast<Input *>(user);
    auto *out = static_cast<char *>(destination);
    while (length > 0) {
        if (input->at == input->end) {
            qint64 got = -1;
            try {
                got = input->file->read(input->chunk.get(), kInputChunk);
            } catch (...) {
                // Nothing may be thrown through the library: a failed read is an early end.
            }
            if (got <= 0) {
                input->ended = true;
                return SPNG_IO_EOF;
            }
            input->at = 0;
            input->end = got;
        }
        const size_t part = std::min<size_t>(length, size_t(input->end - input->at));
        std::memcpy(out, input->chunk.get() + input->at, part);
        input->at += qint64(part);
        out += part;
        length -= part;
    }
    return 0;
}

} // extern "C"

struct ContextFree
{
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};

// One decode: the library's context reading from the file, and what the
// header and the chunks before the pixels say.
class Reader
{
public:
    explicit Reader(QIODevice &file)
        // The zlib checksum is left out: the chunks' own checksums, checked,
        // cover the same bytes.
        : m_context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32))
    {
        if (!m_context)
            throw std::bad_alloc();
        m_input.file = &file;
        spng_ctx *context = m_context.get();
        // As libpng does for Qt: a broken header, palette or pixel chunk
        // fails, any other broken chunk is dropped.
        spng_set_crc_action(context, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
        spng_set_chunk_limits(context, kChunkBytes, kChunkCacheBytes);
        spng_set_png_stream(context, readInput, &m_input);
        if (spng_get_ihdr(context, &m_header) != 0)
            badStream();
        // Asking for a chunk reads every chunk up to the pixels.
        const int trnsError = spng_get_trns(context, &m_trns);
        if (trnsError != 0 && trnsError != SPNG_ECHUNKAVAIL)
            badStream();
        m_keyed = trnsError == 0;
        m_alpha = hasAlpha(m_keyed ? &m_trns : nullptr);
        m_wide = m_header.bit_depth == 16;
        // 8-bit colour without a transparent colour, as most photos and
        // screen captures are: the rows as stored, made paintable by us in
        // one go rather than expanded to RGBA first.
        m_raw = m_header.bit_depth == 8 && trnsError != 0
                && (m_header.color_type == SPNG_COLOR_TYPE_TRUECOLOR
                    || m_header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    }

    QSize size() const { return QSize(int(m_header.width), int(m_header.height)); }
    bool interlaced() const { return m_header.interlace_method != SPNG_INTERLACE_NONE; }
    QImage::Format format() const
    {
        return m_alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    }
    // One decoded scanline: 8 bits a channel, or 16 for 16-bit pictures,
    // whose rounding down to 8 is Qt's.
    qint64 scanlineBytes() const
    {
        if (m_raw)
            return qint64(m_header.width) * (m_header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4);
        return qint64(m_header.width) * (m_wide ? 8 : 4);
    }
    // Everything but the pixels: the library's rows and chunks, and ours.
    qint64 overheadBytes() const
    {
        return 4 * scanlineBytes() + qint64(kChunkCacheBytes) + kLibraryBytes + kInputChunk;
    }

    // What the whole-stream path needs to decode the same pixels.
    PngWholeStream::Layout layout() const
    {
        PngWholeStream::Layout layout;
        layout.width = int(m_header.width);
        layout.height = int(m_header.height);
        layout.colorType = m_header.color_type;
        layout.bitDepth = m_header.bit_depth;
        layout.interlaced = interlaced();
        layout.keyed = m_keyed && m_header.color_type != SPNG_COLOR_TYPE_INDEXED;
        if (m_header.color_type == SPNG_COLOR_TYPE_GRAYSCALE)
            layout.key = {m_trns.gray, 0, 0};
        else if (m_header.color_type == SPNG_COLOR_TYPE_TRUECOLOR)
            layout.key = {m_trns.red, m_trns.green, m_trns.blue};
        spng_plte palette{};
        if (m_header.color_type == SPNG_COLOR_TYPE_INDEXED
            && spng_get_plte(m_context.get(), &palette) == 0) {
            layout.paletteEntries = int(std::min<uint32_t>(palette.n_entries, 256));
            const uint32_t alphas = m_keyed ? m_trns.n_type3_entries : 0;
            for (int i = 0; i < layout.paletteEntries; ++i) {
                const spng_plte_entry &entry = palette.entries[i];
                const uchar rgba[4] = {entry.red, entry.green, entry.blue,
                                       uint32_t(i) < alphas ? m_trns.type3_alpha[i] : uchar(255)};
                if (m_alpha)
                    storeNarrow<true>(rgba, 1, &layout.palette[size_t(i)], 1);
                else
                    storeNarrow<false>(rgba, 1, &layout.palette[size_t(i)], 1);
            }
        }
        return layout;
    }

    void start()
    {
        const int format = m_raw ? SPNG_FMT_PNG : m_wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        if (spng_decode_image(m_context.get(), nullptr, 0, format,
                              (m_raw ? 0 : SPNG_DECODE_TRNS) | SPNG_DECODE_PROGRESSIVE)
            != 0)
            badStream();
        m_scanline.reset(new uchar[size_t(scanlineBytes())]);
    }

    enum class Step { Row, Last, CutShort };

    // Decodes the next scanline of the file; `row` says where it goes.
    Step next(spng_row_info &row)
    {
        spng_ctx *context = m_context.get();
        if (spng_get_row_info(context, &row) != 0)
            badStream();
        const int error = spng_decode_scanline(context, m_scanline.get(), size_t(scanlineBytes()));
        if (error == 0)
            return Step::Row;
        if (error == SPNG_EOI) {
            // The chunks after the pixels: the last pixel chunk's checksum
            // is checked there. A file that ends before them lost nothing.
            const int after = spng_decode_chunks(context);
            if (after != 0 && !m_input.ended)
                badStream();
            return Step::Last;
        }
        if (m_input.ended)
            return Step::CutShort;
        badStream();
    }

    // Writes the scanline's pixels into `out`, `step` pixels apart.
    void store(const spng_row_info &row, quint32 *out, int step) const
    {
        const int pass = interlaced() ? row.pass : 0;
        const int first = interlaced() ? kStartX[pass] : 0;
        const int apart = interlaced() ? kStepX[pass] : 1;
        const int count = (int(m_header.width) - first + apart - 1) / apart;
        if (m_raw && !m_alpha) {
            storeRgb(m_scanline.get(), count, out, step);
        } else if (m_wide) {
            const auto *in = reinterpret_cast<const quint16 *>(m_scanline.get());
            if (m_alpha)
                storeWide<true>(in, count, out, step);
            else
                storeWide<false>(in, count, out, step);
        } else if (m_alpha) {
            storeNarrow<true>(m_scanline.get(), count, out, step);
        } else {
            storeNarrow<false>(m_scanline.get(), count, out, step);
        }
    }

private:
    bool hasAlpha(const spng_trns *trns)
    {
        // The formats Qt's reader gives each kind of file, once made paintable.
        if (m_header.color_type & 4)
            return true;
        if (!trns)
            return false;
        switch (m_header.color_type) {
        case SPNG_COLOR_TYPE_INDEXED: {
            spng_plte palette{};
            if (spng_get_plte(m_context.get(), &palette) != 0)
                return false;
            const uint32_t entries = std::min(trns->n_type3_entries, palette.n_entries);
            return std::any_of(trns->type3_alpha, trns->type3_alpha + entries,
                               [](uint8_t alpha) { return alpha < 255; });
        }
        case SPNG_COLOR_TYPE_GRAYSCALE:
            return m_header.bit_depth == 16 || trns->gray < (1u << m_header.bit_depth);
        default:
            return true;
        }
    }

    // Three bytes a pixel to four, the alpha byte set: most of the work of
    // an opaque picture once inflated.
    static void storeRgb(const uchar *in, int count, quint32 *out, int step)
    {
        if (step == 1) {
            PngPixels::rgbToRgb32(in, count, out);
            return;
        }
        for (int i = 0; i < count; ++i, in += 3, out += step)
            *out = 0xff000000u | quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
    }

    template<bool Alpha>
    static void storeNarrow(const uchar *in, int count, quint32 *out, int step)
    {
        if (!Alpha && step == 1) {
            // Rows side by side, as most pictures have them: a loop the
            // compiler turns into byte shuffles.
            for (int i = 0; i < count; ++i) {
                const quint32 rgba = qFromLittleEndian<quint32>(in + 4 * i);
                out[i] = 0xff000000u | (rgba & 0xff) << 16 | (rgba & 0xff00) | (rgba >> 16 & 0xff);
            }
            return;
        }
        for (int i = 0; i < count; ++i, in += 4, out += step) {
            const quint32 opaque = 0xff000000u | quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
            if constexpr (Alpha)
                *out = in[3] == 255 ? opaque : qPremultiply(qRgba(in[0], in[1], in[2], in[3]));
            else
                *out = opaque;
        }
    }

    template<bool Alpha>
    static void storeWide(const quint16 *in, int count, quint32 *out, int step)
    {
        for (int i = 0; i < count; ++i, in += 4, out += step) {
            const QRgba64 colour = QRgba64::fromRgba64(in[0], in[1], in[2], Alpha ? in[3] : 0xffff);
            if constexpr (Alpha)
                *out = colour.premultiplied().toArgb32();
            else
                *out = colour.toArgb32();
        }
    }

    std::unique_ptr<spng_ctx, ContextFree> m_context;
    Input m_input;
    spng_ihdr m_header{};
    spng_trns m_trns{};
    bool m_keyed = false;
    bool m_alpha = false;
    bool m_wide = false;
    // Rows decoded as stored (8-bit RGB or RGBA), not expanded by the library.
    bool m_raw = false;
    std::unique_ptr<uchar[]> m_scanline;
};

quint32 *rowOf(QImage &pixels, int y)
{
    return reinterpret_cast<quint32 *>(pixels.scanLine(y));
}

bool inPass(int pass, int x, int y)
{
    return x >= kStartX[pass] && y >= kStartY[pass] && (x - kStartX[pass]) % kStepX[pass] == 0
           && (y - kStartY[pass]) % kStepY[pass] == 0;
}

// A file cut short at `row` (not decoded): everything it would have brought is grey.
void fillMissing(QImage &pixels, bool interlaced, const spng_row_info &row)
{
    if (!interlaced) {
        for (int y = int(row.row_num); y < pixels.height(); ++y)
            std::fill_n(rowOf(pixels, y), pixels.width(), kMissing);
        return;
    }
    const int pass = row.pass;
    for (int y = 0; y < pixels.height(); ++y) {
        quint32 *line = rowOf(pixels, y);
        for (int x = 0; x < pixels.width(); ++x) {
            bool read = inPass(pass, x, y) && (y - kStartY[pass]) / kStepY[pass] < int(row.scanline_idx);
            for (int earlier = 0; earlier < pass && !read; ++earlier)
                read = inPass(earlier, x, y);
            if (!read)
                line[x] = kMissing;
        }
    }
}

void decodeAll(Reader &reader, QImage &pixels)
{
    reader.start();
    spng_row_info row{};
    for (;;) {
        const Reader::Step step = reader.next(row);
        if (step == Reader::Step::CutShort) {
            fillMissing(pixels, reader.interlaced(), row);
            return;
        }
        const int pass = reader.interlaced() ? row.pass : 0;
        const int stride = reader.interlaced() ? kStepX[pass] : 1;
        const int first = reader.interlaced() ? kStartX[pass] : 0;
        reader.store(row, rowOf(pixels, int(row.row_num)) + first, stride);
        if (step == Reader::Step::Last)
            return;
    }
}

// The interlaced picture's first pass: one pixel of each 8 x 8 block.
QImage firstPass(Reader &reader)
{
    const QSize size = reader.size();
    QImage preview((size.width() + kScale - 1) / kScale, (size.height() + kScale - 1) / kScale,
                   reader.format());
    if (preview.isNull())
        throw std::bad_alloc();
    reader.start();
    spng_row_info row{};
    int got = 0;
    for (;;) {
        const Reader::Step step = reader.next(row);
        if (step == Reader::Step::CutShort || row.pass > 0)
            break;
        reader.store(row, rowOf(preview, int(row.scanline_idx)), 1);
        got = int(row.scanline_idx) + 1;
        if (step == Reader::Step::Last)
            break;
    }
    if (got == 0)
        return {};
    return got < preview.height() ? preview.copy(0, 0, preview.width(), got) : preview;
}

// The first `rows` rows, each 8 x 8 block averaged into one pixel.
QImage topStrip(Reader &reader, int rows)
{
    const int width = reader.size().width();
    QImage preview((width + kScale - 1) / kScale, (rows + kScale - 1) / kScale, reader.format());
    if (preview.isNull())
        throw std::bad_alloc();
    std::vector<quint32> line(static_cast<size_t>(width));
    std::vector<quint32> sums(size_t(preview.width()) * 4);
    reader.start();
    spng_row_info row{};
    int done = 0;
    const auto emitRow = [&](int y, int height) {
        quint32 *out = rowOf(preview, y);
        for (int x = 0; x < preview.width(); ++x) {
            const quint32 count = quint32(std::min(kScale, width - x * kScale) * height);
            const quint32 *sum = &sums[size_t(x) * 4];
            out[x] = qRgba(int((sum[0] + count / 2) / count), int((sum[1] + count / 2) / count),
                           int((sum[2] + count / 2) / count), int((sum[3] + count / 2) / count));
        }
        std::fill(sums.begin(), sums.end(), 0);
    };
    while (done < rows) {
        const Reader::Step step = reader.next(row);
        if (step == Reader::Step::CutShort)
            break;
        reader.store(row, line.data(), 1);
        for (int x = 0; x < width; ++x) {
            quint32 *sum = &sums[size_t(x / kScale) * 4];
            sum[0] += qRed(line[size_t(x)]);
            sum[1] += qGreen(line[size_t(x)]);
            sum[2] += qBlue(line[size_t(x)]);
            sum[3] += qAlpha(line[size_t(x)]);
        }
        ++done;
        if (done % kScale == 0)
            emitRow(done / kScale - 1, kScale);
        if (step == Reader::Step::Last)
            break;
    }
    if (done % kScale != 0)
        emitRow(done / kScale, done % kScale);
    const int covered = (done + kScale - 1) / kScale;
    if (covered == 0)
        return {};
    return covered < preview.height() ? preview.copy(0, 0, preview.width(), covered) : preview;
}

} // namespace

namespace PngDecoder {

bool isAvailable()
{
    return true;
}

bool looksLikePng(QIODevice &file)
{
    char head[8];
    return file.peek(head, 8) == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

Outcome decodeInto(QIODevice &file, QImage &pixels,
                   const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                       &beforeRead,
                   qint64 limitBytes)
{
    try {
        Reader reader(file);
        const QSize size = reader.size();
        const QImage::Format format = reader.format();
        const qint64 pixelBytes = qint64(size.width()) * size.height() * 4;
        if (pixelBytes + reader.overheadBytes() > limitBytes)
            throw DecodeFailure({DecodeOutcome::Kind::TooBig, {}, 0, {}});
        // The chunk cache's size is a cap on what a file may make the
        // library keep, not memory a picture uses.
        qint64 work = reader.overheadBytes() - qint64(kChunkCacheBytes);
        // The whole stream where it is taken and fits the limit; its work
        // covers the library's too, should it decline the file.
        const PngWholeStream::Layout layout = reader.layout();
        const qint64 wholeWork = PngWholeStream::takes(layout) && !file.isSequential()
                                     ? PngWholeStream::workBytes(layout, file.size())
                                     : -1;
        const bool whole = wholeWork >= 0 && pixelBytes + wholeWork <= limitBytes;
        if (whole)
            work = std::max(work, wholeWork);
        if (!PictureDecoder::admitWork(work))
            throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
        if (beforeRead)
            beforeRead(size, format, pixels);
        if (pixels.size() != size || pixels.format() != format || !pixels.isDetached()) {
            pixels = QImage();
            pixels = QImage(size, format);
        }
        if (pixels.isNull())
            throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
        if (!whole) {
            decodeAll(reader, pixels);
        } else if (!PngWholeStream::decode(file, layout, pixels)) {
            // Declined (cut short, broken...): read again by the library,
            // which keeps what can be kept and tells what is wrong.
            if (!file.seek(0))
                badStream();
            Reader again(file);
            // A file changed meanwhile is not written into pixels of another size.
            if (again.size() != size || again.format() != format)
                badStream();
            decodeAll(again, pixels);
        }
    } catch (...) {
        pixels = QImage();
        throw;
    }
    return Outcome::Decoded;
}

QImage decodePreview(QIODevice &file, qint64 limitBytes, QSize *fullSize, int topRows)
{
    Reader reader(file);
    const QSize size = reader.size();
    if (fullSize)
        *fullSize = size;
    if (qint64(size.width()) * size.height() < kPreviewMinPixels)
        return {};
    const qint64 previewBytes = (qint64(size.width()) / kScale + 1) * (size.height() / kScale + 1) * 4;
    if (previewBytes + qint64(size.width()) * 4 * 2 + reader.overheadBytes() > limitBytes)
        badStream();
    if (reader.interlaced())
        return firstPass(reader);
    const qint64 wanted = topRows > 0 ? topRows : std::max<qint64>(kScale, kStripPixels / size.width());
    const qint64 rounded = (wanted + kScale - 1) / kScale * kScale;
    return topStrip(reader, int(std::min<qint64>(size.height(), rounded)));
}

} // namespace PngDecoder
