#include "DecoderService.h"

#include "TestHooks.h"

#include "errors/Exception.h"
#include "decode/PictureDecoder.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using DecoderProtocol::Kind;
using DecoderProtocol::Message;
using DecoderProtocol::Status;

namespace {

// Thrown through the decoder when the window gave up on the decode.
struct Abandoned
{
};

// The whole of a small file, read with one call into `room` (kept from one
// file to the next), or null: a bigger one is read as it is decoded, and so
// is one that can't be read here (its failure is told the usual way). The
// window hands regular files only.
QByteArray readSmallFile(int file, QByteArray &room)
{
    constexpr qsizetype kSmall = 1 << 20;
    if (room.size() != kSmall + 1)
        room = QByteArray(kSmall + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        const ssize_t read = ::pread(file, room.data() + got, size_t(room.size() - got), off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return {};
        if (read == 0)
            break;
        got += read;
        if (got == room.size())
            return {};
    }
    if (got == 0)
        return {};
    return QByteArray::fromRawData(room.constData(), got);
}

// Why reading the file went wrong, as the window's own decoder would tell it:
// empty, the error number of a failed read, or 0.
std::int32_t readFailure(int file)
{
    struct stat status {};
    if (::fstat(file, &status) == 0 && status.st_size == 0)
        return DecoderProtocol::kEmptyFile;
    if (::lseek(file, 0, SEEK_SET) < 0)
        return errno;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(file, buffer, sizeof buffer)) > 0) {
    }
    return got < 0 ? errno : 0;
}

// What the window is told of a failure: the file's own read errors it learns
// from the error number beside.
Status statusFor(DecodeOutcome::Kind kind)
{
    switch (kind) {
    case DecodeOutcome::Kind::NoMemory:
        return Status::OutOfMemory;
    case DecodeOutcome::Kind::TooBig:
        return Status::TooBig;
    default:
        return Status::BadStream;
    }
}

} // namespace

int DecoderService::run()
{
    for (;;) {
        DecoderSocket::Incoming next;
        if (!m_waiting.empty()) {
            next = m_waiting.front();
            m_waiting.pop_front();
        } else if (DecoderSocket::receive(m_socket, &next, true, DecoderSocket::Clock::time_point::max())
                   != DecoderSocket::Received::Message) {
            return 0;
        }
        const int file = next.passed;
        if (next.message.kind != Kind::Decode || file < 0) {
            if (file >= 0)
                ::close(file);
            return 1;
        }
        m_request = next.message;
        m_announced = false;
        m_unannounced = false;
        m_announcedSize = QSize();
        m_announcedFormat = QImage::Format_Invalid;
        m_buffer = QImage();
        PictureDecoder::setPngThroughQt(m_request.flags & DecoderProtocol::kPngThroughQt);
        // Every file comes freshly opened by the window, unread, at its start.
        if (const TestHooks::Lie lie = TestHooks::lie(file); lie != TestHooks::Lie::None)
            breakTheProtocol(lie);
        else if (const int refused = TestHooks::run(file); refused >= 0)
            done(Status::BadStream, refused);
        else if (m_request.flags & DecoderProtocol::kPreview)
            preview(file);
        else
            decode(file);
        m_buffer = QImage();
        ::close(file);
    }
}

void DecoderService::send(const Message &message)
{
    if (!DecoderSocket::send(m_socket, message))
        ::_exit(0);
}

DecoderSocket::Incoming DecoderService::answer()
{
    DecoderSocket::Incoming got;
    for (;;) {
        if (DecoderSocket::receive(m_socket, &got, true, DecoderSocket::Clock::time_point::max())
            != DecoderSocket::Received::Message)
            ::_exit(0);
        if (got.message.kind != Kind::Decode)
            break;
        // Files sent ahead wait their turn; the window never sends more
        // than kMostAhead.
        if (m_waiting.size() >= DecoderProtocol::kMostAhead)
            ::_exit(1);
        m_waiting.push_back(got);
    }
    const Kind kind = got.message.kind;
    if (got.message.id != m_request.id
        || (kind != Kind::Buffer && kind != Kind::Go && kind != Kind::Abort))
        ::_exit(1);
    return got;
}

void DecoderService::breakTheProtocol(TestHooks::Lie lie)
{
    Message announce;
    announce.kind = Kind::Announce;
    announce.id = m_request.id;
    announce.width = 300;
    announce.height = 200;
    announce.format = QImage::Format_RGB32;
    if (lie == TestHooks::Lie::AnnounceHuge) {
        announce.width = 1 << 20;
        announce.height = 12288;
        announce.format = QImage::Format_Mono;
    }
    send(announce);
    const DecoderSocket::Incoming reply = answer();
    if (reply.passed >= 0)
        ::close(reply.passed);
    if (lie == TestHooks::Lie::AnnounceTwice)
        send(announce);
    else
        done(Status::BadStream);
}

void DecoderService::decode(int file)
{
    // A small file is read whole, in one call, and decoded from memory: every
    // call into the system costs more here, behind the filter.
    QBuffer whole;
    QFile opened;
    QIODevice *source = &opened;
    if (QByteArray bytes = readSmallFile(file, m_fileRoom); !bytes.isNull()) {
        whole.setData(bytes);
        whole.open(QIODevice::ReadOnly);
        source = &whole;
    } else if (!opened.open(file, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        done(Status::BadStream, readFailure(file));
        return;
    }
    QImage pixels;
    try {
        PictureDecoder::decodeFile(*source, {}, pixels,
                                   [this](QSize size, QImage::Format format, QImage &into) {
                                       prepare(size, format, into);
                                   });
    } catch (const Abandoned &) {
        done(Status::BadStream);
        return;
    } catch (const DecodeFailure &failure) {
        pixels = QImage();
        done(statusFor(failure.outcome().kind), readFailure(file));
        return;
    } catch (const std::bad_alloc &) {
        pixels = QImage();
        done(Status::OutOfMemory, readFailure(file));
        return;
    } catch (...) {
        pixels = QImage();
        done(Status::BadStream, readFailure(file));
        return;
    }
    if (pixels.isNull() || !DecoderProtocol::isPaintable(pixels.format())) {
        done(Status::BadStream);
        return;
    }
    finish(pixels);
}

void DecoderService::preview(int file)
{
    QFile opened;
    if (!opened.open(file, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        done(Status::NoPreview);
        return;
    }
    QSize full;
    const QImage reduced = PictureDecoder::decodeFilePreview(opened, &full, m_request.topRows);
    if (!full.isValid())
        full = QSize();
    if (reduced.isNull() || !DecoderProtocol::isPaintable(reduced.format())) {
        done(Status::NoPreview, 0, full);
        return;
    }
    finish(reduced, full);
}

void DecoderService::prepare(QSize size, QImage::Format format, QImage &into)
{
    // Asked again within one decode (a decoder that gave the file up to
    // another): the frame is decoded in our memory, or in the window's
    // pixels when they are the ones asked for.
    if (m_announced || m_unannounced) {
        if (!m_buffer.isNull() && m_buffer.size() == size && m_buffer.format() == format)
            into = bufferView();
        return;
    }
    const bool direct = DecoderProtocol::isPaintable(format);
    // Decoded in our memory, its rows go back with Done.
    if (DecoderProtocol::frameBytes(size, QImage::Format_RGB32) <= DecoderProtocol::kInlineBytes) {
        m_unannounced = true;
        m_announcedSize = size;
        m_announcedFormat = format;
        return;
    }
    m_announced = true;
    Message announce;
    announce.kind = Kind::Announce;
    announce.id = m_request.id;
    announce.width = size.width();
    announce.height = size.height();
    announce.format = format;
    send(announce);
    const DecoderSocket::Incoming reply = answer();
    switch (reply.message.kind) {
    case Kind::Buffer:
        // Only our own decoders' paintable frames are written in place.
        if (!direct)
            ::_exit(1);
        m_buffer = mapBuffer(reply, size, format);
        if (m_buffer.isNull())
            throw std::bad_alloc();
        into = bufferView();
        return;
    case Kind::Go:
        return;
    default:
        throw Abandoned();
    }
}

QImage DecoderService::mapBuffer(const DecoderSocket::Incoming &answer, QSize size,
                                 QImage::Format format)
{
    const Message &buffer = answer.message;
    const int memory = answer.passed;
    if (QSize(buffer.width, buffer.height) != size || buffer.format != format) {
        ::close(memory);
        ::_exit(1);
    }
    const std::size_t length = std::size_t(buffer.bytesPerLine) * std::size_t(buffer.height);
    void *address = m_transfer.map(memory, length);
    ::close(memory);
    if (!address)
        return {};
    return QImage(static_cast<uchar *>(address), buffer.width, buffer.height, buffer.bytesPerLine,
                  format);
}

QImage DecoderService::bufferView()
{
    // Written through a view of its own: a second QImage of the same data
    // would make the first write copy it.
    return QImage(m_buffer.bits(), m_buffer.width(), m_buffer.height(), m_buffer.bytesPerLine(),
                  m_buffer.format());
}

void DecoderService::finish(const QImage &frame, QSize full)
{
    if (!m_buffer.isNull() && frame.constBits() == m_buffer.constBits()) {
        done(Status::Decoded, 0, full, frame);
        return;
    }
    const std::int64_t bytes = DecoderProtocol::frameBytes(frame.size(), frame.format());
    if (bytes <= DecoderProtocol::kInlineBytes) {
        done(Status::Decoded, 0, full, frame,
             DecoderProtocol::kInline | (m_unannounced ? DecoderProtocol::kAdmit : 0));
        return;
    }
    if (m_buffer.isNull()) {
        Message result;
        result.kind = Kind::Result;
        result.id = m_request.id;
        result.width = frame.width();
        result.height = frame.height();
        result.format = frame.format();
        result.bytesPerLine = int(DecoderProtocol::bytesPerLine(frame.width(), frame.format()));
        send(result);
        const DecoderSocket::Incoming reply = answer();
        if (reply.message.kind == Kind::Go)
            ::_exit(1);
        if (reply.message.kind != Kind::Buffer) {
            done(Status::BadStream);
            return;
        }
        m_buffer = mapBuffer(reply, frame.size(), frame.format());
        if (m_buffer.isNull()) {
            done(Status::OutOfMemory);
            return;
        }
    } else if (m_buffer.size() != frame.size() || m_buffer.format() != frame.format()) {
        // Window's pixels of another frame than the one decoded at last.
        done(Status::BadStream);
        return;
    }
    QImage into = bufferView();
    const std::size_t row = std::size_t(std::min<qsizetype>(into.bytesPerLine(), frame.bytesPerLine()));
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(into.scanLine(y), frame.constScanLine(y), row);
    done(Status::Decoded, 0, full, frame);
}

void DecoderService::done(Status status, std::int32_t error, QSize full, const QImage &frame,
                          std::uint32_t flags)
{
    Message reply = m_request;
    reply.kind = Kind::Done;
    reply.flags = flags;
    reply.status = status;
    reply.error = error;
    reply.topRows = 0;
    reply.fullWidth = qMax(0, full.width());
    reply.fullHeight = qMax(0, full.height());
    if (status == Status::Decoded && !frame.isNull()) {
        reply.width = frame.width();
        reply.height = frame.height();
        reply.format = frame.format();
        reply.bytesPerLine = int(DecoderProtocol::bytesPerLine(frame.width(), frame.format()));
    }
    if (flags & DecoderProtocol::kAdmit) {
        reply.announcedWidth = m_announcedSize.width();
        reply.announcedHeight = m_announcedSize.height();
        reply.announcedFormat = m_announcedFormat;
    }
    if (!(flags & DecoderProtocol::kInline)) {
        send(reply);
        return;
    }
    // Rows as the window lays them out, one after the other.
    const std::size_t line = std::size_t(reply.bytesPerLine);
    const std::size_t bytes = line * std::size_t(frame.height());
    QByteArray packed;
    const uchar *rows = frame.constBits();
    if (std::size_t(frame.bytesPerLine()) != line) {
        packed.resize(qsizetype(bytes));
        const std::size_t copied = std::min<std::size_t>(line, std::size_t(frame.bytesPerLine()));
        for (int y = 0; y < frame.height(); ++y)
            std::memcpy(packed.data() + y * line, frame.constScanLine(y), copied);
        rows = reinterpret_cast<const uchar *>(packed.constData());
    }
    if (!DecoderSocket::send(m_socket, reply, -1, rows, bytes))
        ::_exit(0);
}
