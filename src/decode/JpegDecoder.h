#pragma once

#include <QImage>
#include <QSize>

#include <functional>

class QIODevice;

// JPEG decoded by libjpeg-turbo itself, straight into the pixels the column
// paints (RGB32), the photo's orientation applied while the rows come out.
namespace JpegDecoder {

// True when the library is built in; without it every JPEG goes through Qt.
bool isAvailable();

// True when `file` begins like a JPEG stream: start of image, then a marker.
// Reads nothing away from the file.
bool looksLikeJpeg(QIODevice &file);

enum class Outcome {
    Decoded,
    // Content this decoder leaves to Qt's reader (nothing was read from the file).
    NotHandled,
};

// Decodes the whole of `file` into `pixels` (RGB32), as PictureDecoder::decodeInto
// does: `beforeRead` learns the oriented size first and may hand over pixels to
// fill. Pixels that don't match are replaced by fresh ones. Everything this
// decode needs, pixels and the library's own buffers, is checked against
// `limitBytes` before anything is allocated.
// Throws Exception "Format de flux incorrect" for content the library can't
// decode or that would need more than `limitBytes`, the out-of-memory message
// when the pixels can't be allocated (or std::bad_alloc); `pixels` is then null.
Outcome decodeInto(QIODevice &file, QImage &pixels,
                   const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                       &beforeRead,
                   qint64 limitBytes);

// A smaller copy of the picture straight from its coefficients: each side
// divided by `denominator` (2, 4 or 8, rounded up), the orientation applied.
// Far cheaper than the whole picture. `fullSize`, when given, learns the
// size of the whole picture, turned. Null when the content is left to Qt;
// throws as decodeInto() does.
// With `topRows`, the preview may stop once it covers the first `topRows`
// rows of the picture as shown (it is then shorter than a whole one): what
// a view showing the picture's top needs first, in a fraction of the time.
QImage decodePreview(QIODevice &file, int denominator, qint64 limitBytes, QSize *fullSize = nullptr,
                     int topRows = 0);

} // namespace JpegDecoder
