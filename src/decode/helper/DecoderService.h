#pragma once

#include "decode/DecoderProtocol.h"

#include <QImage>

#include <deque>
#include <utility>

// The helper's side of the socket: takes one decode at a time from the
// window and answers it, pixels written into the window's shared memory.
class DecoderService
{
public:
    explicit DecoderService(int socket) : m_socket(socket) {}

    // Answers decodes until the window closes the socket. The exit code.
    int run();

private:
    void decode(const DecoderProtocol::Message &request, int file);
    void preview(const DecoderProtocol::Message &request, int file);
    // Asks for pixels of `size` in `format` (kWantsBuffer) or only tells them.
    void prepare(QSize size, QImage::Format format, QImage &into);
    // Copies decoded pixels that live in our memory into a buffer of the window's.
    bool handOver(const QImage &pixels);
    // Done, with the size and format of `frame`; its rows follow in the
    // same packet with kInline.
    void done(DecoderProtocol::Status status, std::int32_t error = 0, QSize full = {},
              const QImage &frame = {}, std::uint32_t flags = 0);
    // The window's shared buffer it sent, mapped writable; null when it sent none.
    QImage receiveBuffer();
    // The window's answer about the current decode; false when it broke the protocol.
    bool awaitAnswer(DecoderProtocol::Message *answer, int *memory);

    const int m_socket;
    DecoderProtocol::Message m_request;
    // Pixels that are the window's: a decode that ended in them needs no copy.
    const uchar *m_shared = nullptr;
    // A small frame was decoded without asking the window: it admits it on Done.
    bool m_admit = false;
    // Decodes the window sent ahead, with their files, in order.
    static constexpr std::size_t kQueued = 16;
    std::deque<std::pair<DecoderProtocol::Message, int>> m_queued;
};
