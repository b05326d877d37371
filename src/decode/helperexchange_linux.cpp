#include "HelperExchange.h"

#include "DecoderSocket.h"
#include "HelperPool.h"
#include "SharedPixels.h"

#include "app/ErrorBox.h"
#include "app/ErrorTexts.h"
#include "app/Exception.h"

#include <QScopeGuard>

#include <cstring>
#include <exception>
#include <memory>

#include <unistd.h>

namespace HelperExchange {

namespace {

using DecoderProtocol::Kind;
using DecoderProtocol::Message;
using DecoderProtocol::Status;
using DecoderSocket::Clock;

// A decode gets 1 s, and 0.1 s more for each megapixel it announced.
constexpr auto kReplyDeadline = std::chrono::seconds(1);
constexpr auto kPerMegapixel = std::chrono::milliseconds(100);

Clock::time_point decodeDeadline(QSize size)
{
    const qint64 megapixels = qint64(size.width()) * size.height() / 1'000'000;
    return Clock::now() + kReplyDeadline + kPerMegapixel * megapixels;
}

QString causeOf(std::int32_t error)
{
    if (error == DecoderProtocol::kEmptyFile)
        return QString::fromUtf8(ErrorTexts::kEmptyFile);
    return error > 0 ? qt_error_string(error) : QString();
}

// A failure the helper reported, told as the decoder in this process tells
// it: the file's own read errors come first, as they explain the rest.
DecodeOutcome outcomeOf(const Message &reply, const QString &path)
{
    DecodeOutcome outcome{DecodeOutcome::Kind::Unsupported, path, 0, causeOf(reply.error)};
    if (reply.error == DecoderProtocol::kEmptyFile) {
        outcome.kind = DecodeOutcome::Kind::Truncated;
    } else if (reply.error > 0) {
        outcome.kind = DecodeOutcome::Kind::IoError;
        outcome.errorNumber = reply.error;
    } else if (reply.status == Status::OutOfMemory) {
        outcome.kind = DecodeOutcome::Kind::NoMemory;
    } else if (reply.status == Status::TooBig) {
        outcome.kind = DecodeOutcome::Kind::TooBig;
    }
    return outcome;
}

// The helper's next message: one that came in the last packet, or the next
// packet's first.
Message nextMessage(HelperProcess &helper, Clock::time_point deadline)
{
    if (helper.pending.empty()) {
        switch (DecoderSocket::receive(helper.socket(), helper.pending, false, deadline)) {
        case DecoderSocket::Received::Message:
            break;
        case DecoderSocket::Received::Late:
            throw HelperFailed{PictureDecoder::kDecoderTimedOut};
        case DecoderSocket::Received::Broken:
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        }
    }
    const Message next = helper.pending.front().message;
    helper.pending.pop_front();
    return next;
}

// Tells the helper to give up after the window's side failed, and waits
// for it to say so; a helper that doesn't can't be trusted with the next file.
void abandon(HelperProcess &helper, std::uint32_t id)
{
    Message abort;
    abort.kind = Kind::Abort;
    abort.id = id;
    if (!DecoderSocket::send(helper.socket(), abort))
        throw HelperFailed{PictureDecoder::kDecoderStopped};
    const Clock::time_point deadline = Clock::now() + kReplyDeadline;
    for (;;) {
        const Message reply = nextMessage(helper, deadline);
        if (reply.id == id && reply.kind == Kind::Done)
            return;
    }
}

Message awaitReply(HelperProcess &helper, std::uint32_t id, Clock::time_point deadline)
{
    const Message reply = nextMessage(helper, deadline);
    if (reply.id != id || (reply.kind != Kind::Need && reply.kind != Kind::Done))
        throw HelperFailed{PictureDecoder::kDecoderStopped};
    return reply;
}

// The next reply to `id`. A failure falls on this file only once the helper
// has been heard from about it: before, it may have failed on another.
Message awaitHeard(HelperProcess &helper, std::uint32_t id, Clock::time_point deadline, bool &heard)
{
    try {
        const Message reply = awaitReply(helper, id, deadline);
        heard = true;
        return reply;
    } catch (HelperFailed &failed) {
        failed.onThisFile = heard;
        throw;
    }
}

std::uint32_t sendDecodes(HelperProcess &helper, const int *fds, std::size_t count,
                          std::uint32_t flags, int topRows)
{
    Message requests[DecoderProtocol::kBatch];
    const std::uint32_t first = helper.nextId;
    for (std::size_t i = 0; i < count; ++i) {
        requests[i].kind = Kind::Decode;
        requests[i].id = helper.nextId++;
        requests[i].flags
            = flags | (PictureDecoder::pngThroughQt() ? DecoderProtocol::kPngThroughQt : 0);
        requests[i].topRows = topRows;
    }
    if (!DecoderSocket::send(helper.socket(), requests, count, fds, count))
        throw HelperFailed{PictureDecoder::kDecoderStopped};
    return first;
}

std::uint32_t sendDecode(HelperProcess &helper, int fd, std::uint32_t flags, int topRows)
{
    return sendDecodes(helper, &fd, 1, flags, topRows);
}

// Hands `pixels` over as the buffer the helper asked for: the same
// shared pixels when they fit and nobody else holds them, fresh ones
// of the same size and format otherwise.
void sendBuffer(HelperProcess &helper, const Message &need, QImage &pixels, bool reuse)
{
    const QSize size(need.width, need.height);
    const auto format = QImage::Format(need.format);
    quint32 page = 0;
    bool pooled = false;
    int memory = reuse && pixels.size() == size && pixels.format() == format
                     ? SharedPixels::descriptor(pixels, &page, &pooled)
                     : -1;
    // Memory that can't be sealed goes only to a helper whose filter keeps
    // it from shrinking it under our mapping.
    if (memory >= 0 && !(helper.locks & DecoderProtocol::kSeccomp) && !SharedPixels::isSealed(memory)) {
        memory = -1;
        pooled = false;
        page = 0;
    }
    int fresh = -1;
    if (memory < 0) {
        pixels = QImage();
        pixels = SharedPixels::create(size, format, &fresh);
        memory = fresh;
    }
    const auto closeFresh = qScopeGuard([fresh] {
        if (fresh >= 0)
            ::close(fresh);
    });
    Message buffer = need;
    buffer.kind = Kind::Buffer;
    buffer.flags = pooled ? DecoderProtocol::kPooled : 0;
    buffer.page = page;
    if (memory < 0) {
        pixels = QImage();
        abandon(helper, need.id);
        throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
    }
    if (!DecoderSocket::send(helper.socket(), buffer, memory))
        throw HelperFailed{PictureDecoder::kDecoderStopped};
}

// Rows the helper left in the decode's slot, into pixels of our own. The
// slot lies within the area, whatever the helper wrote: parse() bounds the
// rows by a slot and the area is sealed against shrinking.
void takeRows(const HelperProcess &helper, const Message &done, QImage &pixels)
{
    const QSize size(done.width, done.height);
    const auto format = QImage::Format(done.format);
    if (pixels.size() != size || pixels.format() != format || SharedPixels::isShared(pixels)) {
        pixels = QImage();
        pixels = QImage(size, format);
    }
    if (pixels.isNull())
        throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
    const std::size_t bytes = std::size_t(done.bytesPerLine) * std::size_t(done.height);
    std::memcpy(pixels.bits(), helper.area() + DecoderProtocol::slotOf(done.id), bytes);
}

void finishWith(HelperProcess &helper, std::uint32_t id, const QString &path, QImage &pixels,
                const PictureDecoder::BeforeRead &beforeRead, bool alone)
{
    Clock::time_point deadline = Clock::now() + kReplyDeadline;
    QSize given;
    QImage::Format givenFormat = QImage::Format_Invalid;
    bool heard = alone;
    for (;;) {
        const Message reply = awaitHeard(helper, id, deadline, heard);
        const QSize size(reply.width, reply.height);
        if (reply.kind == Kind::Need) {
            const bool admitted = reply.flags & DecoderProtocol::kFinal;
            if (!admitted && beforeRead) {
                try {
                    beforeRead(size, QImage::Format(reply.format), pixels);
                } catch (...) {
                    const std::exception_ptr thrown = std::current_exception();
                    abandon(helper, id);
                    std::rethrow_exception(thrown);
                }
            }
            if (reply.flags & DecoderProtocol::kWantsBuffer) {
                sendBuffer(helper, reply, pixels, !admitted);
                given = size;
                givenFormat = QImage::Format(reply.format);
            } else {
                Message go;
                go.kind = Kind::Go;
                go.id = id;
                if (!DecoderSocket::send(helper.socket(), go))
                    throw HelperFailed{PictureDecoder::kDecoderStopped};
            }
            deadline = decodeDeadline(size);
            continue;
        }
        switch (reply.status) {
        case Status::Decoded:
            if (reply.flags & DecoderProtocol::kInline) {
                // Decoded already, the helper is free: admission can't
                // leave it waiting any more.
                if ((reply.flags & DecoderProtocol::kAdmit) && beforeRead)
                    beforeRead(size, QImage::Format(reply.format), pixels);
                takeRows(helper, reply, pixels);
                return;
            }
            if (size != given || reply.format != givenFormat || pixels.size() != given)
                throw HelperFailed{PictureDecoder::kDecoderStopped};
            return;
        case Status::BadStream:
        case Status::TooBig:
        case Status::OutOfMemory: {
            pixels = QImage();
            throw DecodeFailure(outcomeOf(reply, path));
        }
        case Status::NoPreview:
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        }
    }
}

QImage previewWith(HelperProcess &helper, int fd, QSize *size, int topRows)
{
    const std::uint32_t id = sendDecode(helper, fd, DecoderProtocol::kPreview, topRows);
    Clock::time_point deadline = Clock::now() + kReplyDeadline;
    QImage preview;
    for (;;) {
        const Message reply = awaitReply(helper, id, deadline);
        if (reply.kind == Kind::Need) {
            if (!(reply.flags & DecoderProtocol::kFinal))
                throw HelperFailed{PictureDecoder::kDecoderStopped};
            try {
                sendBuffer(helper, reply, preview, false);
            } catch (const Exception &) {
                return {};
            }
            deadline = decodeDeadline(QSize(reply.width, reply.height));
            continue;
        }
        if (size && reply.fullWidth > 0 && reply.fullHeight > 0)
            *size = QSize(reply.fullWidth, reply.fullHeight);
        if (reply.status != Status::Decoded || (reply.flags & DecoderProtocol::kAdmit))
            return {};
        if (reply.flags & DecoderProtocol::kInline) {
            try {
                takeRows(helper, reply, preview);
            } catch (const Exception &) {
                return {};
            }
            return preview;
        }
        if (preview.size() != QSize(reply.width, reply.height) || preview.format() != reply.format)
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        return preview;
    }
}

} // namespace

void decode(HelperProcess &helper, int fd, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead)
{
    finishWith(helper, sendDecode(helper, fd, 0, 0), path, pixels, beforeRead, true);
}

std::uint32_t start(HelperProcess &helper, const int *fds, std::size_t count)
{
    return sendDecodes(helper, fds, count, 0, 0);
}

void finish(HelperProcess &helper, std::uint32_t id, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead)
{
    finishWith(helper, id, path, pixels, beforeRead, false);
}

void drop(HelperProcess &helper, std::uint32_t id)
{
    Clock::time_point deadline = Clock::now() + kReplyDeadline;
    bool heard = false;
    for (;;) {
        const Message reply = awaitHeard(helper, id, deadline, heard);
        if (reply.kind == Kind::Done)
            return;
        // Asked for pixels nobody wants any more.
        Message abort;
        abort.kind = Kind::Abort;
        abort.id = id;
        if (!DecoderSocket::send(helper.socket(), abort))
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        deadline = Clock::now() + kReplyDeadline;
    }
}

QImage preview(HelperProcess &helper, int fd, QSize *size, int topRows)
{
    return previewWith(helper, fd, size, topRows);
}

} // namespace HelperExchange
