// The messages between the window and a decoder helper, as either side reads
// them off its socket: any packet, with or without a descriptor alongside,
// is taken apart without reading past it, and what passes the checks
// describes pixels whose size can be computed without overflow.

#include "helpers/DecoderProtocol.h"
#include "helpers/DecoderSocket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int *sockets()
{
    static int ends[2] = {-1, -1};
    if (ends[0] < 0 && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    return ends;
}

void checkFrame(const DecoderProtocol::Message &m)
{
    if (!DecoderProtocol::isFormat(m.format) || m.width <= 0 || m.height <= 0)
        std::abort();
    const std::int64_t bytes = std::int64_t(m.bytesPerLine) * m.height;
    if (bytes <= 0 || bytes > DecoderProtocol::kLargestBytes
        || m.bytesPerLine != DecoderProtocol::bytesPerLine(m.width, QImage::Format(m.format)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace DecoderProtocol;
    Message parsed;
    if (parse(data, size, &parsed)) {
        if (std::memcmp(&parsed, data, sizeof parsed) != 0)
            std::abort();
        const bool frame = parsed.kind == Kind::Buffer || parsed.kind == Kind::Result
                           || (parsed.kind == Kind::Done && parsed.status == Status::Decoded);
        if (frame)
            checkFrame(parsed);
    }

    // The same bytes through the socket as one packet, with up to three
    // descriptors alongside (the first byte's low bits): the receiver takes
    // it only when it is one message, sound, with a descriptor exactly when
    // it carries one and rows exactly when it says so; otherwise it keeps
    // nothing.
    if (size > sizeof(Message) + kInlineBytes)
        return 0;
    int *ends = sockets();
    const std::size_t passedCount = size > 0 ? data[0] & 3 : 0;
    iovec bytes{const_cast<std::uint8_t *>(data), size};
    msghdr header{};
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)] = {};
    int passed[3] = {-1, -1, -1};
    if (passedCount > 0) {
        for (std::size_t i = 0; i < passedCount; ++i)
            passed[i] = ::dup(ends[1]);
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(sizeof(int) * passedCount);
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * passedCount);
        std::memcpy(CMSG_DATA(rights), passed, sizeof(int) * passedCount);
    }
    const ssize_t sent = ::sendmsg(ends[1], &header, MSG_DONTWAIT);
    for (std::size_t i = 0; i < passedCount; ++i)
        ::close(passed[i]);
    if (sent < 0)
        return 0;

    const bool descriptors = size & 2;
    // A message alone, or a small frame's Done followed by exactly its rows.
    const bool parsedHead = size >= sizeof(Message) && parse(data, sizeof(Message), &parsed);
    const bool inlineDone = parsedHead && parsed.kind == Kind::Done && (parsed.flags & kInline);
    const std::size_t rowBytes = inlineDone ? std::size_t(parsed.bytesPerLine) * std::size_t(parsed.height) : 0;
    const bool whole = parsedHead && size == sizeof(Message) + rowBytes;
    const bool carrying = whole && carriesDescriptor(parsed.kind);
    const bool expected = whole && passedCount == (descriptors && carrying ? 1u : 0u);

    static unsigned char rows[kInlineBytes];
    DecoderSocket::Incoming received;
    const DecoderSocket::Received got = DecoderSocket::receive(ends[0], &received, descriptors,
                                                               DecoderSocket::Clock::now(), rows,
                                                               sizeof rows);
    if ((got == DecoderSocket::Received::Message) != expected)
        std::abort();
    if (got == DecoderSocket::Received::Message) {
        if ((received.passed >= 0) != (descriptors && carrying) || received.rowBytes != rowBytes
            || std::memcmp(rows, data + sizeof(Message), rowBytes) != 0)
            std::abort();
        if (received.passed >= 0)
            ::close(received.passed);
    }
    return 0;
}
