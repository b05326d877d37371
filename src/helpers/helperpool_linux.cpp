#include "HelperPool.h"


#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The helper's end of the socket, as the helper expects it.
constexpr int kHelperSocket = 3;

// A descriptor above the ones the child rearranges, so that moving it into
// place never collides with another.
int movedHigh(int fd)
{
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const QByteArray &program, int programFile)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    const int ours = movedHigh(ends[0]);
    const int theirs = movedHigh(ends[1]);
    if (ours < 0 || theirs < 0) {
        if (ours >= 0)
            ::close(ours);
        if (theirs >= 0)
            ::close(theirs);
        return nullptr;
    }
    // The window waits for its helpers with deadlines.
    DecoderSocket::setReceiveTimeout(ours, std::chrono::milliseconds(100));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, kHelperSocket);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    char *const arguments[] = {const_cast<char *>(program.constData()),
                               const_cast<char *>("--serve"),
                               const_cast<char *>(parent.constData()), nullptr};
    pid_t pid = -1;
    // The program opened at start, through /proc, so that a package
    // upgraded under a running window starts the helper this window speaks
    // to; by its path where /proc is missing.
    const QByteArray opened = "/proc/self/fd/" + QByteArray::number(programFile);
    int failed = programFile >= 0
                     ? ::posix_spawn(&pid, opened.constData(), &actions, &attributes, arguments, environ)
                     : ENOENT;
    if (failed == ENOENT)
        failed = ::posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (failed != 0) {
        ::close(ours);
        return nullptr;
    }
    return std::unique_ptr<HelperProcess>(new HelperProcess(pid, ours));
}

HelperProcess::~HelperProcess()
{
    // Closing the socket ends a helper that waits; one that decodes or hangs
    // is killed. The pid is ours until we reap it, so the signal can't
    // reach another process.
    ::close(m_socket);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // One held in a read of storage that doesn't answer dies only once the
    // read returns: it is reaped then, by a thread of its own, and nobody
    // waits for it here.
    if (reaped == 0)
        std::thread([pid = m_pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
}

HelperPool::HelperPool(QByteArray program)
    : m_program(std::move(program))
    , m_programFile(::open(m_program.constData(), O_RDONLY | O_CLOEXEC))
    , m_launcher([this] { launcherLoop(); })
{
}

HelperPool::~HelperPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Helpers not started yet are not wanted any more.
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_launcher.join();
    m_idle.clear();
    if (m_programFile >= 0)
        ::close(m_programFile);
}

void HelperPool::launcherLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

std::unique_ptr<HelperProcess> HelperPool::startFromLauncher()
{
    auto started = std::make_shared<std::promise<std::unique_ptr<HelperProcess>>>();
    std::future<std::unique_ptr<HelperProcess>> result = started->get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return nullptr;
        m_jobs.push_back([this, started] { started->set_value(HelperProcess::start(m_program, m_programFile)); });
    }
    m_wake.notify_all();
    try {
        return result.get();
    } catch (const std::future_error &) {
        // Dropped as the pool stopped.
        return nullptr;
    }
}

void HelperPool::startInBackground()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back([this] {
            std::unique_ptr<HelperProcess> helper = HelperProcess::start(m_program, m_programFile);
            if (!helper)
                return;
            std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(helper));
        });
    }
    m_wake.notify_all();
}

void HelperPool::fill(int count)
{
    int missing = 0;
    {
        std::lock_guard lock(m_mutex);
        missing = count - int(m_idle.size() + m_lent.size());
    }
    for (int i = 0; i < missing; ++i)
        startInBackground();
}

std::unique_ptr<HelperProcess> HelperPool::borrow()
{
    std::unique_ptr<HelperProcess> helper;
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            // The oldest first: it has had the most time to get ready.
            helper = std::move(m_idle.front());
            m_idle.erase(m_idle.begin());
        }
    }
    if (!helper)
        helper = startFromLauncher();
    if (helper) {
        std::lock_guard lock(m_mutex);
        m_lent.push_back(helper->pid());
    }
    return helper;
}

void HelperPool::giveBack(std::unique_ptr<HelperProcess> helper)
{
    std::lock_guard lock(m_mutex);
    m_lent.erase(std::remove(m_lent.begin(), m_lent.end(), helper->pid()), m_lent.end());
    m_idle.push_back(std::move(helper));
}

void HelperPool::discard(std::unique_ptr<HelperProcess> helper)
{
    {
        std::lock_guard lock(m_mutex);
        m_lent.erase(std::remove(m_lent.begin(), m_lent.end(), helper->pid()), m_lent.end());
        ++m_lost;
    }
    startInBackground();
    helper.reset();
}

int HelperPool::lost() const
{
    std::lock_guard lock(m_mutex);
    return m_lost;
}

std::vector<pid_t> HelperPool::pids() const
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> all = m_lent;
    for (const auto &helper : m_idle)
        all.push_back(helper->pid());
    return all;
}
