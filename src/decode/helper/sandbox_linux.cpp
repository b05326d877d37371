#include "Sandbox.h"

#include "decode/DecoderProtocol.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Sandbox {

namespace {

// A decode holds at most the decoder's allocation limit (1.5 GiB); the rest
// is the libraries and the stacks.
constexpr rlim_t kAddressSpace = rlim_t(2048) * 1024 * 1024;
// Standard streams, the socket, the file being read and its pixels, the
// files sent ahead of it (up to 32), and a few to spare.
constexpr rlim_t kOpenFiles = 64;

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

// The file-system rights Landlock knows on this kernel, all refused. False
// where the kernel has no Landlock.
bool refuseFileSystem()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                               LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    landlock_ruleset_attr rules{};
    rules.handled_access_fs = (1ULL << 13) - 1;
    if (abi >= 2)
        rules.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
    if (abi >= 3)
        rules.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &rules, sizeof rules, 0));
    if (ruleset < 0)
        return false;
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return restricted;
}

bool filterSystemCalls()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run time calls what no allow-list of a decoder holds.
    return false;
#else
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter)
        return false;
    bool added = true;
    const auto allow = [&](int call) {
        added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    };
    for (const int call :
         {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
          SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(mmap), SCMP_SYS(munmap),
          SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(futex),
          SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(exit), SCMP_SYS(exit_group),
          SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
          SCMP_SYS(gettimeofday), SCMP_SYS(sendmsg), SCMP_SYS(recvmsg), SCMP_SYS(poll),
          SCMP_SYS(ppoll), SCMP_SYS(getrandom), SCMP_SYS(sched_yield), SCMP_SYS(restart_syscall),
          SCMP_SYS(fcntl)})
        allow(call);
    // Status of descriptors held, never of a path.
    added = added
            && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH))
                   == 0
            && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(statx), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH))
                   == 0;
    // Refused rather than killed: libraries probe these and cope.
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(access), SCMP_SYS(faccessat)})
        added = added && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0) == 0;
    added = added && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0) == 0;
    const bool loaded = added && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
#endif
}

} // namespace

bool dieWithParent(pid_t parent)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // The window may have gone before the signal was asked for.
    return ::getppid() == parent;
}

bool limitResources()
{
    bool all = setLimit(RLIMIT_CORE, 0) && setLimit(RLIMIT_NOFILE, kOpenFiles);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve terabytes of address space for their shadow.
    all = setLimit(RLIMIT_AS, kAddressSpace) && all;
#endif
    return all;
}

std::uint32_t lockDown()
{
    std::uint32_t locks = 0;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        locks |= DecoderProtocol::kNoNewPrivileges;
    if ((locks & DecoderProtocol::kNoNewPrivileges) && refuseFileSystem())
        locks |= DecoderProtocol::kLandlock;
    if ((locks & DecoderProtocol::kNoNewPrivileges) && filterSystemCalls())
        locks |= DecoderProtocol::kSeccomp;
    return locks;
}

} // namespace Sandbox
