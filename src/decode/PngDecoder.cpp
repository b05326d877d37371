/*
 * Decodes PNG pictures into 32-bit pixels, and makes previews an eighth as large on each side. A
 * full decode checks the memory limit and asks for admission before it touches the pixels, then
 * takes one of two ways: the whole stream at once, or row by row through PngReader, which also
 * takes over when the first way declines. A preview needs only part of the stream: the first pass
 * of an interlaced picture, or averaged blocks from the top rows of others. Data cut short is no
 * failure here: a full decode greys what is absent, a preview keeps the rows it got.
 */
#include "PngDecoder.h"

#include "PngReader.h"
#include "PngWholeStream.h"

#include "PictureDecoder.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>


namespace {

constexpr quint32 kMissing = PictureDecoder::kMissingPixel;
// Below this, a picture decodes whole in about the time a preview takes.
constexpr qint64 kPreviewMinPixels = 2'000'000;
// The strip a preview covers when no rows are asked: a fraction of the
// picture's decode, whatever its width.
constexpr qint64 kStripPixels = 2'000'000;
constexpr int kScale = PngDecoder::kPreviewScale;

using namespace PngAdam7;

quint32 *rowOf(QImage &pixels, int y)
{
    return reinterpret_cast<quint32 *>(pixels.scanLine(y));
}

// Whether interlace pass `pass` carries pixel (x, y). Pass 0, for instance, starts at (0, 0) and
// steps by 8 both ways: it holds (8, 16) but not (4, 0).
bool inPass(int pass, int x, int y)
{
    return x >= kStartX[pass] && y >= kStartY[pass] && (x - kStartX[pass]) % kStepX[pass] == 0
           && (y - kStartY[pass]) % kStepY[pass] == 0;
}

// A file cut short at `row` (not decoded): everything it would have brought is grey.
void fillMissing(QImage &pixels, bool interlaced, const spng_row_info &row)
{
    // Without interlacing rows come top to bottom, so the undecoded row and all below it are
    // absent.
    if (!interlaced) {
        for (int y = int(row.row_num); y < pixels.height(); ++y)
            std::fill_n(rowOf(pixels, y), pixels.width(), kMissing);
        return;
    }
    const int pass = row.pass;
    for (int y = 0; y < pixels.height(); ++y) {
        quint32 *line = rowOf(pixels, y);
        for (int x = 0; x < pixels.width(); ++x) {
            // Passes before the cut one are complete, and that one is complete up to
            // `scanline_idx`, which counts rows within the pass. With a row step of 8 from row 0
            // and a cut at index 2, rows 0 and 8 were read and row 16 was not.
            bool read = inPass(pass, x, y) && (y - kStartY[pass]) / kStepY[pass] < int(row.scanline_idx);
            for (int earlier = 0; earlier < pass && !read; ++earlier)
                read = inPass(earlier, x, y);
            if (!read)
                line[x] = kMissing;
        }
    }
}

void decodeAll(PngReader &reader, QImage &pixels)
{
    reader.start();
    spng_row_info row{};
    for (;;) {
        const PngReader::Step step = reader.next(row);
        if (step == PngReader::Step::CutShort) {
            fillMissing(pixels, reader.interlaced(), row);
            return;
        }
        const int pass = reader.interlaced() ? row.pass : 0;
        const int stride = reader.interlaced() ? kStepX[pass] : 1;
        const int first = reader.interlaced() ? kStartX[pass] : 0;
        // A pass row holds only its own pixels: they go to every `stride`-th column from `first`,
        // between those of other passes. It is stored before the check for Last, since the last
        // step brings a row too.
        reader.store(row, rowOf(pixels, int(row.row_num)) + first, stride);
        if (step == PngReader::Step::Last)
            return;
    }
}

// The interlaced picture's first pass: one pixel of each 8 x 8 block.
QImage firstPass(PngReader &reader)
{
    const QSize size = reader.size();
    // Rounded up, so a partial block at the edge gets its pixel: 17 columns give 3.
    QImage preview((size.width() + kScale - 1) / kScale, (size.height() + kScale - 1) / kScale,
                   reader.format());
    if (preview.isNull())
        throw std::bad_alloc();
    reader.start();
    spng_row_info row{};
    int got = 0;
    for (;;) {
        const PngReader::Step step = reader.next(row);
        // A row of a later pass means the first one is complete; the rest of the stream is left
        // unread.
        if (step == PngReader::Step::CutShort || row.pass > 0)
            break;
        reader.store(row, rowOf(preview, int(row.scanline_idx)), 1);
        got = int(row.scanline_idx) + 1;
        if (step == PngReader::Step::Last)
            break;
    }
    if (got == 0)
        return {};
    return got < preview.height() ? preview.copy(0, 0, preview.width(), got) : preview;
}

// The first `rows` rows, each 8 x 8 block averaged into one pixel.
QImage topStrip(PngReader &reader, int rows)
{
    const int width = reader.size().width();
    QImage preview((width + kScale - 1) / kScale, (rows + kScale - 1) / kScale, reader.format());
    if (preview.isNull())
        throw std::bad_alloc();
    std::vector<quint32> line(static_cast<size_t>(width));
    // Four channel totals for each block across. A block adds at most 64 values of 255, which is
    // 16320, far below overflow.
    std::vector<quint32> sums(size_t(preview.width()) * 4);
    reader.start();
    spng_row_info row{};
    int done = 0;
    const auto emitRow = [&](int y, int height) {
        quint32 *out = rowOf(preview, y);
        for (int x = 0; x < preview.width(); ++x) {
            // The last block may be narrower: at width 20, block 2 has 20 - 16 = 4 columns, so 32
            // pixels over 8 rows. Adding half of `count` before dividing rounds to the nearest
            // value.
            const quint32 count = quint32(std::min(kScale, width - x * kScale) * height);
            const quint32 *sum = &sums[size_t(x) * 4];
            out[x] = qRgba(int((sum[0] + count / 2) / count), int((sum[1] + count / 2) / count),
                           int((sum[2] + count / 2) / count), int((sum[3] + count / 2) / count));
        }
        std::fill(sums.begin(), sums.end(), 0);
    };
    while (done < rows) {
        const PngReader::Step step = reader.next(row);
        if (step == PngReader::Step::CutShort)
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
        if (step == PngReader::Step::Last)
            break;
    }
    // A last band of fewer than 8 rows, at the picture's bottom or where the data stops, is
    // averaged over the rows it has.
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

// Peeking leaves the read position alone, so whichever decoder comes next still starts at the
// signature. Fewer than 8 bytes is not a PNG.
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
        PngReader reader(file);
        const QSize size = reader.size();
        const QImage::Format format = reader.format();
        const qint64 pixelBytes = qint64(size.width()) * size.height() * 4;
        if (pixelBytes + reader.overheadBytes() > limitBytes)
            throw DecodeFailure({DecodeOutcome::Kind::TooBig, {}, 0, {}});
        qint64 work = reader.workBytes();
        // The whole stream where it is taken and fits the limit; its work
        // covers the library's too, should it decline the file.
        const PngWholeStream::Layout layout = reader.layout();
        // A sequential device is left out: the fallback below has to seek back to the start. -1
        // marks the way as not open.
        const qint64 wholeWork = PngWholeStream::takes(layout) && !file.isSequential()
                                     ? PngWholeStream::workBytes(layout, file.size())
                                     : -1;
        const bool whole = wholeWork >= 0 && pixelBytes + wholeWork <= limitBytes;
        if (whole)
            work = std::max(work, wholeWork);
        // Asked before `beforeRead` and before the pixels are allocated, with the larger need of
        // the two ways, as either may end up running.
        if (!PictureDecoder::admitWork(work))
            throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
        if (beforeRead)
            beforeRead(size, format, pixels);
        // The caller's pixels are reused only if they match and nobody shares them; writing to a
        // shared image would copy it first. The old ones are dropped before the new are allocated,
        // so both are never held by `pixels` at once.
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
                PngReader::badStream();
            PngReader again(file);
            // A file changed meanwhile is not written into pixels of another size.
            if (again.size() != size || again.format() != format)
                PngReader::badStream();
            decodeAll(again, pixels);
        }
    } catch (...) {
        // The caller gets no half-written picture along with an exception.
        pixels = QImage();
        throw;
    }
    return Outcome::Decoded;
}

QImage decodePreview(QIODevice &file, qint64 limitBytes, QSize *fullSize, int topRows)
{
    PngReader reader(file);
    const QSize size = reader.size();
    if (fullSize)
        *fullSize = size;
    if (qint64(size.width()) * size.height() < kPreviewMinPixels)
        return {};
    // An upper bound: dividing and adding one is never less than rounding up. The 8 bytes a column
    // added below cover the line buffer (4) and the block sums (about 2).
    const qint64 previewBytes = (qint64(size.width()) / kScale + 1) * (size.height() / kScale + 1) * 4;
    if (previewBytes + qint64(size.width()) * 4 * 2 + reader.overheadBytes() > limitBytes)
        PngReader::badStream();
    if (reader.interlaced())
        return firstPass(reader);
    // With no rows asked, a picture 4000 wide gives 2,000,000 / 4000 = 500 rows, rounded up to 504
    // so that blocks are full, hence 63 preview rows. Very wide pictures still get 8 rows, and the
    // picture's height caps the result.
    const qint64 wanted = topRows > 0 ? topRows : std::max<qint64>(kScale, kStripPixels / size.width());
    const qint64 rounded = (wanted + kScale - 1) / kScale * kScale;
    return topStrip(reader, int(std::min<qint64>(size.height(), rounded)));
}

} // namespace PngDecoder
