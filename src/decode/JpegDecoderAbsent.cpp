#include "JpegDecoder.h"

// Built without libjpeg-turbo: Qt's reader decodes every JPEG.
namespace JpegDecoder {

bool isAvailable()
{
    return false;
}

bool looksLikeJpeg(QIODevice &)
{
    return false;
}

Outcome decodeInto(QIODevice &, QImage &,
                   const std::function<void(QSize, QImage::Format, QImage &)> &, qint64)
{
    return Outcome::NotHandled;
}

QImage decodePreview(QIODevice &, int, qint64, QSize *, int)
{
    return {};
}

} // namespace JpegDecoder
