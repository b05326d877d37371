#include "TiffDecoder.h"

// Built without libtiff: Qt's reader decodes every TIFF.
namespace TiffDecoder {

bool isAvailable()
{
    return false;
}

bool looksLikeTiff(QIODevice &)
{
    return false;
}

Outcome decodeInto(QIODevice &, QImage &,
                   const std::function<void(QSize, QImage::Format, QImage &)> &, qint64)
{
    return Outcome::NotHandled;
}

} // namespace TiffDecoder
