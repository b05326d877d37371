/*
 * Carries one Message per packet, with pixel rows behind it and a file descriptor beside it when
 * there are any. send() gathers them into one sendmsg() call; receive() splits them again and
 * hands a packet over only after its length, flags, rows and descriptor count have passed. A
 * refused packet has its descriptors closed and leaves the caller's Incoming as it was.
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

// True only when the whole packet went out. The kernel gives the other side a descriptor of its
// own, so `passed` stays the caller's to close; below 0 sends none.
bool send(int socket, const Message &message, int passed, const void *rows, std::size_t rowBytes)
{
    iovec data[2] = {{const_cast<Message *>(&message), sizeof message},
                     {const_cast<void *>(rows), rowBytes}};
    msghdr header{};
    header.msg_iov = data;
    header.msg_iovlen = rows && rowBytes > 0 ? 2 : 1;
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
    // Without MSG_NOSIGNAL a peer that has closed its end would raise SIGPIPE here instead of
    // giving EPIPE.
    do
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof message + (header.msg_iovlen == 2 ? rowBytes : 0));
}

bool setReceiveTimeout(int socket, std::chrono::milliseconds every)
{
    timeval timeout{};
    // 100 ms becomes 0 s and 100,000 us. Zero would switch the timeout off.
    timeout.tv_sec = every.count() / 1000;
    timeout.tv_usec = (every.count() % 1000) * 1000;
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

Received receive(int socket, Incoming *into, bool descriptors, Clock::time_point deadline,
                 void *rows, std::size_t room)
{
    // Room for one byte more than a message and its rows: a longer packet
    // shows as too long.
    alignas(Message) char bytes[sizeof(Message)];
    char spare = 0;
    // `rows` must hold room + 1 bytes, as the extra byte is read into it; without rows that byte
    // goes to `spare`.
    iovec data[2] = {{bytes, sizeof bytes}, {rows ? rows : &spare, rows ? room + 1 : 1}};
    msghdr header{};
    header.msg_iov = data;
    header.msg_iovlen = 2;
    // Room for a few descriptors, so that too many show rather than vanish.
    constexpr std::size_t kRoom = 4;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRoom)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = -1;
    for (;;) {
        // One call when the message is there or comes soon: the socket's
        // receive timeout (setReceiveTimeout()) wakes the wait now and then
        // to look at the deadline.
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Received::Broken;
        // Looked at only once nothing was there to read, so a message already waiting arrives even
        // past the deadline.
        if (Clock::now() >= deadline)
            return Received::Late;
        // A socket without a timeout that said EAGAIN is non-blocking: wait here.
        pollfd waiting{socket, POLLIN, 0};
        // Rounded up, so that 0.4 ms left waits 1 ms rather than spinning at 0; the clamp fits
        // time_point::max() into poll's int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&waiting, 1, int(std::clamp<long long>(left.count(), 0, 1 << 30))) < 0 && errno != EINTR)
            return Received::Broken;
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
    // The descriptors are open in this process by now: a refusal that didn't close them would leak
    // them.
    const auto broken = [&] {
        for (std::size_t i = 0; i < fdCount; ++i)
            ::close(fds[i]);
        return Received::Broken;
    };
    Incoming parsed;
    // A peer that closed its end reads as 0 bytes and ends here, as Broken.
    if (got < ssize_t(sizeof(Message)) || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
        || !DecoderProtocol::parse(bytes, sizeof(Message), &parsed.message))
        return broken();
    parsed.rowBytes = std::size_t(got) - sizeof(Message);
    const Message &m = parsed.message;
    const bool inline_ = m.kind == DecoderProtocol::Kind::Done && (m.flags & DecoderProtocol::kInline);
    const std::size_t expected = inline_ ? std::size_t(m.bytesPerLine) * std::size_t(m.height) : 0;
    if (parsed.rowBytes != expected || (expected > 0 && (!rows || expected > room)))
        return broken();
    const bool carries = DecoderProtocol::carriesDescriptor(parsed.message.kind);
    // Exactly one descriptor when the caller takes them and the kind carries one, otherwise none.
    if (fdCount != (descriptors && carries ? 1u : 0u))
        return broken();
    if (fdCount == 1)
        parsed.passed = fds[0];
    *into = parsed;
    return Received::Message;
}

} // namespace DecoderSocket
