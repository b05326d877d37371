#include "DecoderSocket.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DecoderSocket {

bool send(int socket, const DecoderProtocol::Message &message, int passed, const void *payload,
          std::size_t payloadSize)
{
    iovec data[2] = {{const_cast<DecoderProtocol::Message *>(&message), sizeof message},
                     {const_cast<void *>(payload), payloadSize}};
    msghdr header{};
    header.msg_iov = data;
    header.msg_iovlen = payloadSize > 0 ? 2 : 1;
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
    do
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof message + payloadSize);
}

Received receive(int socket, DecoderProtocol::Message *message, int *passed,
                 Clock::time_point deadline, void *payload, std::size_t capacity,
                 std::size_t *payloadSize)
{
    if (payloadSize)
        *payloadSize = 0;
    if (passed)
        *passed = -1;
    // Room for one byte more than asked for: a longer packet shows as too long.
    char bytes[sizeof(DecoderProtocol::Message)];
    char spare = 0;
    iovec data[3] = {{bytes, sizeof bytes}, {payload, payload ? capacity : 0}, {&spare, 1}};
    msghdr header{};
    header.msg_iov = data;
    header.msg_iovlen = 3;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const bool forEver = deadline == Clock::time_point::max();
    ssize_t got = -1;
    for (;;) {
        // A message already waiting (the usual case once files are sent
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
    int descriptor = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (descriptor < 0 && passed)
                descriptor = fd;
            else
                ::close(fd);
        }
    }
    const std::size_t extra = got > ssize_t(sizeof bytes) ? std::size_t(got) - sizeof bytes : 0;
    const bool whole = got >= ssize_t(sizeof bytes) && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
                       && extra <= (payload ? capacity : 0);
    if (!whole || !DecoderProtocol::parse(bytes, sizeof bytes, message)) {
        if (descriptor >= 0)
            ::close(descriptor);
        return Received::Broken;
    }
    if (passed)
        *passed = descriptor;
    if (payloadSize)
        *payloadSize = extra;
    return Received::Message;
}

} // namespace DecoderSocket
