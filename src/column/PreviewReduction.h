#pragma once

#include <QImage>

// The small previews a picture keeps once its full pixels are given back:
// reduced by a power of two on each side, so that all of them together stay
// within an eighth of the pixel budget.
namespace PreviewReduction {

// Bytes one picture's preview may take when `pictures` share `budget`.
qint64 share(qint64 budget, int pictures);

// `pixels` reduced by the smallest power of two on each side that fits
// `bytes`; a copy when they fit already; null when nothing fits.
QImage reduced(const QImage &pixels, qint64 bytes);

} // namespace PreviewReduction
