/*
 * Carries one fixed-size message per packet over a socket, with at most one file descriptor riding
 * along as ancillary data. Sending is a single call that either delivers the whole message or
 * fails. Receiving waits up to a deadline, gathers whatever descriptors arrived, then checks size,
 * content and descriptor count before the caller's output is touched.
 */
#include "DecoderSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DecoderSocket {

using DecoderProtocol::Message;

bool send(int socket, const Message &message, int passed)
{
    iovec data{const_cast<Message *>(&message), sizeof message};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passed, sizeof passed);
    }
    ssize_t sent = -1;
    // MSG_NOSIGNAL turns a closed peer into a plain false instead of a SIGPIPE that would end the
    // process.
    do
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof message);
}

Received receive(int socket, Incoming *into, bool descriptors, Clock::time_point deadline)
{
    // Room for one byte more than a message: a longer packet shows as too long.
    alignas(Message) char bytes[sizeof(Message) + 1];
    iovec data{bytes, sizeof bytes};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    // Room for a few descriptors, so that too many show rather than vanish.
    constexpr std::size_t kRoom = 4;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRoom)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const bool forEver = deadline == Clock::time_point::max();
    ssize_t got = -1;
    for (;;) {
        // With a deadline the read is tried before any waiting, so a packet already queued is
        // taken even when the deadline has passed.
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC | (forEver ? 0 : MSG_DONTWAIT));
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Received::Broken;
        // Rounded up so that 0.3 ms left polls for 1 ms; rounding down would give 0 and report
        // Late too early. A past deadline clamps to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(std::clamp<long long>(left.count(), 0, 1 << 30)));
        if (ready < 0 && errno != EINTR)
            return Received::Broken;
        if (ready == 0)
            return Received::Late;
    }
    int fds[kRoom];
    std::size_t fdCount = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count && fdCount < kRoom; ++i)
            std::memcpy(&fds[fdCount++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
    }
    // Descriptors are open in this process once recvmsg returns, so each rejection from here on
    // must close them or they leak.
    const auto broken = [&] {
        for (std::size_t i = 0; i < fdCount; ++i)
            ::close(fds[i]);
        return Received::Broken;
    };
    Incoming parsed;
    // A closed peer reads as 0 bytes and so ends here as Broken too.
    if (got != ssize_t(sizeof(Message)) || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
        || !DecoderProtocol::parse(bytes, sizeof(Message), &parsed.message))
        return broken();
    const bool carries = DecoderProtocol::carriesDescriptor(parsed.message.kind);
    if (fdCount != (descriptors && carries ? 1u : 0u))
        return broken();
    // From here the caller owns the descriptor and must close it.
    if (fdCount == 1)
        parsed.passed = fds[0];
    *into = parsed;
    return Received::Message;
}

} // namespace DecoderSocket
