#include "DecoderHelpers.h"

#include "DecoderSocket.h"
#include "HelperExchange.h"
#include "HelperPool.h"
#include "PictureDecoder.h"
#include "SharedPixels.h"

#include "app/ErrorBox.h"
#include "app/Exception.h"
#include "platform/NativeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <deque>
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
// A file that ended this many helpers is refused at once afterwards.
constexpr int kStrikesBeforeRefusal = 2;
// Helpers that failed to start one after the other before decoding goes
// back into the window for good.
constexpr int kStartsBeforeGivingUp = 3;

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
        if (t_ahead && t_ahead->owner == this)
            decodeAhead(*t_ahead, path, pixels, beforeRead);
        else
            decodeAlone(path, pixels, beforeRead);
    }

    void expect(const QStringList &paths) override
    {
        if (t_ahead) {
            if (t_ahead->owner == this)
                endAhead(*t_ahead);
            t_ahead.reset();
        }
        if (!paths.isEmpty()) {
            t_ahead = std::make_unique<Ahead>();
            t_ahead->owner = this;
            t_ahead->paths = paths;
        }
    }

    QImage decodePreview(const QString &path, QSize *size, int topRows) override
    {
        QString reason;
        const std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &reason);
        if (!file)
            return {};
        // The full decode tells what is wrong with a file that ended a helper.
        if (strikes(file->handle()) > 0)
            return {};
        std::unique_ptr<HelperProcess> helper = readyHelper();
        if (!helper)
            return PictureDecoder::decodePreviewInProcess(path, size, topRows);
        QImage preview;
        try {
            preview = HelperExchange::preview(*helper, file->handle(), size, topRows);
        } catch (const HelperExchange::HelperFailed &) {
            lose(std::move(helper), file->handle());
            return {};
        }
        m_pool.giveBack(std::move(helper));
        return preview;
    }

private:
    // A file sent ahead to a thread's helper, and the helper's turn for it.
    struct Sent
    {
        QString path;
        std::unique_ptr<QFile> file;
        std::uint32_t id = 0;
    };

    // What a thread has sent ahead of its decodes, to a helper it keeps for them.
    struct Ahead
    {
        RemoteBackend *owner = nullptr;
        QStringList paths;
        qsizetype next = 0;
        std::unique_ptr<HelperProcess> helper;
        std::deque<Sent> sent;
    };

    // Files sent ahead: enough that the helper rarely waits for the thread,
    // sent in batches once half of them are answered. Never more than the
    // helper's area has slots for.
    static constexpr std::size_t kAhead = DecoderProtocol::kSlots;
    static constexpr std::size_t kSendBatch = DecoderProtocol::kBatch;
    static_assert(kSendBatch <= kAhead);
    static thread_local std::unique_ptr<Ahead> t_ahead;

    void decodeAhead(Ahead &ahead, const QString &path, QImage &pixels,
                     const PictureDecoder::BeforeRead &beforeRead)
    {
        if (!ahead.helper) {
            ahead.helper = readyHelper();
            if (!ahead.helper) {
                decodeAlone(path, pixels, beforeRead);
                return;
            }
        }
        sendAhead(ahead);
        const auto isThis = [&path](const Sent &sent) { return sent.path == path; };
        // Files whose decode was called off were sent all the same.
        while (std::any_of(ahead.sent.begin(), ahead.sent.end(), isThis) && !isThis(ahead.sent.front())) {
            Sent skipped = std::move(ahead.sent.front());
            ahead.sent.pop_front();
            try {
                HelperExchange::drop(*ahead.helper, skipped.id);
            } catch (const HelperExchange::HelperFailed &failed) {
                loseAhead(ahead, failed, skipped.file->handle());
            }
        }
        if (ahead.sent.empty() || !isThis(ahead.sent.front())) {
            decodeAlone(path, pixels, beforeRead);
            return;
        }
        const Sent current = std::move(ahead.sent.front());
        ahead.sent.pop_front();
        sendAhead(ahead);
        // Sending more found the helper gone: this file's answer went with it.
        if (!ahead.helper) {
            decodeAlone(path, pixels, beforeRead);
            return;
        }
        try {
            HelperExchange::finish(*ahead.helper, current.id, path, pixels, beforeRead);
        } catch (const HelperExchange::HelperFailed &failed) {
            loseAhead(ahead, failed, current.file->handle());
            // The helper may have failed on a later file with this one's
            // answer kept back: it is decoded again, alone, to know.
            if (!failed.onThisFile) {
                decodeAlone(path, pixels, beforeRead);
                return;
            }
            pixels = QImage();
            throw failure(path, failed.cause);
        } catch (const DecodeFailure &error) {
            pixels = QImage();
            throw withFile(error, path);
        } catch (...) {
            pixels = QImage();
            throw;
        }
    }

    // Sends the next files in one packet once half of those sent are answered.
    void sendAhead(Ahead &ahead)
    {
        while (ahead.helper && ahead.sent.size() + kSendBatch <= kAhead
               && ahead.next < ahead.paths.size()) {
            std::vector<Sent> batch;
            int fds[kSendBatch];
            while (batch.size() < kSendBatch && ahead.next < ahead.paths.size()) {
                Sent sent;
                sent.path = ahead.paths.at(ahead.next++);
                QString reason;
                sent.file = NativeFile::openRegularFile(sent.path, &reason);
                // Its own decode tells what is wrong with it.
                if (!sent.file)
                    continue;
                if (strikes(sent.file->handle()) > 0)
                    continue;
                fds[batch.size()] = sent.file->handle();
                batch.push_back(std::move(sent));
            }
            if (batch.empty())
                return;
            try {
                std::uint32_t id = HelperExchange::start(*ahead.helper, fds, batch.size());
                for (Sent &sent : batch) {
                    sent.id = id++;
                    ahead.sent.push_back(std::move(sent));
                }
            } catch (const HelperExchange::HelperFailed &failed) {
                loseAhead(ahead, failed, -1);
                return;
            }
        }
    }

    // The thread's helper failed: whatever it was sent is decoded alone.
    // `blamed` ended it when the helper was known to be on that file.
    void loseAhead(Ahead &ahead, const HelperExchange::HelperFailed &failed, int blamed)
    {
        if (blamed >= 0 && failed.onThisFile)
            lose(std::move(ahead.helper), blamed);
        else
            m_pool.discard(std::move(ahead.helper));
        ahead.sent.clear();
    }

    void endAhead(Ahead &ahead)
    {
        while (ahead.helper && !ahead.sent.empty()) {
            const Sent skipped = std::move(ahead.sent.front());
            ahead.sent.pop_front();
            try {
                HelperExchange::drop(*ahead.helper, skipped.id);
            } catch (const HelperExchange::HelperFailed &failed) {
                loseAhead(ahead, failed, skipped.file->handle());
            }
        }
        if (ahead.helper)
            m_pool.giveBack(std::move(ahead.helper));
    }

    void decodeAlone(const QString &path, QImage &pixels, const PictureDecoder::BeforeRead &beforeRead)
    {
        DecodeOutcome gone{DecodeOutcome::Kind::Gone, path, 0, {}};
        std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &gone.cause, &gone.errorNumber);
        if (!file)
            throw DecodeFailure(gone);
        if (strikes(file->handle()) >= kStrikesBeforeRefusal)
            throw failure(path, PictureDecoder::kDecoderStopped);
        std::unique_ptr<HelperProcess> helper = readyHelper();
        if (!helper) {
            file.reset();
            PictureDecoder::decodeInProcess(path, pixels, beforeRead);
            return;
        }
        try {
            HelperExchange::decode(*helper, file->handle(), path, pixels, beforeRead);
        } catch (const HelperExchange::HelperFailed &failed) {
            lose(std::move(helper), file->handle());
            pixels = QImage();
            throw failure(path, failed.cause);
        } catch (const DecodeFailure &error) {
            m_pool.giveBack(std::move(helper));
            pixels = QImage();
            throw withFile(error, path);
        } catch (...) {
            m_pool.giveBack(std::move(helper));
            pixels = QImage();
            throw;
        }
        m_pool.giveBack(std::move(helper));
    }

    // A failure on the window's side (no memory for the pixels, a decode
    // called off while it waited for room) names the file, as the
    // in-process decoder's failures all do.
    static DecodeFailure withFile(const DecodeFailure &error, const QString &path)
    {
        DecodeOutcome outcome = error.outcome();
        outcome.path = path;
        return DecodeFailure(outcome);
    }

    static DecodeFailure failure(const QString &path, const char *cause)
    {
        return DecodeFailure({DecodeOutcome::Kind::Unsupported, path, 0, QString::fromUtf8(cause)});
    }

    // Times the open file `fd` ended a helper. Looked up only once some file
    // did: a folder without one costs no system call.
    int strikes(int fd)
    {
        if (!m_anyStrike.load(std::memory_order_acquire))
            return 0;
        const FileKey key = keyOf(fd);
        std::lock_guard lock(m_mutex);
        const auto found = m_strikes.find(key);
        return found == m_strikes.end() ? 0 : found->second;
    }

    void lose(std::unique_ptr<HelperProcess> helper, int fd)
    {
        const FileKey key = keyOf(fd);
        {
            std::lock_guard lock(m_mutex);
            ++m_strikes[key];
            m_anyStrike.store(true, std::memory_order_release);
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
            if (helper && helper->pending.empty())
                DecoderSocket::receive(helper->socket(), helper->pending, false,
                                       Clock::now() + kStartDeadline);
            // A helper of another version is no use.
            if (helper && helper->pending.size() == 1
                && helper->pending.front().message.kind == Kind::Ready
                && helper->pending.front().message.id == DecoderProtocol::kVersion) {
                const Message hello = helper->pending.front().message;
                helper->pending.clear();
                helper->ready = true;
                helper->locks = hello.flags;
                SharedPixels::allowUnsealedArenas(hello.flags & DecoderProtocol::kSeccomp);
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

    HelperPool m_pool;
    std::mutex m_mutex;
    std::map<FileKey, int> m_strikes;
    std::atomic<bool> m_anyStrike{false};
    std::atomic<int> m_failedStarts{0};
};

thread_local std::unique_ptr<RemoteBackend::Ahead> RemoteBackend::t_ahead;

RemoteBackend *s_backend = nullptr;
std::atomic<StepHook> s_stepHook{nullptr};
// Read by the pixel pool's workers as they map memory.
std::atomic<bool> s_running{false};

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
    s_running = true;
    return true;
}

void stop()
{
    s_running = false;
    PictureDecoder::setBackend(nullptr);
    delete s_backend;
    s_backend = nullptr;
}

bool running()
{
    return s_running.load();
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

void setStepHook(StepHook hook)
{
    s_stepHook.store(hook);
}

} // namespace DecoderHelpers
