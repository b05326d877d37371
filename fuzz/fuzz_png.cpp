// The direct PNG decoder on its own, from memory: the whole picture into
// pixels a caller hands over, then the preview with and without a row count.

#include "errors/Exception.h"
#include "decode/PngDecoder.h"

#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <cstdlib>

namespace {

// Small enough that a header claiming a large picture is refused rather
// than decoded for seconds; the rule is the same at any limit.
constexpr qint64 kLimit = qint64(64) * 1024 * 1024;

void checkPaintable(const QImage &pixels)
{
    const bool opaque = pixels.format() == QImage::Format_RGB32;
    if (pixels.isNull() || (!opaque && pixels.format() != QImage::Format_ARGB32_Premultiplied))
        std::abort();
    volatile std::uint32_t sink = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const std::uint32_t *>(pixels.constScanLine(y));
        for (const int x : {0, pixels.width() - 1}) {
            const QRgb pixel = line[x];
            // Opaque pixels have a full alpha; premultiplied ones no channel above it.
            if (opaque ? qAlpha(pixel) != 0xff
                       : qRed(pixel) > qAlpha(pixel) || qGreen(pixel) > qAlpha(pixel)
                             || qBlue(pixel) > qAlpha(pixel))
                std::abort();
            sink = sink ^ pixel;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QBuffer file;
    file.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    file.open(QIODevice::ReadOnly);
    QImage pixels;
    try {
        // The column hands over pixels of the announced size to be filled.
        PngDecoder::decodeInto(
            file, pixels,
            [](QSize announced, QImage::Format format, QImage &into) { into = QImage(announced, format); },
            kLimit);
        checkPaintable(pixels);
    } catch (const Exception &) {
        if (!pixels.isNull())
            std::abort();
    }

    for (const int topRows : {0, 16}) {
        file.seek(0);
        try {
            const QImage preview = PngDecoder::decodePreview(file, kLimit, nullptr, topRows);
            if (!preview.isNull())
                checkPaintable(preview);
        } catch (const Exception &) {
        }
    }
    return 0;
}
