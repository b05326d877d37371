#pragma once

#include <QImage>
#include <QtGlobal>

#include <array>

class QIODevice;

// The pixel data of a plain 8-bit PNG inflated in one go (libdeflate), then
// unfiltered and made paintable row by row: the common pictures, about twice
// as fast as inflating them scanline by scanline. Anything it doesn't take
// (interlaced, other depths, a file cut short, broken data) is declined, and
// the caller decodes the file the general way, which tells what is wrong.
namespace PngWholeStream {

// What the header and the chunks before the pixels say, as the general
// decoder has read and checked them.
struct Layout
{
    int width = 0;
    int height = 0;
    // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA.
    int colorType = 0;
    int bitDepth = 0;
    bool interlaced = false;
    // The tRNS colour of a gray or RGB picture, in the picture's samples.
    bool keyed = false;
    std::array<quint16, 3> key{};
    // Palette entries as painted (tRNS applied, premultiplied), and how many
    // the file gives.
    std::array<quint32, 256> palette{};
    int paletteEntries = 0;
};

// True when libdeflate is built in.
bool isAvailable();

// True when it is available, on, and takes such pictures.
bool takes(const Layout &layout);

// Memory it needs besides the pixels, for a file of `fileBytes`.
qint64 workBytes(const Layout &layout, qint64 fileBytes);

// Decodes `file` (read from its start) into `pixels`, allocated already to
// the picture's size in the format the general decoder gives. False when it
// declines: `pixels` may then be partly written, and `file` is anywhere.
bool decode(QIODevice &file, const Layout &layout, QImage &pixels);

// For tests and measuring: the general decoder alone, to compare with.
void setEnabled(bool enabled);
// For tests: how many pictures it has decoded, declined ones left out.
int decodedCount();

} // namespace PngWholeStream
