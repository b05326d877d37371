#pragma once

#include "DecoderProtocol.h"

#include <chrono>
#include <cstddef>
#include <deque>

// Packets of up to DecoderProtocol::kBatch messages over a SOCK_SEQPACKET
// socket, with the file descriptors they carry alongside. Used by the window
// and by the helper.
namespace DecoderSocket {

using Clock = std::chrono::steady_clock;

// A message as it came, with the descriptor it carries (or -1), which the
// taker closes.
struct Incoming
{
    DecoderProtocol::Message message;
    int passed = -1;
};

// One packet of `count` messages (1 to kBatch) and `passedCount`
// descriptors, one for each message that carries one, in their order.
// False when the peer is gone.
bool send(int socket, const DecoderProtocol::Message *messages, std::size_t count,
          const int *passed = nullptr, std::size_t passedCount = 0);
inline bool send(int socket, const DecoderProtocol::Message &message, int passed = -1)
{
    return send(socket, &message, 1, passed >= 0 ? &passed : nullptr, passed >= 0 ? 1 : 0);
}

enum class Received {
    Message,
    // The peer closed its end, or sent what parse() refuses.
    Broken,
    // Nothing by the deadline.
    Late,
};

// Waits for one packet until `deadline` (Clock::time_point::max() for ever)
// and appends its messages to `into`. With `descriptors`, each message that
// carries one gets the next that came along, and a packet with more or fewer
// is Broken; without, a packet with any is Broken. A Broken packet adds
// nothing and leaves no descriptor open.
Received receive(int socket, std::deque<Incoming> &into, bool descriptors,
                 Clock::time_point deadline);

} // namespace DecoderSocket
