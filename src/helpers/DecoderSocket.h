#pragma once

#include "DecoderProtocol.h"

#include <chrono>
#include <cstddef>

// One message a packet over a SOCK_SEQPACKET socket, with the file
// descriptor it carries, and a small frame's rows after a Done. Used by the
// window and by the helper.
namespace DecoderSocket {

using Clock = std::chrono::steady_clock;

// A message as it came, with the descriptor it carries (or -1), which the
// taker closes.
struct Incoming
{
    DecoderProtocol::Message message;
    int passed = -1;
    // Bytes of rows that came after it, into receive()'s `rows`.
    std::size_t rowBytes = 0;
};

// False when the peer is gone. `passed`, when not -1, goes along, and so do
// `rowBytes` of `rows`.
bool send(int socket, const DecoderProtocol::Message &message, int passed = -1,
          const void *rows = nullptr, std::size_t rowBytes = 0);

enum class Received {
    Message,
    // The peer closed its end, or sent what parse() refuses.
    Broken,
    // Nothing by the deadline.
    Late,
};

// Makes a blocking wait on `socket` wake at least this often, so that
// receive() sees its deadline pass.
bool setReceiveTimeout(int socket, std::chrono::milliseconds every);

// Waits for one message until `deadline` (Clock::time_point::max() for
// ever), give or take the socket's receive timeout. With `descriptors`, a
// message that carries one must come with it, and no other may; without,
// one that comes with any is Broken. Rows may follow only a Done of a small
// frame, exactly as many as it says, into `rows` (room for `room` bytes);
// anything else is Broken. A Broken message leaves no descriptor open.
Received receive(int socket, Incoming *into, bool descriptors, Clock::time_point deadline,
                 void *rows = nullptr, std::size_t room = 0);

} // namespace DecoderSocket
