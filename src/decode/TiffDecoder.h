#pragma once

#include <QImage>
#include <QSize>

#include <functional>

class QIODevice;

// CMYK TIFFs (ink set CMYK) decoded by libtiff straight into the pixels the
// column paints, RGB32, the orientation tag applied. Qt's reader refuses the
// 16-bit ones and reads the 8-bit ones as if they had an alpha channel; every
// other TIFF is left to it.
namespace TiffDecoder {

// True when the library is built in; without it every TIFF goes through Qt.
bool isAvailable();

// True when `file` begins with a TIFF header, either byte order. Reads
// nothing away from the file.
bool looksLikeTiff(QIODevice &file);

enum class Outcome {
    Decoded,
    // Left to Qt's reader; the file is back at its start.
    NotHandled,
};

// Decodes the first page of `file` into `pixels`, as PictureDecoder::decodeInto
// does: `beforeRead` learns the oriented size and the format first and may
// hand over pixels to fill; pixels that don't match are replaced by fresh
// ones. The pixels and the library's buffers are checked against `limitBytes`
// before anything is allocated.
// A file cut short keeps the rows it has; the rest is grey.
// Throws DecodeFailure: a bad stream for content the library can't decode,
// too big past the limit, out of memory when the pixels can't be allocated
// (or std::bad_alloc); `pixels` is then null.
Outcome decodeInto(QIODevice &file, QImage &pixels,
                   const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                       &beforeRead,
                   qint64 limitBytes);

} // namespace TiffDecoder
