#include "PngDecoder.h"

// Built without libspng: Qt's reader decodes every PNG.
namespace PngDecoder {

bool isAvailable()
{
    return false;
}

bool looksLikePng(QIODevice &)
{
    return false;
}

Outcome decodeInto(QIODevice &, QImage &,
                   const std::function<void(QSize, QImage::Format, QImage &)> &, qint64)
{
    return Outcome::NotHandled;
}

QImage decodePreview(QIODevice &, qint64, QSize *, int)
{
    return {};
}

} // namespace PngDecoder
