#include "PngReader.h"

#include "PngPixels.h"
#include "PictureDecoder.h"

#include <QIODevice>
#include <QRgba64>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr qint64 kInputChunk = 64 * 1024;
// Ancillary chunks the library may hold (text, ICC profile...): one, and all.
constexpr size_t kChunkBytes = size_t(8) << 20;
constexpr size_t kChunkCacheBytes = size_t(32) << 20;
// The library's inflate state and its own small buffers.
constexpr qint64 kLibraryBytes = 256 * 1024;

} // namespace

struct PngInput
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
    auto *input = static_cast<PngInput *>(user);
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

// Three bytes a pixel to four, the alpha byte set: most of the work of
// an opaque picture once inflated.
void PngReader::storeRgb(const uchar *in, int count, quint32 *out, int step)
{
    if (step == 1) {
        PngPixels::rgbToRgb32(in, count, out);
        return;
    }
    for (int i = 0; i < count; ++i, in += 3, out += step)
        *out = 0xff000000u | quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
}

template<bool Alpha>
void PngReader::storeNarrow(const uchar *in, int count, quint32 *out, int step)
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
void PngReader::storeWide(const quint16 *in, int count, quint32 *out, int step)
{
    for (int i = 0; i < count; ++i, in += 4, out += step) {
        const QRgba64 colour = QRgba64::fromRgba64(in[0], in[1], in[2], Alpha ? in[3] : 0xffff);
        if constexpr (Alpha)
            *out = colour.premultiplied().toArgb32();
        else
            *out = colour.toArgb32();
    }
}

PngReader::PngReader(QIODevice &file)
    // The zlib checksum is left out: the chunks' own checksums, checked,
    // cover the same bytes.
    : m_context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32))
    , m_input(std::make_unique<PngInput>())
{
    if (!m_context)
        throw std::bad_alloc();
    m_input->file = &file;
    spng_ctx *context = m_context.get();
    // As libpng does for Qt: a broken header, palette or pixel chunk
    // fails, any other broken chunk is dropped.
    spng_set_crc_action(context, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(context, kChunkBytes, kChunkCacheBytes);
    spng_set_png_stream(context, readInput, m_input.get());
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

PngReader::~PngReader() = default;

qint64 PngReader::scanlineBytes() const
{
    if (m_raw)
        return qint64(m_header.width) * (m_header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4);
    return qint64(m_header.width) * (m_wide ? 8 : 4);
}

qint64 PngReader::overheadBytes() const
{
    return 4 * scanlineBytes() + qint64(kChunkCacheBytes) + kLibraryBytes + kInputChunk;
}

qint64 PngReader::workBytes() const
{
    return overheadBytes() - qint64(kChunkCacheBytes);
}

PngWholeStream::Layout PngReader::layout() const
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

void PngReader::start()
{
    const int format = m_raw ? SPNG_FMT_PNG : m_wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    if (spng_decode_image(m_context.get(), nullptr, 0, format,
                          (m_raw ? 0 : SPNG_DECODE_TRNS) | SPNG_DECODE_PROGRESSIVE)
        != 0)
        badStream();
    m_scanline.reset(new uchar[size_t(scanlineBytes())]);
}

PngReader::Step PngReader::next(spng_row_info &row)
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
        if (after != 0 && !m_input->ended)
            badStream();
        return Step::Last;
    }
    if (m_input->ended)
        return Step::CutShort;
    badStream();
}

void PngReader::store(const spng_row_info &row, quint32 *out, int step) const
{
    const int pass = interlaced() ? row.pass : 0;
    const int first = interlaced() ? PngAdam7::kStartX[pass] : 0;
    const int apart = interlaced() ? PngAdam7::kStepX[pass] : 1;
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

void PngReader::badStream()
{
    throw DecodeFailure({DecodeOutcome::Kind::Unsupported, {}, 0, {}});
}

void PngReader::ContextFree::operator()(spng_ctx *context) const
{
    spng_ctx_free(context);
}

bool PngReader::hasAlpha(const spng_trns *trns)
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
