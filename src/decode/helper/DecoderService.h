#pragma once

#include "decode/DecoderProtocol.h"
#include "decode/DecoderSocket.h"
#include "KeptMappings.h"

#include <QImage>

#include <chrono>
#include <cstddef>
#include <deque>

// The helper's side of the socket: takes decodes from the window one at a
// time, in order, and answers them: small pictures' rows in the window's
// area, larger ones in the window's shared memory. Answers that need nothing
// back are kept while more files wait, and sent together.
class DecoderService
{
public:
    explicit DecoderService(int socket) : m_socket(socket) {}
    ~DecoderService();

    // Maps the rows area, the window's first message; false when it sent
    // none or the area can't be mapped here, as the helper is then of no use.
    bool takeArea();
    // Answers decodes until the window closes the socket. The exit code.
    int run();

private:
    void decode(const DecoderProtocol::Message &request, int file);
    void preview(const DecoderProtocol::Message &request, int file);
    // Asks for pixels of `size` in `format` (kWantsBuffer) or only tells them.
    void prepare(QSize size, QImage::Format format, QImage &into);
    // Copies decoded pixels that live in our memory into a buffer of the window's.
    bool handOver(const QImage &pixels);
    // Done, with the size and format of `frame`; with kInline its rows go
    // to the request's slot of the area, if they are not there already.
    void done(DecoderProtocol::Status status, std::int32_t error = 0, QSize full = {},
              const QImage &frame = {}, std::uint32_t flags = 0);
    // Sends a message that waits for an answer, after the answers kept back.
    void sendNow(const DecoderProtocol::Message &message);
    void flush();
    // Reads the next packet into the inbox; false when the window is gone
    // or broke the protocol.
    bool receive();
    // Maps the window's area; false when it is not what the protocol says.
    bool mapArea(int memory);
    uchar *slot() const { return m_area + DecoderProtocol::slotOf(m_request.id); }
    // The window's shared buffer it sent, mapped writable; null when it sent none.
    QImage receiveBuffer();
    // The window's answer about the current decode; false when it broke the protocol.
    bool awaitAnswer(DecoderProtocol::Message *answer, int *memory);

    const int m_socket;
    uchar *m_area = nullptr;
    DecoderProtocol::Message m_request;
    // Pixels that are the window's: a decode that ended in them needs no copy.
    const uchar *m_shared = nullptr;
    // A small frame was decoded without asking the window: it admits it on Done.
    bool m_admit = false;
    // The current decode asked the window something.
    bool m_spoke = false;
    // What the window sent and is not taken yet, in order.
    std::deque<DecoderSocket::Incoming> m_inbox;
    // Answers kept back, and since when the first of them waits.
    DecoderProtocol::Message m_outbox[DecoderProtocol::kBatch];
    std::size_t m_kept = 0;
    std::chrono::steady_clock::time_point m_keptSince;
    // The window's pool memory, mapped for the pictures to come.
    KeptMappings m_pooled;
};
