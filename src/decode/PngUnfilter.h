#pragma once

#include <QtGlobal>

#include <cstddef>

// PNG's scanline filters undone.
namespace PngUnfilter {

// Rebuilds one row of `length` bytes into `out` from its filtered bytes `in`
// (the filter byte left out), given the row above as rebuilt (zeros for the
// first row). `pixelBytes` is 1 to 8. `out` may not overlap `in` or `above`;
// both have room for 3 bytes past `length` (read or written, not kept).
// False for an unknown filter.
bool row(int filter, const uchar *in, const uchar *above, uchar *out, size_t length, int pixelBytes);

} // namespace PngUnfilter
