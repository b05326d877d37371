#pragma once

#include <QImage>
#include <QSize>

// Pixels in shared memory the window owns (memfd): the helper decodes into
// them, the window maps them read-only and paints them without a copy.
namespace SharedPixels {

// Pixels of `size` in `format`, laid out as QImage lays them out, sealed so
// that nobody can shrink them under the window's mapping. Null on failure.
QImage create(QSize size, QImage::Format format);

// The memory's descriptor when `pixels` are shared pixels held by nobody
// else, so a helper may write them; -1 otherwise.
int descriptor(const QImage &pixels);

} // namespace SharedPixels
