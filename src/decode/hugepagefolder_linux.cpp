#include "HugePageFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HugePageFolder {

namespace {

// Debian's kernels give shared memory no huge pages (`shmem_enabled` is
// `never`), and then every first write of a big picture costs 4 KiB page
// faults on both sides: about 70 ms in the helper and 30 ms here for 12
// megapixels, against 10 ms in huge pages. A tmpfs of our own, mounted with
// huge pages on request, gets them all the same. Only a user namespace of
// our own may mount it, so a child made just for that mounts it and leaves
// the mount in our descriptor table.
bool sharedMemoryLacksHugePages()
{
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/shmem_enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char setting[128] = {};
    const ssize_t got = ::read(fd, setting, sizeof setting - 1);
    ::close(fd);
    return got > 0 && std::strstr(setting, "[never]") != nullptr;
}

struct MountRequest
{
    char uidMap[32] = {};
    char gidMap[32] = {};
    int mount = -1;
};

// The child runs on a stack the sanitizers know nothing of, and never
// returns: their bookkeeping would be left wrong. So these two aren't
// instrumented.
#define LUMIVANE_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

LUMIVANE_CHILD_CODE bool writeWhole(const char *path, const char *text)
{
    const long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    long length = 0;
    while (text[length] != '\0')
        ++length;
    const bool written = ::syscall(SYS_write, fd, text, length) == length;
    ::syscall(SYS_close, fd);
    return written;
}

// Runs in a child sharing our memory and descriptor table while we wait:
// system calls only, nothing of the C library's state.
LUMIVANE_CHILD_CODE int mountHugePageFolder(void *argument)
{
    auto *request = static_cast<MountRequest *>(argument);
    if (::syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNS) != 0
        || !writeWhole("/proc/self/setgroups", "deny")
        || !writeWhole("/proc/self/uid_map", request->uidMap)
        || !writeWhole("/proc/self/gid_map", request->gidMap))
        ::syscall(SYS_exit, 1);
    const long context = ::syscall(SYS_fsopen, "tmpfs", FSOPEN_CLOEXEC);
    if (context < 0)
        ::syscall(SYS_exit, 1);
    // No size limit: the pixel store bounds what goes in, as with memfds.
    if (::syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, "huge", "advise", 0) == 0
        && ::syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, "size", "0", 0) == 0
        && ::syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, "mode", "0700", 0) == 0
        && ::syscall(SYS_fsconfig, context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
        request->mount = int(::syscall(SYS_fsmount, context, FSMOUNT_CLOEXEC, 0));
    ::syscall(SYS_close, context);
    ::syscall(SYS_exit, 0);
    return 0;
}

} // namespace

int descriptor()
{
    static const int folder = [] {
        if (!sharedMemoryLacksHugePages())
            return -1;
        MountRequest request;
        std::snprintf(request.uidMap, sizeof request.uidMap, "%u %u 1", ::getuid(), ::getuid());
        std::snprintf(request.gidMap, sizeof request.gidMap, "%u %u 1", ::getgid(), ::getgid());
        constexpr std::size_t kStack = 64 * 1024;
        void *stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED)
            return -1;
        const pid_t child = ::clone(mountHugePageFolder, static_cast<char *>(stack) + kStack,
                                    CLONE_VM | CLONE_VFORK | CLONE_FILES | SIGCHLD, &request);
        if (child > 0)
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        ::munmap(stack, kStack);
        return request.mount;
    }();
    return folder;
}

} // namespace HugePageFolder
