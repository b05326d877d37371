#pragma once

#include "PngWholeStream.h"

#include <QImage>
#include <QSize>

#include <memory>

#include <spng.h>

class QIODevice;
struct PngInput;

// Adam7: where each pass starts and how far apart its pixels are.
namespace PngAdam7 {
inline constexpr int kStartX[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr int kStartY[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr int kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
inline constexpr int kStepY[7] = {8, 8, 8, 4, 4, 2, 2};
} // namespace PngAdam7

// One decode through libspng: the library's context reading from the file,
// what the header and the chunks before the pixels say, and each scanline
// made paintable. A stream it can't decode throws DecodeFailure.
class PngReader
{
public:
    explicit PngReader(QIODevice &file);
    ~PngReader();
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    QSize size() const { return QSize(int(m_header.width), int(m_header.height)); }
    bool interlaced() const { return m_header.interlace_method != SPNG_INTERLACE_NONE; }
    QImage::Format format() const
    {
        return m_alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    }
    // One decoded scanline: 8 bits a channel, or 16 for 16-bit pictures,
    // whose rounding down to 8 is Qt's.
    qint64 scanlineBytes() const;
    // Everything but the pixels: the library's rows and chunks, and ours.
    qint64 overheadBytes() const;
    // What of that a decode really uses: the chunk cache's size is a cap on
    // what a file may make the library keep, not memory a picture uses.
    qint64 workBytes() const;

    // What the whole-stream path needs to decode the same pixels.
    PngWholeStream::Layout layout() const;

    void start();

    enum class Step { Row, Last, CutShort };

    // Decodes the next scanline of the file; `row` says where it goes.
    Step next(spng_row_info &row);
    // Writes the scanline's pixels into `out`, `step` pixels apart.
    void store(const spng_row_info &row, quint32 *out, int step) const;

    [[noreturn]] static void badStream();

private:
    struct ContextFree
    {
        void operator()(spng_ctx *context) const;
    };

    bool hasAlpha(const spng_trns *trns);
    static void storeRgb(const uchar *in, int count, quint32 *out, int step);
    template<bool Alpha>
    static void storeNarrow(const uchar *in, int count, quint32 *out, int step);
    template<bool Alpha>
    static void storeWide(const quint16 *in, int count, quint32 *out, int step);

    std::unique_ptr<spng_ctx, ContextFree> m_context;
    std::unique_ptr<PngInput> m_input;
    spng_ihdr m_header{};
    spng_trns m_trns{};
    bool m_keyed = false;
    bool m_alpha = false;
    bool m_wide = false;
    // Rows decoded as stored (8-bit RGB or RGBA), not expanded by the library.
    bool m_raw = false;
    std::unique_ptr<uchar[]> m_scanline;
};
