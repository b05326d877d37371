/*
 * Acts on the text at the start of a file: once the prefix matches, one function maps the word
 * after it to a protocol lie and another carries out the named act and reports how the system took
 * it. Both read with pread from offset 0, so the descriptor's position stays put for whoever reads
 * the file next. Their words don't overlap: a lie's word makes run() return -1, and an act's word
 * makes lie() return None. Without the build macro, the same functions are constants that look at
 * neither file nor environment.
 */
#include "TestHooks.h"

#ifdef LUMIVANE_DECODER_TEST_HOOKS

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestHooks {

namespace {

// What the test files begin with. Kept whole in the program, so that a
// check of what is installed can tell a helper built with the hooks.
[[gnu::used]] constexpr char kPrefix[] = "LUMIVANE-TEST:";
// The window's socket, where main() keeps it.
constexpr int kSocket = 3;
constexpr std::size_t kPage = 4096;

// Must take the result straight from the call: another failing call in between, such as a close,
// could replace errno.
int outcome(int result)
{
    return result < 0 ? errno : 0;
}

int connectAbstract(const std::string &name)
{
    const int endpoint = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (endpoint < 0)
        return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte goes to the leading zero and one stays spare: with Linux's 108-byte sun_path, names
    // of 1 to 106 bytes pass.
    if (name.empty() || name.size() >= sizeof address.sun_path - 1) {
        ::close(endpoint);
        return EINVAL;
    }
    // The zero left at sun_path[0] is what marks the name as abstract.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name ends where the length says, not at a zero, so passing the whole struct
    // would name another socket. For "abc" the length is 2 + 1 + 3 = 6.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int error = outcome(::connect(endpoint, reinterpret_cast<sockaddr *>(&address), length));
    ::close(endpoint);
    return error;
}

// A page of data made into code, through `protect`.
template<typename Protect>
int protectToCode(Protect protect)
{
    // Mapped without PROT_EXEC, so that this step passes the filter and `protect` alone is put to
    // the test.
    void *page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return errno;
    const int error = outcome(protect(page));
    ::munmap(page, kPage);
    return error;
}

} // namespace

Lie lie(int file)
{
    // Zeroed and read one byte short, so the text is terminated however short the file is.
    char head[64] = {};
    if (::pread(file, head, sizeof head - 1, 0) <= 0
        || std::strncmp(head, kPrefix, sizeof kPrefix - 1) != 0)
        return Lie::None;
    const char *word = head + sizeof kPrefix - 1;
    // Compares only the word's own length, so text may follow it; run() matches whole words
    // instead.
    if (std::strncmp(word, "announce-twice", 14) == 0)
        return Lie::AnnounceTwice;
    if (std::strncmp(word, "announce-huge", 13) == 0)
        return Lie::AnnounceHuge;
    return Lie::None;
}

int run(int file)
{
    char head[128] = {};
    if (::pread(file, head, sizeof head - 1, 0) <= 0)
        return -1;
    if (std::strncmp(head, kPrefix, sizeof kPrefix - 1) != 0)
        return -1;
    const char *rest = head + sizeof kPrefix - 1;
    const std::string line(rest, std::strcspn(rest, "\n"));
    const std::string word = line.substr(0, line.find(' '));
    // For "signal 42" the word is the first 6 characters and the argument starts at 7: "42".
    // Without a blank, the word is the whole line and the argument is empty.
    const std::string argument = word.size() < line.size() ? line.substr(word.size() + 1) : "";

    if (word == "crash")
        *static_cast<volatile int *>(nullptr) = 1;
    if (word == "hang") {
        // Volatile, so that the compiler can't drop the empty loop.
        volatile bool forever = true;
        while (forever) {
        }
    }
    if (word == "open") {
        const int opened = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        if (opened >= 0)
            ::close(opened);
        return outcome(opened);
    }
    if (word == "connect") {
        const int endpoint = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (endpoint < 0)
            return errno;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/dbus/system_bus_socket");
        const int result = ::connect(endpoint, reinterpret_cast<sockaddr *>(&address), sizeof address);
        const int error = outcome(result);
        ::close(endpoint);
        return error;
    }
    // The pool's memory in huge pages can't be sealed: only the filter keeps
    // a helper from shrinking it. A bad descriptor tells whether the call
    // reached the system at all.
    if (word == "truncate") {
        ::ftruncate(-1, 0);
        return errno == EBADF ? 0 : errno;
    }
    if (word == "punch") {
        ::fallocate(-1, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096);
        return errno == EBADF ? 0 : errno;
    }
    if (word == "exec") {
        char program[] = "/bin/true";
        // The closing null also serves, as `arguments + 1`, for an empty environment.
        char *const arguments[] = {program, nullptr};
        ::execve(program, arguments, arguments + 1);
        // Reached only when execve failed, since success replaces the process.
        return errno;
    }
    // Signals from the window's socket, a lease on the window's file.
    if (word == "setown")
        return outcome(::fcntl(kSocket, F_SETOWN, ::getpid()));
    if (word == "setsig")
        return outcome(::fcntl(kSocket, F_SETSIG, SIGUSR1));
    if (word == "async")
        return outcome(::fcntl(kSocket, F_SETFL, ::fcntl(kSocket, F_GETFL) | O_ASYNC));
    if (word == "lease") {
        // Kept before the lease is given back, so that the unlock can't change the answer.
        const int error = outcome(::fcntl(file, F_SETLEASE, F_RDLCK));
        if (error == 0)
            ::fcntl(file, F_SETLEASE, F_UNLCK);
        return error;
    }
    if (word == "mapexec") {
        void *page = ::mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return errno;
        ::munmap(page, kPage);
        return 0;
    }
    if (word == "protectexec")
        return protectToCode([](void *page) { return ::mprotect(page, kPage, PROT_READ | PROT_EXEC); });
    if (word == "pkey")
        return protectToCode([](void *page) {
            // Key -1 makes this act as mprotect does, but under its own call number, which a
            // filter judges separately.
            return int(::syscall(SYS_pkey_mprotect, page, kPage, PROT_READ | PROT_EXEC, -1));
        });
    // Threads: arguments the system refuses (a thread without the
    // process's signal handlers, no clone3 arguments), so that the call, let
    // through, starts nothing.
    if (word == "clone") {
        ::syscall(SYS_clone, CLONE_THREAD, nullptr, nullptr, nullptr, 0);
        return errno == EINVAL ? 0 : errno;
    }
    if (word == "clone3") {
        ::syscall(SYS_clone3, nullptr, 0);
        return errno == EINVAL ? 0 : errno;
    }
    if (word == "abstract")
        return connectAbstract(argument);
    // Signal 0 delivers nothing and only checks existence and permission. An empty argument
    // becomes 0, which addresses the helper's own process group.
    if (word == "signal")
        return outcome(::kill(pid_t(std::atoll(argument.c_str())), 0));
    return -1;
}

bool neverReady()
{
    // Being set is enough: the value, even an empty one, isn't looked at.
    return std::getenv("LUMIVANE_DECODER_TEST_NOT_READY") != nullptr;
}

bool leaveUnfiltered()
{
    return std::getenv("LUMIVANE_DECODER_TEST_NO_FILTER") != nullptr;
}

} // namespace TestHooks

#else

namespace TestHooks {

Lie lie(int)
{
    return Lie::None;
}

int run(int)
{
    return -1;
}

bool neverReady()
{
    return false;
}

bool leaveUnfiltered()
{
    return false;
}

} // namespace TestHooks

#endif
