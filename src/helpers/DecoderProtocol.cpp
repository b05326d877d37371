/*
 * Checks a packet's bytes before its fields are used, and computes the line layout those checks
 * compare against. parse() settles size and magic first, then applies the rules of the message's
 * kind, and hands the message out only if they hold. validFrame() recomputes the line length
 * through bytesPerLine() instead of taking the sender's, while validSize() also lets zero through.
 * No state is kept between calls.
 */
#include "DecoderProtocol.h"

#include <cstring>

namespace DecoderProtocol {

namespace {

bool validFrame(const Message &m)
{
    if (m.width <= 0 || m.height <= 0 || m.width > kLargestSide || m.height > kLargestSide
        || !isFormat(m.format))
        return false;
    // The format was range-checked above, so the cast yields a real QImage format; 64-bit
    // arithmetic keeps the product below from overflowing.
    const std::int64_t line = bytesPerLine(m.width, QImage::Format(m.format));
    return line == m.bytesPerLine && line * m.height <= kLargestBytes;
}

bool validSize(std::int32_t width, std::int32_t height)
{
    return width >= 0 && height >= 0 && width <= kLargestSide && height <= kLargestSide;
}

} // namespace

bool isPaintable(std::int32_t format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

bool isFormat(std::int32_t format)
{
    return format > QImage::Format_Invalid && format < QImage::NImageFormats;
}

std::int64_t bytesPerLine(std::int32_t width, QImage::Format format)
{
    const std::int64_t depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, 16 bytes.
    return (std::int64_t(width) * depth + 31) / 32 * 4;
}

std::int64_t frameBytes(QSize size, QImage::Format format)
{
    return bytesPerLine(size.width(), format) * size.height();
}

bool parse(const void *data, std::size_t size, Message *message)
{
    if (size != sizeof(Message))
        return false;
    // Copied because `data` need not be aligned for a Message; the caller's message stays
    // untouched on refusal.
    Message m;
    std::memcpy(&m, data, sizeof m);
    if (m.magic != kMagic)
        return false;
    switch (m.kind) {
    case Kind::Ready:
        if (m.flags & ~(kLandlock | kSeccomp | kNoNewPrivileges | kResourceLimits))
            return false;
        break;
    case Kind::Decode:
        if ((m.flags & ~(kPreview | kPngThroughQt)) || m.topRows < 0 || m.topRows > kLargestSide)
            return false;
        break;
    case Kind::Announce:
        // A frame whose pixel format the file doesn't tell is announced at its size alone.
        if (m.flags != 0 || m.width <= 0 || m.height <= 0 || !validSize(m.width, m.height)
            || (m.format != QImage::Format_Invalid && !isFormat(m.format)))
            return false;
        break;
    case Kind::Result:
        if (m.flags != 0 || !validFrame(m) || !isPaintable(m.format))
            return false;
        break;
    case Kind::Buffer:
        if (m.flags != 0 || !validFrame(m))
            return false;
        break;
    case Kind::Go:
    case Kind::Abort:
        break;
    case Kind::Done:
        if (m.status > Status::TooBig || m.error < kEmptyFile || m.error > 4095
            || !validSize(m.fullWidth, m.fullHeight))
            return false;
        if (m.status == Status::Decoded && !validFrame(m))
            return false;
        if ((m.flags & ~(kInline | kAdmit)) || ((m.flags & kAdmit) && !(m.flags & kInline)))
            return false;
        // Decoded implies validFrame() passed above, so the product is positive: 128 x 128 at 32
        // bits gives 512 * 128 = 65536, which just fits.
        if ((m.flags & kInline)
            && (m.status != Status::Decoded || !isPaintable(m.format)
                || std::int64_t(m.bytesPerLine) * m.height > kInlineBytes))
            return false;
        if ((m.flags & kAdmit)
            && (!validSize(m.announcedWidth, m.announcedHeight)
                || (m.announcedFormat != QImage::Format_Invalid && !isFormat(m.announcedFormat))))
            return false;
        break;
    default:
        return false;
    }
    *message = m;
    return true;
}

} // namespace DecoderProtocol
