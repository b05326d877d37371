#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Turns one listed file into pixels: frame 0, the decoder chosen by content,
// the photo's orientation applied. Runs on worker threads.
namespace PictureDecoder {

// Largest decoded frame accepted. Generous enough for photos of a few hundred
// megapixels, small enough that a header claiming absurd dimensions fails
// instead of exhausting memory.
inline constexpr int kAllocationLimitMiB = 1536;

// The message for content that can't be decoded.
inline constexpr char kBadStream[] = "Format de flux incorrect";

// Decodes the file at `path` into `pixels`, in a format that paints without
// conversion (RGB32, or ARGB32_Premultiplied when the picture has alpha).
// Pixels already in `pixels` are overwritten in place when their size and
// format match the picture's, which spares fresh memory for each decode.
// `beforeRead`, when given, learns the frame size and pixel format the file
// announces before any pixel is decoded, so the caller can hand over
// matching pixels to fill.
// Throws Exception: the open error with the system's reason, or
// "Format de flux incorrect" for content that can't be decoded.
void decodeInto(const QString &path, QImage &pixels,
                const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                    &beforeRead = {});

// The same, into fresh pixels.
QImage decode(const QString &path);

// A copy of a JPEG picture an eighth of its size on each side, orientation
// applied, many times quicker to make than the picture: what shows until the
// pixels come. Null for other formats and whenever it can't be made.
QImage decodePreview(const QString &path);

} // namespace PictureDecoder
