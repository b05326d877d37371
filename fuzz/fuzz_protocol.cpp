// The messages between the window and a decoder helper, as either side reads
// them off its socket: any packet, with or without a descriptor alongside,
// is taken apart without reading past it, and what passes the checks
// describes pixels whose size can be computed without overflow.

#include "decode/DecoderProtocol.h"
#include "decode/DecoderSocket.h"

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
        const bool frame = parsed.kind == Kind::Buffer
                           || (parsed.kind == Kind::Need && (parsed.flags & kWantsBuffer))
                           || (parsed.kind == Kind::Done && parsed.status == Status::Decoded);
        if (frame)
            checkFrame(parsed);
    }

    // The same bytes through the socket, a descriptor alongside when the
    // first byte is odd: the receiver keeps at most the one it asked for.
    if (size > 65536)
        return 0;
    int *ends = sockets();
    const bool withDescriptor = size > 0 && (data[0] & 1);
    iovec bytes{const_cast<std::uint8_t *>(data), size};
    msghdr header{};
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    const int passed = withDescriptor ? ::dup(ends[1]) : -1;
    if (withDescriptor) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passed, sizeof passed);
    }
    if (::sendmsg(ends[1], &header, MSG_DONTWAIT) < 0) {
        if (passed >= 0)
            ::close(passed);
        return 0;
    }
    if (passed >= 0)
        ::close(passed);
    Message received;
    int descriptor = -1;
    const DecoderSocket::Received got = DecoderSocket::receive(
        ends[0], &received, (size & 2) ? &descriptor : nullptr, DecoderSocket::Clock::now());
    if ((got == DecoderSocket::Received::Message) != parse(data, size, &parsed))
        std::abort();
    if (descriptor >= 0)
        ::close(descriptor);
    return 0;
}
