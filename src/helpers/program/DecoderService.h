#pragma once

#include "helpers/DecoderProtocol.h"
#include "helpers/DecoderSocket.h"
#include "TestHooks.h"
#include "TransferMapping.h"

#include <QImage>

#include <deque>

// The helper's side of the socket: takes decodes from the window one at a
// time, in the order sent, and answers each as DecoderProtocol describes:
// small frames' rows with the answer, larger ones in the window's shared
// memory.
class DecoderService
{
public:
    explicit DecoderService(int socket) : m_socket(socket) {}

    // Answers decodes until the window closes the socket. The exit code.
    int run();

private:
    void decode(int file);
    // What a test file asks for: a helper that breaks the protocol.
    void breakTheProtocol(TestHooks::Lie lie);
    void preview(int file);
    // The decoder's word on the frame, before any pixel is decoded: a small
    // one is decoded at once in our memory; a larger one is announced, and
    // the window admits it and answers.
    void prepare(QSize size, QImage::Format format, QImage &into);
    // Hands the finished paintable frame over and ends the decode.
    void finish(const QImage &frame, QSize full = {});
    void done(DecoderProtocol::Status status, std::int32_t error = 0, QSize full = {},
              const QImage &frame = {}, std::uint32_t flags = 0);
    void send(const DecoderProtocol::Message &message);
    // The window's answer about the current decode; anything else, or a
    // window gone, ends the helper.
    DecoderSocket::Incoming answer();
    // The window's buffer of `answer`, mapped writable; null when it can't
    // be. Ends the helper when the buffer is not for the frame asked about.
    QImage mapBuffer(const DecoderSocket::Incoming &answer, QSize size, QImage::Format format);
    // Pixels over the window's buffer, that write where it lies.
    QImage bufferView();

    const int m_socket;
    DecoderProtocol::Message m_request;
    // The current decode's conversation so far.
    bool m_announced = false;
    bool m_unannounced = false;
    QSize m_announcedSize;
    QImage::Format m_announcedFormat = QImage::Format_Invalid;
    // The window's pixels the decode writes, once it sent them; never
    // copied, so that writing them never copies them.
    QImage m_buffer;
    // Files sent ahead, in their order, that came while a decode waited for
    // the window's answer.
    std::deque<DecoderSocket::Incoming> m_waiting;
    // Where small files are read whole.
    QByteArray m_fileRoom;
    // The window's transfer buffer, mapped for the pictures to come.
    TransferMapping m_transfer;
};
