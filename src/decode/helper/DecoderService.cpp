#include "DecoderService.h"

#include "TestHooks.h"

#include "app/Exception.h"
#include "decode/DecoderSocket.h"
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

struct Mapping
{
    void *address;
    std::size_t length;
};

void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->address, mapping->length);
    delete mapping;
}

// The whole of a small regular file, or null: a bigger one is read as it
// is decoded, and so is one that can't be read here (its failure is told
// the usual way).
QByteArray readSmallFile(int file)
{
    constexpr off_t kSmall = 1 << 20;
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || status.st_size > kSmall)
        return {};
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::pread(file, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return {};
        if (read == 0)
            break;
        got += read;
    }
    // A file cut short since its size was read decodes as what is there.
    bytes.truncate(got);
    return bytes;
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

bool isSmall(QSize size, QImage::Format format)
{
    return qint64(DecoderProtocol::bytesPerLine(size.width(), format)) * size.height()
           <= DecoderProtocol::kInlineBytes;
}

bool isSmall(const QImage &pixels)
{
    return isSmall(pixels.size(), pixels.format());
}

bool isPaintable(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// Answers kept back wait no longer than this for others to go with them:
// the window may be waiting for the first.
constexpr auto kKeepAtMost = std::chrono::milliseconds(2);

} // namespace

DecoderService::~DecoderService()
{
    if (m_area)
        ::munmap(m_area, std::size_t(DecoderProtocol::kAreaBytes));
}

int DecoderService::run()
{
    for (;;) {
        if (m_inbox.empty()) {
            // Nothing more to decode until the window speaks: what was kept goes now.
            flush();
            if (!receive())
                return 0;
            continue;
        }
        const DecoderSocket::Incoming next = m_inbox.front();
        m_inbox.pop_front();
        const Message &request = next.message;
        const int file = next.passed;
        if (request.kind != Kind::Decode || file < 0 || !m_area) {
            if (file >= 0)
                ::close(file);
            return 1;
        }
        m_request = request;
        m_shared = nullptr;
        m_admit = false;
        m_spoke = false;
        PictureDecoder::setPngThroughQt(request.flags & DecoderProtocol::kPngThroughQt);
        // Every file comes freshly opened by the window, unread, at its start.
        if (const int refused = TestHooks::run(file); refused >= 0)
            done(Status::BadStream, refused);
        else if (request.flags & DecoderProtocol::kPreview)
            preview(request, file);
        else
            decode(request, file);
        ::close(file);
    }
}

bool DecoderService::takeArea()
{
    if (m_inbox.empty() && !receive())
        return false;
    const DecoderSocket::Incoming first = m_inbox.front();
    m_inbox.pop_front();
    if (first.message.kind != Kind::Area || first.passed < 0 || TestHooks::refuseArea()) {
        if (first.passed >= 0)
            ::close(first.passed);
        return false;
    }
    return mapArea(first.passed);
}

bool DecoderService::receive()
{
    return DecoderSocket::receive(m_socket, m_inbox, true, DecoderSocket::Clock::time_point::max())
           == DecoderSocket::Received::Message;
}

bool DecoderService::mapArea(int memory)
{
    struct stat status {};
    void *address = MAP_FAILED;
    if (::fstat(memory, &status) == 0 && status.st_size == DecoderProtocol::kAreaBytes)
        address = ::mmap(nullptr, std::size_t(DecoderProtocol::kAreaBytes), PROT_READ | PROT_WRITE,
                         MAP_SHARED, memory, 0);
    ::close(memory);
    if (address == MAP_FAILED)
        return false;
    m_area = static_cast<uchar *>(address);
    return true;
}

void DecoderService::sendNow(const Message &message)
{
    m_spoke = true;
    flush();
    if (!DecoderSocket::send(m_socket, message))
        ::_exit(0);
}

void DecoderService::flush()
{
    if (m_kept == 0)
        return;
    if (!DecoderSocket::send(m_socket, m_outbox, m_kept))
        ::_exit(0);
    m_kept = 0;
}

namespace {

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

void DecoderService::decode(const Message &request, int file)
{
    Q_UNUSED(request);
    // A small file is read whole, in one call, and decoded from memory: every
    // call into the system costs more here, behind the filter.
    QBuffer whole;
    QFile opened;
    QIODevice *source = &opened;
    if (QByteArray bytes = readSmallFile(file); !bytes.isNull()) {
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
    if (pixels.isNull()) {
        done(Status::BadStream);
        return;
    }
    if (pixels.constBits() == m_shared) {
        done(Status::Decoded, 0, {}, pixels);
        return;
    }
    // Small ones, decoded in the area or converted in our memory.
    if (isSmall(pixels)) {
        done(Status::Decoded, 0, {}, pixels,
             DecoderProtocol::kInline | (m_admit ? DecoderProtocol::kAdmit : 0));
        return;
    }
    if (handOver(pixels))
        done(Status::Decoded, 0, {}, pixels);
}

void DecoderService::preview(const Message &request, int file)
{
    QFile opened;
    if (!opened.open(file, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        done(Status::NoPreview);
        return;
    }
    QSize full;
    const QImage reduced = PictureDecoder::decodeFilePreview(opened, &full, request.topRows);
    if (!full.isValid())
        full = QSize();
    if (reduced.isNull()) {
        done(Status::NoPreview, 0, full);
        return;
    }
    if (isSmall(reduced))
        done(Status::Decoded, 0, full, reduced, DecoderProtocol::kInline);
    else if (handOver(reduced))
        done(Status::Decoded, 0, full, reduced);
}

void DecoderService::prepare(QSize size, QImage::Format format, QImage &into)
{
    Message need;
    need.kind = Kind::Need;
    need.id = m_request.id;
    need.width = size.width();
    need.height = size.height();
    need.format = format;
    // Our own decoders write paintable rows: straight into the window's
    // memory. Qt's readers read other formats into ours, then convert.
    const bool direct = isPaintable(format);
    need.bytesPerLine = format == QImage::Format_Invalid
                            ? 0
                            : int(DecoderProtocol::bytesPerLine(size.width(), format));
    // Small ones are decoded at once into the request's slot of the area,
    // and the window admits them when they are done.
    if (direct && isSmall(size, format)) {
        m_admit = true;
        into = QImage(slot(), size.width(), size.height(), need.bytesPerLine, format);
        return;
    }
    need.flags = direct ? DecoderProtocol::kWantsBuffer : 0;
    sendNow(need);
    if (!direct) {
        Message answer;
        if (!awaitAnswer(&answer, nullptr))
            ::_exit(1);
        if (answer.kind != Kind::Go)
            throw Abandoned();
        return;
    }
    into = receiveBuffer();
    if (into.isNull())
        throw Abandoned();
    m_shared = into.constBits();
}

bool DecoderService::awaitAnswer(Message *answer, int *memory)
{
    for (;;) {
        // Files sent ahead wait their turn.
        const auto found = std::find_if(m_inbox.begin(), m_inbox.end(), [](const auto &incoming) {
            return incoming.message.kind != Kind::Decode;
        });
        if (found == m_inbox.end()) {
            if (!receive())
                return false;
            continue;
        }
        const DecoderSocket::Incoming got = *found;
        m_inbox.erase(found);
        *answer = got.message;
        if (memory)
            *memory = got.passed;
        else if (got.passed >= 0)
            ::close(got.passed);
        return answer->id == m_request.id;
    }
}

QImage DecoderService::receiveBuffer()
{
    Message answer;
    int memory = -1;
    if (!awaitAnswer(&answer, &memory))
        ::_exit(1);
    if (answer.kind != Kind::Buffer || memory < 0) {
        if (memory >= 0)
            ::close(memory);
        return {};
    }
    const std::size_t length = std::size_t(answer.bytesPerLine) * std::size_t(answer.height);
    if (answer.flags & DecoderProtocol::kPooled) {
        void *address = m_pooled.map(memory, answer.page, length);
        ::close(memory);
        if (!address)
            return {};
        return QImage(static_cast<uchar *>(address), answer.width, answer.height, answer.bytesPerLine,
                      QImage::Format(answer.format));
    }
    struct stat status {};
    void *address = MAP_FAILED;
    if (answer.page == 0 && ::fstat(memory, &status) == 0 && status.st_size >= off_t(length))
        address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memory, 0);
    ::close(memory);
    if (address == MAP_FAILED)
        return {};
    return QImage(static_cast<uchar *>(address), answer.width, answer.height, answer.bytesPerLine,
                  QImage::Format(answer.format), unmap, new Mapping{address, length});
}

bool DecoderService::handOver(const QImage &pixels)
{
    Message need;
    need.kind = Kind::Need;
    need.id = m_request.id;
    need.flags = DecoderProtocol::kWantsBuffer | DecoderProtocol::kFinal;
    need.width = pixels.width();
    need.height = pixels.height();
    need.format = pixels.format();
    need.bytesPerLine = int(DecoderProtocol::bytesPerLine(pixels.width(), pixels.format()));
    sendNow(need);
    QImage buffer = receiveBuffer();
    if (buffer.isNull()) {
        done(Status::OutOfMemory);
        return false;
    }
    const std::size_t row = std::size_t(qMin(buffer.bytesPerLine(), int(pixels.bytesPerLine())));
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(buffer.scanLine(y), pixels.constScanLine(y), row);
    return true;
}

void DecoderService::done(Status status, std::int32_t error, QSize full, const QImage &rows,
                          std::uint32_t flags)
{
    Message reply = m_request;
    reply.kind = Kind::Done;
    reply.flags = flags;
    reply.status = status;
    reply.error = error;
    reply.fullWidth = qMax(0, full.width());
    reply.fullHeight = qMax(0, full.height());
    if (status == Status::Decoded && !rows.isNull()) {
        reply.width = rows.width();
        reply.height = rows.height();
        reply.format = rows.format();
        reply.bytesPerLine = int(DecoderProtocol::bytesPerLine(rows.width(), rows.format()));
    }
    // Rows as the window lays them out, one after the other.
    if ((flags & DecoderProtocol::kInline) && rows.constBits() != slot()) {
        const std::size_t line = std::size_t(reply.bytesPerLine);
        const std::size_t copied = std::min<std::size_t>(line, std::size_t(rows.bytesPerLine()));
        for (int y = 0; y < rows.height(); ++y)
            std::memcpy(slot() + y * line, rows.constScanLine(y), copied);
    }
    if (m_kept == 0)
        m_keptSince = std::chrono::steady_clock::now();
    m_outbox[m_kept++] = reply;
    // A decode that spoke to the window is answered at once: should the
    // next file end this helper, the window must not take it for this one.
    if (m_spoke || m_kept == DecoderProtocol::kBatch
        || std::chrono::steady_clock::now() - m_keptSince >= kKeepAtMost)
        flush();
}
