#pragma once

#include <QImage>
#include <QSize>

#include <functional>

class QIODevice;

// PNG decoded straight into the pixels the column paints: the common
// non-interlaced 8-bit pictures inflated whole with libdeflate where it is
// built in (PngWholeStream), everything else by libspng, row by row. RGB32, or ARGB32_Premultiplied when the picture has an alpha
// channel or transparent entries. Pixel values are the file's, as Qt's reader
// gives them: gamma, chromaticities and ICC profiles are not applied.
namespace PngDecoder {

// True when the library is built in; without it every PNG goes through Qt.
bool isAvailable();

// True when `file` begins with the PNG signature. Reads nothing away from the file.
bool looksLikePng(QIODevice &file);

enum class Outcome {
    Decoded,
    // Left to Qt's reader (nothing was read from the file).
    NotHandled,
};

// Decodes the whole of `file` into `pixels`, as PictureDecoder::decodeInto
// does: `beforeRead` learns the exact size and format first and may hand over
// pixels to fill; pixels that don't match are replaced by fresh ones. All the
// decode allocates is checked against `limitBytes` beforehand.
// A file cut short keeps the rows it has; the rest is grey. Broken checksums
// on the header, palette or pixel data fail, as with Qt's reader; those of
// other chunks drop the chunk.
// Throws Exception "Format de flux incorrect" for content that can't be
// decoded or would pass the limit, the out-of-memory message when the pixels
// can't be allocated (or std::bad_alloc); `pixels` is then null.
Outcome decodeInto(QIODevice &file, QImage &pixels,
                   const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                       &beforeRead,
                   qint64 limitBytes);

// A copy of the picture an eighth of its size on each side (rounded up),
// cheap to make: an interlaced picture's first pass, read before any
// other; for others, the picture's first rows averaged down, at least
// `topRows` of them when asked, a strip of the top otherwise. Null for
// pictures small enough to decode whole at once. `fullSize`, when given,
// learns the picture's size. Throws as decodeInto() does.
QImage decodePreview(QIODevice &file, qint64 limitBytes, QSize *fullSize = nullptr, int topRows = 0);

// Each side of a preview is this many times smaller than the picture's.
inline constexpr int kPreviewScale = 8;

} // namespace PngDecoder
