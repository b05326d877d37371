#include "DecoderHelpers.h"

#include "DecoderSocket.h"
#include "HelperExchange.h"
#include "HelperPool.h"
#include "decode/PictureDecoder.h"

#include "errors/Exception.h"
#include "platform/NativeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include <poll.h>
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
// After helpers failed to start, another is tried this long after the last.
constexpr std::chrono::milliseconds kTryAgainAfter(30'000);
std::atomic<std::chrono::milliseconds> s_tryAgainAfter{kTryAgainAfter};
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

std::mutex s_listenerMutex;
std::function<void()> s_listener;

void notifyInWindow()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(s_listenerMutex);
        listener = s_listener;
    }
    if (listener)
        listener();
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
            decodeAlone(path, pixels, beforeRead, 1);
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

    // True while pictures are decoded in this process, helpers having failed to start.
    bool inWindow() const { return m_failedStarts.load() >= kStartsBeforeGivingUp; }

private:
    // A file sent to a thread's helper ahead of its decode.
    struct Sent
    {
        QString path;
        std::unique_ptr<QFile> file;
        std::uint32_t id = 0;
    };

    // What a thread has sent ahead of its decodes, to a helper it keeps
    // for them: the helper starts on the next file while the thread still
    // takes the last one's pixels. Nothing of one file stays in the helper
    // for the next, so how many wait changes no outcome.
    struct Ahead
    {
        RemoteBackend *owner = nullptr;
        QStringList paths;
        qsizetype next = 0;
        std::unique_ptr<HelperProcess> helper;
        std::deque<Sent> sent;
    };

    static constexpr std::size_t kAhead = DecoderProtocol::kMostAhead;
    static thread_local std::unique_ptr<Ahead> t_ahead;

    void decodeAhead(Ahead &ahead, const QString &path, QImage &pixels,
                     const PictureDecoder::BeforeRead &beforeRead)
    {
        if (!ahead.helper)
            ahead.helper = readyHelper();
        sendAhead(ahead);
        const auto isThis = [&path](const Sent &sent) { return sent.path == path; };
        // Files whose decode was called off were sent all the same.
        while (std::any_of(ahead.sent.begin(), ahead.sent.end(), isThis) && !isThis(ahead.sent.front())) {
            const Sent skipped = std::move(ahead.sent.front());
            ahead.sent.pop_front();
            try {
                HelperExchange::drop(*ahead.helper, skipped.id);
            } catch (const HelperExchange::HelperFailed &) {
                loseAhead(ahead, skipped.file->handle());
            }
        }
        if (ahead.sent.empty() || !isThis(ahead.sent.front())) {
            decodeAlone(path, pixels, beforeRead, 1);
            return;
        }
        const Sent current = std::move(ahead.sent.front());
        ahead.sent.pop_front();
        sendAhead(ahead);
        if (!ahead.helper) {
            // Sending more found the helper gone, with this file's answer.
            decodeAlone(path, pixels, beforeRead, 1);
            return;
        }
        try {
            HelperExchange::finish(*ahead.helper, current.id, path, pixels, beforeRead);
        } catch (const HelperExchange::HelperFailed &failed) {
            // The helper takes its files in order: it was on this one.
            loseAhead(ahead, current.file->handle());
            pixels = QImage();
            if (failed.timedOut) {
                decodeAlone(path, pixels, beforeRead, 2);
                return;
            }
            throw failure(path, failed.cause);
        } catch (const DecodeFailure &error) {
            pixels = QImage();
            throw withFile(error, path);
        } catch (...) {
            pixels = QImage();
            throw;
        }
    }

    // Sends the next files until kAhead wait.
    void sendAhead(Ahead &ahead)
    {
        while (ahead.helper && ahead.sent.size() < kAhead && ahead.next < ahead.paths.size()) {
            Sent sent;
            sent.path = ahead.paths.at(ahead.next++);
            QString reason;
            sent.file = NativeFile::openRegularFile(sent.path, &reason);
            // Its own decode tells what is wrong with it.
            if (!sent.file || strikes(sent.file->handle()) > 0)
                continue;
            try {
                sent.id = HelperExchange::start(*ahead.helper, sent.file->handle());
            } catch (const HelperExchange::HelperFailed &) {
                loseAhead(ahead, -1);
                return;
            }
            ahead.sent.push_back(std::move(sent));
        }
    }

    // The thread's helper failed on the file `blamed` (-1: on none known);
    // what else it was sent is decoded alone when its turn comes.
    void loseAhead(Ahead &ahead, int blamed)
    {
        if (blamed >= 0)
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
            } catch (const HelperExchange::HelperFailed &) {
                loseAhead(ahead, skipped.file->handle());
            }
        }
        if (ahead.helper)
            m_pool.giveBack(std::move(ahead.helper));
    }

    // One file to a helper of its own. `attempt` 2: it ran out of time once.
    void decodeAlone(const QString &path, QImage &pixels, const PictureDecoder::BeforeRead &beforeRead,
                     int attempt)
    {
        DecodeOutcome gone{DecodeOutcome::Kind::Gone, path, 0, {}};
        std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &gone.cause, &gone.errorNumber);
        if (!file)
            throw DecodeFailure(gone);
        // A picture that ran out of time may have met a machine too busy
        // for it: it is tried once more before it is refused.
        for (;; ++attempt) {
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
                if (failed.timedOut && attempt == 1) {
                    // Read again from its start by the next helper.
                    ::lseek(file->handle(), 0, SEEK_SET);
                    continue;
                }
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
            return;
        }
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

    // After helpers failed to start, one more is tried now and then: what
    // stopped them (a busy machine, a program being upgraded) may be over.
    bool mayTryStarting()
    {
        if (m_failedStarts.load() < kStartsBeforeGivingUp)
            return true;
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        if (now - m_lastTry < s_tryAgainAfter.load())
            return false;
        m_lastTry = now;
        return true;
    }

    // A helper that said it is ready; null when helpers can't start.
    std::unique_ptr<HelperProcess> readyHelper()
    {
        while (mayTryStarting()) {
            std::unique_ptr<HelperProcess> helper = m_pool.borrow();
            if (helper && helper->ready) {
                if (!hungUp(*helper))
                    return helper;
                // Gone while idle (killed from outside): no file's fault.
                m_pool.discard(std::move(helper));
                continue;
            }
            DecoderSocket::Incoming hello;
            // A helper of another version is no use.
            if (helper
                && DecoderSocket::receive(helper->socket(), &hello, false, Clock::now() + kStartDeadline)
                       == DecoderSocket::Received::Message
                && hello.message.kind == Kind::Ready && hello.message.id == DecoderProtocol::kVersion) {
                helper->ready = true;
                if (m_failedStarts.exchange(0) >= kStartsBeforeGivingUp)
                    qInfo("Decoder helpers start again: pictures are decoded in them");
                tellLocks(hello.message.flags);
                return helper;
            }
            {
                std::lock_guard lock(m_mutex);
                m_lastTry = Clock::now();
            }
            if (m_failedStarts.fetch_add(1) + 1 == kStartsBeforeGivingUp) {
                qWarning("Decoder helpers can't start: pictures are decoded in the window's process");
                notifyInWindow();
            }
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
    Clock::time_point m_lastTry;
};

thread_local std::unique_ptr<RemoteBackend::Ahead> RemoteBackend::t_ahead;

RemoteBackend *s_backend = nullptr;
// Read by the column's pass, which sizes its runs for helpers.
std::atomic<bool> s_running{false};

} // namespace

bool start(int helpers, const QString &program)
{
    const QString chosen = program.isEmpty() ? DecoderHelpers::program() : program;
    if (chosen.isEmpty()) {
        qWarning("No decoder helper program: pictures are decoded in the window's process");
        return false;
    }
    stop();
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
    HelperExchange::setStepHook(hook);
}

bool decodingInWindow()
{
    return s_backend && s_backend->inWindow();
}

void setInWindowListener(std::function<void()> listener)
{
    std::lock_guard lock(s_listenerMutex);
    s_listener = std::move(listener);
}

void setTimingForTests(std::chrono::milliseconds processor, std::chrono::milliseconds wall,
                       std::chrono::milliseconds tryAgainAfter)
{
    s_tryAgainAfter = tryAgainAfter.count() > 0 ? tryAgainAfter : kTryAgainAfter;
    HelperExchange::Deadlines deadlines;
    if (processor.count() > 0)
        deadlines.processor = processor;
    if (wall.count() > 0)
        deadlines.wall = wall;
    HelperExchange::setDeadlines(deadlines);
}

} // namespace DecoderHelpers
