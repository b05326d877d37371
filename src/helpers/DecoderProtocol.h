#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>

// What the window and a decoder helper say to each other over their socket:
// fixed-size messages, one a packet, with the file descriptor some carry;
// a small frame's rows follow its Done in the same packet. Neither side
// trusts the other's bytes: every message is checked by parse() before use.
// The helper never sends text; the window writes every message itself.
//
// One decode is one conversation:
//   window  Decode (the file)
//   helper  Announce (the frame the file announces) -> window Buffer, Go or Abort
//           Result (decoded in its own memory)      -> window Buffer or Abort
//           Done
// Announce comes at most once, before any pixel is decoded; Result at most
// once, and only when no Buffer was sent; a small frame skips both and comes
// back with Done, admitted by the window then. Anything else ends the helper.
// The window may send the next files' Decode before a conversation ends: the
// helper takes them in order, one conversation after the other, and nothing
// of one stays in the helper for the next.
namespace DecoderProtocol {

inline constexpr std::uint32_t kMagic = 0x4456'4d4c;
// Told in Ready's id: a helper of another version is not used.
inline constexpr std::uint32_t kVersion = 6;

enum class Kind : std::uint32_t {
    // Helper: sandboxed and waiting. `flags` tells which locks hold.
    Ready = 1,
    // Window: decode the file whose descriptor comes along.
    Decode,
    // Helper: the frame's size and format (Format_Invalid when the file
    // doesn't tell) are known; nothing is decoded until the window answers.
    Announce,
    // Window: the pixels to write (a memfd comes along).
    Buffer,
    // Window: admitted; decode into your own memory.
    Go,
    // Window: give up this decode and answer Done.
    Abort,
    // Helper: the decode ended.
    Done,
    // Helper: decoded into its own memory, a paintable frame of this size
    // and format; asks for a buffer to copy it into.
    Result,
};

// True for the messages that carry one file descriptor, and only for them.
constexpr bool carriesDescriptor(Kind kind)
{
    return kind == Kind::Decode || kind == Kind::Buffer;
}

// Decode flags.
inline constexpr std::uint32_t kPreview = 1;
inline constexpr std::uint32_t kPngThroughQt = 2;
// Done flags. kInline: the rows follow in the packet, one after the other.
// kAdmit: the frame was never announced; the window admits it now, as the
// file announced it (`announced*`).
inline constexpr std::uint32_t kInline = 4;
inline constexpr std::uint32_t kAdmit = 8;
// Buffer: the helper's transfer buffer (see TransferBuffer), the same from
// one picture to the next until the window grows it; the rows go at its start.
// Most files the window sends ahead of the conversation it holds.
inline constexpr std::size_t kMostAhead = 8;
// The largest frame whose rows come back in the packet.
inline constexpr std::int64_t kInlineBytes = 64 * 1024;
// Ready flags: the locks the helper holds.
inline constexpr std::uint32_t kLandlock = 1;
inline constexpr std::uint32_t kSeccomp = 2;
inline constexpr std::uint32_t kNoNewPrivileges = 4;
inline constexpr std::uint32_t kResourceLimits = 8;

enum class Status : std::uint32_t {
    Decoded,
    BadStream,
    OutOfMemory,
    // A preview asked for that the file doesn't give.
    NoPreview,
    // Dimensions whose pixels would pass the allocation limit.
    TooBig,
};

// Done's `error` when reading the file found it empty; otherwise the
// system's error number of a failed read, or 0.
inline constexpr std::int32_t kEmptyFile = -1;

struct Message
{
    std::uint32_t magic = kMagic;
    Kind kind = Kind::Ready;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0;
    std::int32_t bytesPerLine = 0;
    // Decode of a preview: the rows from the top it must cover at least.
    std::int32_t topRows = 0;
    // Done: the whole picture's size, for previews.
    std::int32_t fullWidth = 0;
    std::int32_t fullHeight = 0;
    Status status = Status::Decoded;
    std::int32_t error = 0;
    // Done with kAdmit: what the file announced (a format of 0 when it
    // told none).
    std::int32_t announcedWidth = 0;
    std::int32_t announcedHeight = 0;
    std::int32_t announcedFormat = 0;
};
static_assert(sizeof(Message) == 64);

// Largest side and bytes a frame may announce: the decoder refuses anything
// past its allocation limit before asking.
inline constexpr std::int32_t kLargestSide = 1 << 20;
inline constexpr std::int64_t kLargestBytes = std::int64_t(1536) * 1024 * 1024;

// Bytes per line of a QImage of `width` in `format`, as QImage lays it out.
std::int64_t bytesPerLine(std::int32_t width, QImage::Format format);
// Bytes of a frame of `size` in `format`, lines laid out that way.
std::int64_t frameBytes(QSize size, QImage::Format format);

// True when `format` is a real QImage format.
bool isFormat(std::int32_t format);
// True for the formats the window paints without conversion, the only ones
// a finished frame comes in.
bool isPaintable(std::int32_t format);

// True when `size` bytes at `data` are one well-formed message; it is then
// copied to `message`.
bool parse(const void *data, std::size_t size, Message *message);

} // namespace DecoderProtocol
