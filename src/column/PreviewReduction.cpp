/*
 * Fits an image into a byte allowance by halving both sides until four bytes per pixel fit, then
 * sampling; share() works out such an allowance.
 */
#include "PreviewReduction.h"

namespace PreviewReduction {

qint64 share(qint64 budget, int pictures)
{
    // Zero pictures count as one, so the division holds.
    return budget / 8 / qMax(1, pictures);
}

QImage reduced(const QImage &pixels, qint64 bytes)
{
    const int width = pixels.width();
    const int height = pixels.height();
    if (pixels.isNull() || bytes < 4)
        return {};
    int factor = 1;
    const auto side = [&factor](int length) { return qMax(1, length / factor); };
    // 4000x3000 into 1,000,000 bytes: factor 4 needs 3,000,000, factor 8 gives 500x375, 750,000.
    while (qint64(side(width)) * side(height) * 4 > bytes && (side(width) > 1 || side(height) > 1))
        factor *= 2;
    if (qint64(side(width)) * side(height) * 4 > bytes)
        return {};
    if (factor == 1)
        return pixels.copy();
    // The loop below copies whole 32-bit words, so other depths go through Qt.
    if (pixels.depth() != 32)
        return pixels.scaled(side(width), side(height), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // One pixel from the middle of each block: it reads only what it keeps,
    // so even a large picture costs next to nothing.
    QImage small(side(width), side(height), pixels.format());
    if (small.isNull())
        return {};
    const int half = factor / 2;
    for (int y = 0; y < small.height(); ++y) {
        // The clamp matters for sides shorter than a block: height 3, factor 8 asks for row 4,
        // gets 2.
        const auto *from = reinterpret_cast<const quint32 *>(
            pixels.constScanLine(qMin(height - 1, y * factor + half)));
        auto *to = reinterpret_cast<quint32 *>(small.scanLine(y));
        for (int x = 0; x < small.width(); ++x)
            to[x] = from[qMin(width - 1, x * factor + half)];
    }
    return small;
}

} // namespace PreviewReduction
