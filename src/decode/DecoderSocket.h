#pragma once

#include "DecoderProtocol.h"

#include <chrono>
#include <cstddef>

// One message a packet over a SOCK_SEQPACKET socket, with at most one file
// descriptor alongside. Used by the window and by the helper.
namespace DecoderSocket {

using Clock = std::chrono::steady_clock;

// False when the peer is gone. `payload` bytes follow the message in its packet.
bool send(int socket, const DecoderProtocol::Message &message, int passed = -1,
          const void *payload = nullptr, std::size_t payloadSize = 0);

enum class Received {
    Message,
    // The peer closed its end, or sent what parse() refuses.
    Broken,
    // Nothing by the deadline.
    Late,
};

// Waits for one message until `deadline` (Clock::time_point::max() for ever).
// `passed`, when given, receives the descriptor that came along or -1; when
// null, any descriptor that came along is closed. Bytes after the message go
// to `payload`, at most `capacity` of them, their count to `payloadSize`; a
// packet with more, or with any when no payload is asked for, is Broken.
Received receive(int socket, DecoderProtocol::Message *message, int *passed,
                 Clock::time_point deadline, void *payload = nullptr, std::size_t capacity = 0,
                 std::size_t *payloadSize = nullptr);

} // namespace DecoderSocket
