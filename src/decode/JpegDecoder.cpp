#include "JpegDecoder.h"

#include "JpegOrientation.h"
#include "PictureDecoder.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

// The library reports fatal errors through a callback that must not return.
// It leaves by longjmp to the small functions below marked "library frame":
// they hold nothing with a destructor, and the frames jumped over are the
// library's own, so no C++ object is ever skipped. Everything with a
// destructor lives in the caller, outside the jump.

namespace {

constexpr int kInputChunk = 64 * 1024;
// Rows decoded per call: enough to amortise the library's per-call work,
// few enough that a turned picture's strip stays in cache.
constexpr int kStripRows = 16;

// RGB32 is 0xffRRGGBB in a 32-bit word; the library writes bytes.
constexpr J_COLOR_SPACE kPaintOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

struct ErrorExit
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

struct FileSource
{
    jpeg_source_mgr manager;
    QIODevice *file;
    JOCTET *chunk;
};

extern "C" {

static void leaveOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit *>(info->err)->jump, 1);
}

// Warnings (corrupt data, data cut short) are counted by the library and
// decoding goes on, as with Qt's reader; nothing is printed.
static void keepQuiet(j_common_ptr) {}

static void startSource(j_decompress_ptr) {}

static boolean fillSource(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<FileSource *>(info->src);
    qint64 got = -1;
    try {
        got = source->file->read(reinterpret_cast<char *>(source->chunk), kInputChunk);
    } catch (...) {
        // Nothing may be thrown through the library: a failed read is an early end.
    }
    if (got <= 0) {
        // The file ends early: an end-of-image marker lets the library keep
        // what it has decoded and fill the rest, as Qt's reader does.
        source->chunk[0] = 0xff;
        source->chunk[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->chunk;
    source->manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

static void skipSource(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *source = info->src;
    if (count <= 0)
        return;
    while (size_t(count) > source->bytes_in_buffer) {
        count -= long(source->bytes_in_buffer);
        fillSource(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

static void endSource(j_decompress_ptr) {}

} // extern "C"

// One decompression: the library's state, its error exit and the file source.
// Plain data; the destructor hands every buffer back to the library.
struct Session
{
    Session(QIODevice &file)
    {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = leaveOnError;
        error.manager.output_message = keepQuiet;
        source.manager.init_source = startSource;
        source.manager.fill_input_buffer = fillSource;
        source.manager.skip_input_data = skipSource;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = endSource;
        source.manager.next_input_byte = nullptr;
        source.manager.bytes_in_buffer = 0;
        source.file = &file;
        source.chunk = nullptr;
    }
    ~Session() { jpeg_destroy_decompress(&info); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    jpeg_decompress_struct info{};
    ErrorExit error{};
    FileSource source{};
};

// Library frame: creates the decompressor and reads up to the first scan.
bool readHeader(Session *session)
{
    if (setjmp(session->error.jump))
        return false;
    j_decompress_ptr info = &session->info;
    jpeg_create_decompress(info);
    session->source.chunk = static_cast<JOCTET *>(
        info->mem->alloc_small(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kInputChunk));
    info->src = &session->source.manager;
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(info, TRUE);
    return true;
}

// Library frame: works out the output size for the settings chosen.
bool computeOutput(Session *session)
{
    if (setjmp(session->error.jump))
        return false;
    jpeg_calc_output_dimensions(&session->info);
    return true;
}

// Where the decoded rows go.
struct Target
{
    uchar *bits;
    qsizetype stride;
    JpegOrientation::Turn turn;
    bool cmyk;
    // Rows for a turned picture, before they are spread into columns.
    uchar *strip;
    // Rows wanted: all of them, or the first ones of a picture read top first.
    int rows;
};

// Adobe's CMYK is stored inverted, so each stored byte is already 255 minus
// the ink: red is (255 - C)(255 - K) / 255, in place over the 4 bytes read.
void cmykToRgb32(uchar *row, int width)
{
    auto *out = reinterpret_cast<quint32 *>(row);
    for (int x = 0; x < width; ++x) {
        const uchar *in = row + 4 * x;
        const int k = in[3];
        out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
    }
}

// Library frame: decodes every row into the target, turned as asked.
bool decodeRows(Session *session, const Target *target)
{
    if (setjmp(session->error.jump))
        return false;
    j_decompress_ptr info = &session->info;
    jpeg_start_decompress(info);
    const int width = int(info->output_width);
    const int height = int(info->output_height);
    const JpegOrientation::Turn turn = target->turn;
    JSAMPROW rows[kStripRows];
    while (int(info->output_scanline) < target->rows) {
        const int first = int(info->output_scanline);
        const int count = std::min(kStripRows, target->rows - first);
        for (int i = 0; i < count; ++i) {
            if (turn.transposed)
                rows[i] = target->strip + qsizetype(i) * width * 4;
            else
                rows[i] = target->bits + (turn.flipped ? height - 1 - first - i : first + i) * target->stride;
        }
        int done = 0;
        while (done < count)
            done += int(jpeg_read_scanlines(info, rows + done, JDIMENSION(count - done)));
        for (int i = 0; i < count; ++i) {
            if (target->cmyk)
                cmykToRgb32(rows[i], width);
            if (!turn.transposed && turn.mirrored) {
                auto *line = reinterpret_cast<quint32 *>(rows[i]);
                std::reverse(line, line + width);
            }
        }
        if (turn.transposed)
            JpegOrientation::spreadIntoColumns(target->strip, width, height, first, count, turn,
                                               target->bits, target->stride);
    }
    if (target->rows < height)
        jpeg_abort_decompress(info);
    else
        jpeg_finish_decompress(info);
    return true;
}

// The orientation in the first EXIF segment that has one.
int orientationOf(const jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1)
            continue;
        if (const int orientation = JpegOrientation::fromExif(marker->data, marker->data_length))
            return orientation;
    }
    return 0;
}

[[noreturn]] void badStream()
{
    throw DecodeFailure({DecodeOutcome::Kind::Unsupported, {}, 0, {}});
}

// The library's whole-picture coefficient store, kept when the scans must all
// be read before the first row comes out (progressive files, or components
// in separate scans).
qint64 coefficientBytes(const jpeg_decompress_struct &info)
{
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components)
        return 0;
    qint64 bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        const qint64 across = (qint64(component.width_in_blocks) + component.h_samp_factor - 1)
                              / component.h_samp_factor * component.h_samp_factor;
        const qint64 down = (qint64(component.height_in_blocks) + component.v_samp_factor - 1)
                            / component.v_samp_factor * component.v_samp_factor;
        bytes += across * down * DCTSIZE2 * qint64(sizeof(JCOEF));
    }
    return bytes;
}

using BeforeRead = std::function<void(QSize size, QImage::Format format, QImage &pixels)>;

// `topRows`, when positive, asks only for the rows that cover the picture's
// first `topRows` rows as shown; rows that come out bottom first or turned
// are all decoded.
JpegDecoder::Outcome decodeScaled(QIODevice &file, unsigned denominator, QImage &pixels,
                                  const BeforeRead &beforeRead, qint64 limitBytes,
                                  QSize *fullSize = nullptr, int topRows = 0)
{
    using JpegDecoder::Outcome;
    const qint64 start = file.pos();
    Session session(file);
    if (!readHeader(&session)) {
        pixels = QImage();
        badStream();
    }
    jpeg_decompress_struct &info = session.info;
    bool cmyk = false;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        info.out_color_space = kPaintOrder;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        file.seek(start);
        return Outcome::NotHandled;
    }
    info.dct_method = JDCT_ISLOW;
    // From the coefficients, at 1/2, 1/4 or 1/8 of each side: the library
    // skips most of the inverse transform.
    info.scale_num = 1;
    info.scale_denom = denominator;
    if (!computeOutput(&session)) {
        pixels = QImage();
        badStream();
    }

    const JpegOrientation::Turn turn = JpegOrientation::turnOf(orientationOf(info));
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    int rows = height;
    if (topRows > 0 && !turn.transposed && !turn.flipped)
        rows = int(std::min<qint64>(height, (qint64(topRows) + denominator - 1) / denominator));
    const QSize oriented = turn.transposed ? QSize(height, width) : QSize(width, rows);
    if (fullSize) {
        const QSize full(int(info.image_width), int(info.image_height));
        *fullSize = turn.transposed ? full.transposed() : full;
    }

    // Real bytes: the painted pixels, the coefficient store, the turning
    // strip, the input chunk and the library's rows of blocks.
    const qint64 pixelBytes = qint64(width) * height * 4;
    const qint64 stripBytes = turn.transposed ? qint64(width) * 4 * kStripRows : 0;
    const qint64 libraryRows = qint64(info.image_width) * info.num_components * info.max_v_samp_factor
                               * DCTSIZE * 4;
    const qint64 needed = pixelBytes + coefficientBytes(info) + stripBytes + kInputChunk + libraryRows;
    if (needed > limitBytes) {
        pixels = QImage();
        throw DecodeFailure({DecodeOutcome::Kind::TooBig, {}, 0, {}});
    }
    if (!PictureDecoder::admitWork(needed - pixelBytes)) {
        pixels = QImage();
        throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
    }
    // The library's own guard on its large buffers, should the estimate miss one.
    info.mem->max_memory_to_use = long(std::min<qint64>(limitBytes - pixelBytes, LONG_MAX));

    if (beforeRead)
        beforeRead(oriented, QImage::Format_RGB32, pixels);
    if (pixels.size() != oriented || pixels.format() != QImage::Format_RGB32 || !pixels.isDetached()) {
        pixels = QImage();
        pixels = QImage(oriented, QImage::Format_RGB32);
    }
    if (pixels.isNull())
        throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
    std::unique_ptr<uchar[]> strip;
    if (stripBytes > 0)
        strip.reset(new uchar[size_t(stripBytes)]);

    const Target target{pixels.bits(), pixels.bytesPerLine(), turn, cmyk, strip.get(), rows};
    if (!decodeRows(&session, &target)) {
        pixels = QImage();
        badStream();
    }
    return Outcome::Decoded;
}

} // namespace

namespace JpegDecoder {

bool isAvailable()
{
    return true;
}

bool looksLikeJpeg(QIODevice &file)
{
    char head[3];
    return file.peek(head, 3) == 3 && uchar(head[0]) == 0xff && uchar(head[1]) == 0xd8
           && uchar(head[2]) == 0xff;
}

Outcome decodeInto(QIODevice &file, QImage &pixels,
                   const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                       &beforeRead,
                   qint64 limitBytes)
{
    return decodeScaled(file, 1, pixels, beforeRead, limitBytes);
}

QImage decodePreview(QIODevice &file, int denominator, qint64 limitBytes, QSize *fullSize,
                     int topRows)
{
    QImage preview;
    if (decodeScaled(file, unsigned(qBound(1, denominator, 8)), preview, {}, limitBytes, fullSize,
                     topRows)
        != Outcome::Decoded)
        return {};
    return preview;
}

} // namespace JpegDecoder
