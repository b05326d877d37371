#include "DecoderSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DecoderSocket {

using DecoderProtocol::kBatch;
using DecoderProtocol::Message;

bool send(int socket, const Message *messages, std::size_t count, const int *passed,
          std::size_t passedCount)
{
    if (count == 0 || count > kBatch || passedCount > kBatch)
        return false;
    iovec data{const_cast<Message *>(messages), sizeof(Message) * count};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)] = {};
    if (passedCount > 0) {
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(sizeof(int) * passedCount);
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * passedCount);
        std::memcpy(CMSG_DATA(rights), passed, sizeof(int) * passedCount);
    }
    ssize_t sent = -1;
    do
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof(Message) * count);
}

Received receive(int socket, std::deque<Incoming> &into, bool descriptors,
                 Clock::time_point deadline)
{
    // Room for one byte more than the most a packet may hold: a longer
    // packet shows as too long.
    alignas(Message) char bytes[sizeof(Message) * kBatch + 1];
    iovec data{bytes, sizeof bytes};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const bool forEver = deadline == Clock::time_point::max();
    ssize_t got = -1;
    for (;;) {
        // A packet already waiting (the usual case once files are sent
        // ahead) is taken without a poll first.
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC | (forEver ? 0 : MSG_DONTWAIT));
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Received::Broken;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(std::max<long long>(0, left.count())));
        if (ready < 0 && errno != EINTR)
            return Received::Broken;
        if (ready == 0)
            return Received::Late;
    }
    int fds[kBatch];
    std::size_t fdCount = 0;
    bool tooMany = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (fdCount < kBatch)
                fds[fdCount++] = fd;
            else {
                ::close(fd);
                tooMany = true;
            }
        }
    }
    const auto broken = [&] {
        for (std::size_t i = 0; i < fdCount; ++i)
            ::close(fds[i]);
        return Received::Broken;
    };
    if (tooMany || got <= 0 || std::size_t(got) % sizeof(Message) != 0
        || std::size_t(got) > sizeof(Message) * kBatch
        || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || (!descriptors && fdCount > 0))
        return broken();
    const std::size_t count = std::size_t(got) / sizeof(Message);
    Incoming parsed[kBatch];
    std::size_t carried = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!DecoderProtocol::parse(bytes + i * sizeof(Message), sizeof(Message), &parsed[i].message))
            return broken();
        if (DecoderProtocol::carriesDescriptor(parsed[i].message.kind)) {
            if (carried == fdCount)
                return broken();
            parsed[i].passed = fds[carried++];
        }
    }
    if (carried != fdCount)
        return broken();
    into.insert(into.end(), parsed, parsed + count);
    return Received::Message;
}

} // namespace DecoderSocket
