#pragma once

#include <QtGlobal>

#include <cstddef>

// The photo's orientation as cameras record it (EXIF tag 0x0112), and how
// the decoded rows are laid out to show the photo upright.
namespace JpegOrientation {

// How a decoded pixel (x, y) of a picture `width` x `height` moves: with
// `transposed`, x runs down the result and y across it; `mirrored` makes x
// run backwards, `flipped` makes y run backwards.
struct Turn
{
    bool transposed = false;
    bool mirrored = false;
    bool flipped = false;
};

// The orientation (1 to 8) in the payload of an APP1 segment, which begins
// with "Exif\0\0"; 0 when the segment is not EXIF, is damaged, or holds no
// valid orientation in its first directory. Never reads outside the bytes.
int fromExif(const uchar *data, std::size_t length);

// The turn that shows a picture of the given orientation upright; none for 0
// or anything unknown.
Turn turnOf(int orientation);

// Writes `count` decoded rows of 32-bit pixels, the first being row `first`
// of a picture `width` x `height`, into the columns of `bits` (a picture
// `height` pixels wide and `width` high), for a turn with `transposed` set.
void spreadIntoColumns(const uchar *rows, int width, int height, int first, int count, Turn turn,
                       uchar *bits, qsizetype stride);

} // namespace JpegOrientation
