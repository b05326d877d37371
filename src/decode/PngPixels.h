#pragma once

#include <QtGlobal>

// Rows of a PNG as stored, made paintable.
namespace PngPixels {

// `count` pixels of 8-bit RGB to RGB32 (0xffRRGGBB).
void rgbToRgb32(const uchar *in, int count, quint32 *out);

} // namespace PngPixels
