#include "DecoderHelpers.h"

#include "DecoderSocket.h"
#include "HelperPool.h"
#include "PictureDecoder.h"
#include "SharedPixels.h"

#include "app/ErrorBox.h"
#include "app/ErrorTexts.h"
#include "app/Exception.h"
#include "platform/NativeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <tuple>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DecoderHelpers {

namespace {

using DecoderProtocol::Kind;
using DecoderProtocol::Message;
using DecoderProtocol::Status;
using DecoderSocket::Clock;

// A helper gets this long to start, sandbox itself and load its plugins.
constexpr auto kStartDeadline = std::chrono::seconds(10);
// A decode gets 1 s, and 0.1 s more for each megapixel it announced.
constexpr auto kReplyDeadline = std::chrono::seconds(1);
constexpr auto kPerMegapixel = std::chrono::milliseconds(100);
// A file that ended this many helpers is refused at once afterwards.
constexpr int kStrikesBeforeRefusal = 2;
// Helpers that failed to start one after the other before decoding goes
// back into the window for good.
constexpr int kStartsBeforeGivingUp = 3;

// Why a helper must go.
struct HelperFailed
{
    const char *cause;
};

// A file as it is on disk: edited, it is another file.
using FileKey = std::tuple<dev_t, ino_t, off_t, time_t, long>;

FileKey keyOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return {};
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
}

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

// An idle helper has nothing to say: one whose socket reads is gone.
bool hungUp(const HelperProcess &helper)
{
    pollfd idle{helper.socket(), POLLIN, 0};
    return ::poll(&idle, 1, 0) != 0;
}

void tellLocks(std::uint32_t locks)
{
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    if (!(locks & DecoderProtocol::kLandlock))
        qWarning("Decoder helpers run without Landlock: this kernel does not offer it");
    if (!(locks & DecoderProtocol::kSeccomp))
        qWarning("Decoder helpers run without their system call filter");
}

class RemoteBackend : public PictureDecoder::Backend
{
public:
    explicit RemoteBackend(const QString &program) : m_pool(NativeFile::encodeName(program)) {}

    HelperPool &pool() { return m_pool; }

    void decodeInto(const QString &path, QImage &pixels,
                    const PictureDecoder::BeforeRead &beforeRead) override
    {
        QString reason;
        std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &reason);
        if (!file)
            throw Exception(QString::fromUtf8(PictureDecoder::kOpenFailure).arg(path, reason),
                            fileDetails(path, reason), reason);
        const FileKey key = keyOf(file->handle());
        if (strikes(key) >= kStrikesBeforeRefusal)
            throw failure(path, PictureDecoder::kDecoderStopped);
        std::unique_ptr<HelperProcess> helper = readyHelper();
        if (!helper) {
            file.reset();
            PictureDecoder::decodeInProcess(path, pixels, beforeRead);
            return;
        }
        try {
            decodeWith(*helper, file->handle(), path, pixels, beforeRead);
        } catch (const HelperFailed &failed) {
            lose(std::move(helper), key);
            pixels = QImage();
            throw failure(path, failed.cause);
        } catch (...) {
            m_pool.giveBack(std::move(helper));
            pixels = QImage();
            throw;
        }
        m_pool.giveBack(std::move(helper));
    }

    QImage decodePreview(const QString &path, QSize *size, int topRows) override
    {
        QString reason;
        const std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &reason);
        if (!file)
            return {};
        const FileKey key = keyOf(file->handle());
        // The full decode tells what is wrong with a file that ended a helper.
        if (strikes(key) > 0)
            return {};
        std::unique_ptr<HelperProcess> helper = readyHelper();
        if (!helper)
            return PictureDecoder::decodePreviewInProcess(path, size, topRows);
        QImage preview;
        try {
            preview = previewWith(*helper, file->handle(), size, topRows);
        } catch (const HelperFailed &) {
            lose(std::move(helper), key);
            return {};
        }
        m_pool.giveBack(std::move(helper));
        return preview;
    }

private:
    static Exception failure(const QString &path, const char *cause)
    {
        const QString reason = QString::fromUtf8(cause);
        return Exception(QString::fromLatin1(PictureDecoder::kBadStream), fileDetails(path, reason),
                         reason);
    }

    int strikes(const FileKey &key)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_strikes.find(key);
        return found == m_strikes.end() ? 0 : found->second;
    }

    void lose(std::unique_ptr<HelperProcess> helper, const FileKey &key)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_strikes[key];
        }
        m_pool.discard(std::move(helper));
    }

    // A helper that said it is ready; null when helpers can't start.
    std::unique_ptr<HelperProcess> readyHelper()
    {
        while (m_failedStarts.load() < kStartsBeforeGivingUp) {
            std::unique_ptr<HelperProcess> helper = m_pool.borrow();
            if (helper && helper->ready) {
                if (!hungUp(*helper))
                    return helper;
                // Gone while idle (killed from outside): no file's fault.
                m_pool.discard(std::move(helper));
                continue;
            }
            Message hello;
            if (helper
                && DecoderSocket::receive(helper->socket(), &hello, nullptr,
                                          Clock::now() + kStartDeadline)
                       == DecoderSocket::Received::Message
                && hello.kind == Kind::Ready) {
                helper->ready = true;
                helper->locks = hello.flags;
                m_failedStarts.store(0);
                tellLocks(hello.flags);
                return helper;
            }
            if (m_failedStarts.fetch_add(1) + 1 == kStartsBeforeGivingUp)
                qWarning("Decoder helpers can't start: pictures are decoded in the window's process");
            if (helper)
                m_pool.discard(std::move(helper));
        }
        return nullptr;
    }

    // Tells the helper to give up after the window's side failed, and waits
    // for it to say so; a helper that doesn't can't be trusted with the next file.
    static void abandon(HelperProcess &helper, std::uint32_t id)
    {
        Message abort;
        abort.kind = Kind::Abort;
        abort.id = id;
        if (!DecoderSocket::send(helper.socket(), abort))
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        const Clock::time_point deadline = Clock::now() + kReplyDeadline;
        for (;;) {
            Message reply;
            if (DecoderSocket::receive(helper.socket(), &reply, nullptr, deadline)
                != DecoderSocket::Received::Message)
                throw HelperFailed{PictureDecoder::kDecoderStopped};
            if (reply.id == id && reply.kind == Kind::Done)
                return;
        }
    }

    // Rows that came after a Done, before they are copied into the pixels.
    struct Rows
    {
        Rows()
        {
            // One for each decoding thread, kept: a picture costs no allocation.
            thread_local const std::unique_ptr<char[]> buffer(
                new char[std::size_t(DecoderProtocol::kInlineBytes)]);
            bytes = buffer.get();
        }
        char *bytes = nullptr;
        std::size_t size = 0;
    };

    static Message awaitReply(HelperProcess &helper, std::uint32_t id, Clock::time_point deadline,
                              Rows &rows)
    {
        Message reply;
        switch (DecoderSocket::receive(helper.socket(), &reply, nullptr, deadline, rows.bytes,
                                       std::size_t(DecoderProtocol::kInlineBytes), &rows.size)) {
        case DecoderSocket::Received::Message:
            break;
        case DecoderSocket::Received::Late:
            throw HelperFailed{PictureDecoder::kDecoderTimedOut};
        case DecoderSocket::Received::Broken:
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        }
        const bool rowsFollow = reply.kind == Kind::Done && (reply.flags & DecoderProtocol::kInline);
        const std::size_t expected
            = rowsFollow ? std::size_t(reply.bytesPerLine) * std::size_t(reply.height) : 0;
        if (reply.id != id || (reply.kind != Kind::Need && reply.kind != Kind::Done)
            || rows.size != expected)
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        return reply;
    }

    static std::uint32_t sendDecode(HelperProcess &helper, int fd, std::uint32_t flags, int topRows)
    {
        Message request;
        request.kind = Kind::Decode;
        request.id = helper.nextId++;
        request.flags = flags | (PictureDecoder::pngThroughQt() ? DecoderProtocol::kPngThroughQt : 0);
        request.topRows = topRows;
        if (!DecoderSocket::send(helper.socket(), request, fd))
            throw HelperFailed{PictureDecoder::kDecoderStopped};
        return request.id;
    }

    // Hands `pixels` over as the buffer the helper asked for: the same
    // shared pixels when they fit and nobody else holds them, fresh ones
    // of the same size and format otherwise.
    static void sendBuffer(HelperProcess &helper, const Message &need, QImage &pixels, bool reuse)
    {
        const QSize size(need.width, need.height);
        const auto format = QImage::Format(need.format);
        int memory = reuse && pixels.size() == size && pixels.format() == format
                         ? SharedPixels::descriptor(pixels)
                         : -1;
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
        buffer.flags = 0;
        if (memory < 0) {
            pixels = QImage();
            abandon(helper, need.id);
            throw Exception(QString::fromUtf8(PictureDecoder::kOutOfMemory));
        }
        if (!DecoderSocket::send(helper.socket(), buffer, memory))
            throw HelperFailed{PictureDecoder::kDecoderStopped};
    }

    // Rows that came with the answer, into pixels of our own.
    static void takeRows(const Message &done, const Rows &rows, QImage &pixels)
    {
        const QSize size(done.width, done.height);
        const auto format = QImage::Format(done.format);
        if (pixels.size() != size || pixels.format() != format || SharedPixels::isShared(pixels)) {
            pixels = QImage();
            pixels = QImage(size, format);
        }
        if (pixels.isNull())
            throw Exception(QString::fromUtf8(PictureDecoder::kOutOfMemory));
        std::memcpy(pixels.bits(), rows.bytes, rows.size);
    }

    static void decodeWith(HelperProcess &helper, int fd, const QString &path, QImage &pixels,
                           const PictureDecoder::BeforeRead &beforeRead)
    {
        const std::uint32_t id = sendDecode(helper, fd, 0, 0);
        Clock::time_point deadline = Clock::now() + kReplyDeadline;
        QSize given;
        QImage::Format givenFormat = QImage::Format_Invalid;
        Rows rows;
        for (;;) {
            const Message reply = awaitReply(helper, id, deadline, rows);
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
                    takeRows(reply, rows, pixels);
                    return;
                }
                if (size != given || reply.format != givenFormat || pixels.size() != given)
                    throw HelperFailed{PictureDecoder::kDecoderStopped};
                return;
            case Status::BadStream:
            case Status::OutOfMemory: {
                pixels = QImage();
                const QString cause = causeOf(reply.error);
                throw Exception(reply.status == Status::BadStream
                                    ? QString::fromLatin1(PictureDecoder::kBadStream)
                                    : QString::fromUtf8(PictureDecoder::kOutOfMemory),
                                fileDetails(path, cause), cause);
            }
            case Status::NoPreview:
                throw HelperFailed{PictureDecoder::kDecoderStopped};
            }
        }
    }

    static QImage previewWith(HelperProcess &helper, int fd, QSize *size, int topRows)
    {
        const std::uint32_t id = sendDecode(helper, fd, DecoderProtocol::kPreview, topRows);
        Clock::time_point deadline = Clock::now() + kReplyDeadline;
        QImage preview;
        Rows rows;
        for (;;) {
            const Message reply = awaitReply(helper, id, deadline, rows);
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
                    takeRows(reply, rows, preview);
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

    HelperPool m_pool;
    std::mutex m_mutex;
    std::map<FileKey, int> m_strikes;
    std::atomic<int> m_failedStarts{0};
};

RemoteBackend *s_backend = nullptr;

// Big shared pixels keep a descriptor each while they live, many more than
// the usual soft limit of 1024 with a large budget. Nothing here uses
// select(), so the hard limit is safe.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

bool start(int helpers, const QString &program)
{
    const QString chosen = program.isEmpty() ? DecoderHelpers::program() : program;
    if (chosen.isEmpty()) {
        qWarning("No decoder helper program: pictures are decoded in the window's process");
        return false;
    }
    stop();
    raiseOpenFileLimit();
    s_backend = new RemoteBackend(chosen);
    s_backend->pool().fill(qMax(1, helpers) + 1);
    PictureDecoder::setBackend(s_backend);
    return true;
}

void stop()
{
    PictureDecoder::setBackend(nullptr);
    delete s_backend;
    s_backend = nullptr;
}

QString program()
{
    const QString folder = QCoreApplication::applicationDirPath();
    for (const QString &candidate :
         {folder + QStringLiteral("/lumivane-decoder"),
          QDir::cleanPath(folder + QStringLiteral("/../libexec/lumivane/lumivane-decoder"))}) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

int helpersLost()
{
    return s_backend ? s_backend->pool().lost() : 0;
}

QList<qint64> helperProcesses()
{
    QList<qint64> all;
    if (s_backend)
        for (const pid_t pid : s_backend->pool().pids())
            all.append(pid);
    return all;
}

} // namespace DecoderHelpers
