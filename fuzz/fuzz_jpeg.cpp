// The direct JPEG decoder on its own, from memory: the whole picture into
// pixels a caller hands over, the preview from the coefficients, and the
// EXIF orientation parser on the same bytes. Every way out of the library
// runs here, so a leak or a jump over a destructor shows at once.

#include "errors/Exception.h"
#include "decode/JpegDecoder.h"
#include "decode/JpegOrientation.h"

#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Small enough that a header claiming a large picture is refused rather
// than decoded for seconds; the rule is the same at any limit.
constexpr qint64 kLimit = qint64(64) * 1024 * 1024;

void checkPaintable(const QImage &pixels)
{
    if (pixels.isNull() || pixels.format() != QImage::Format_RGB32)
        std::abort();
    volatile std::uint32_t sink = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const std::uint32_t *>(pixels.constScanLine(y));
        // RGB32 is opaque: every pixel's top byte is 0xff.
        if ((line[0] >> 24) != 0xff || (line[pixels.width() - 1] >> 24) != 0xff)
            std::abort();
        sink = sink ^ line[0] ^ line[pixels.width() - 1];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The bytes as the payload of an EXIF segment, exactly as long as it.
    std::vector<uchar> exif(6 + size);
    std::memcpy(exif.data(), "Exif\0\0", 6);
    if (size > 0)
        std::memcpy(exif.data() + 6, data, size);
    const int orientation = JpegOrientation::fromExif(exif.data(), exif.size());
    if (orientation < 0 || orientation > 8)
        std::abort();

    QBuffer file;
    file.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    file.open(QIODevice::ReadOnly);
    QImage pixels;
    try {
        // The column hands over pixels of the announced size to be filled.
        const auto outcome = JpegDecoder::decodeInto(
            file, pixels,
            [](QSize announced, QImage::Format format, QImage &into) { into = QImage(announced, format); },
            kLimit);
        if (outcome == JpegDecoder::Outcome::Decoded)
            checkPaintable(pixels);
    } catch (const Exception &) {
        if (!pixels.isNull())
            std::abort();
    }

    // The whole preview, then one stopped after its first rows.
    for (const int topRows : {0, 16}) {
        file.seek(0);
        try {
            const QImage preview = JpegDecoder::decodePreview(file, 8, kLimit, nullptr, topRows);
            if (!preview.isNull())
                checkPaintable(preview);
        } catch (const Exception &) {
        }
    }
    return 0;
}
