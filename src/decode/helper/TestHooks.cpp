/*
 * Looks for a test marker at the start of a file, carries out the act it names and reduces the
 * result to one number. An act that went through gives 0, a refused one its errno, and a file with
 * no known marker -1. Without LUMIVANE_DECODER_TEST_HOOKS both functions become stubs that ask for
 * nothing.
 */
#include "TestHooks.h"

#ifdef LUMIVANE_DECODER_TEST_HOOKS

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestHooks {

namespace {

int outcome(int result)
{
    return result < 0 ? errno : 0;
}

} // namespace

int run(int file)
{
    // The last byte stays zero, so head is a terminated string; pread leaves the file offset where
    // it was.
    char head[32] = {};
    if (::pread(file, head, sizeof head - 1, 0) <= 0)
        return -1;
    // The prefix is 14 characters, so the word is compared from head[14] on, and whatever follows
    // it is ignored.
    const auto is = [&head](const char *word) {
        const char prefix[] = "LUMIVANE-TEST:";
        return std::strncmp(head, prefix, sizeof prefix - 1) == 0
               && std::strncmp(head + sizeof prefix - 1, word, std::strlen(word)) == 0;
    };
    if (is("crash"))
        *static_cast<volatile int *>(nullptr) = 1;
    if (is("hang")) {
        // Volatile, or the compiler could assume the loop ends and drop it.
        volatile bool forever = true;
        while (forever) {
        }
    }
    if (is("open")) {
        const int opened = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        if (opened >= 0)
            ::close(opened);
        return outcome(opened);
    }
    if (is("connect")) {
        const int endpoint = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (endpoint < 0)
            return errno;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/dbus/system_bus_socket");
        const int result = ::connect(endpoint, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // Taken before close, which may change errno.
        const int error = outcome(result);
        ::close(endpoint);
        return error;
    }
    // The pool's memory in huge pages can't be sealed: only the filter keeps
    // a helper from shrinking it. A bad descriptor tells whether the call
    // reached the system at all.
    if (is("truncate")) {
        ::ftruncate(-1, 0);
        return errno == EBADF ? 0 : errno;
    }
    if (is("punch")) {
        ::fallocate(-1, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096);
        return errno == EBADF ? 0 : errno;
    }
    if (is("exec")) {
        char program[] = "/bin/true";
        // The null entry also serves, as arguments + 1, for an empty environment.
        char *const arguments[] = {program, nullptr};
        ::execve(program, arguments, arguments + 1);
        // Reached only when execve failed.
        return errno;
    }
    return -1;
}

bool refuseArea()
{
    return std::getenv("LUMIVANE_DECODER_TEST_NO_AREA") != nullptr;
}

} // namespace TestHooks

#else

namespace TestHooks {

int run(int)
{
    return -1;
}

bool refuseArea()
{
    return false;
}

} // namespace TestHooks

#endif
