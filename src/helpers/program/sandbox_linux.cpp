#include "Sandbox.h"

#include "helpers/DecoderProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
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

// Landlock's newer rights and scopes, past what this system's headers know.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14) // ABI 3
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15) // ABI 5
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0) // ABI 4
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0) // ABI 6
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

// The kernel's landlock_ruleset_attr as of ABI 6; an older kernel is given
// only the fields it knows.
struct RulesetAttributes
{
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// Every file-system right Landlock knows on this kernel, TCP, and the
// abstract sockets and signals of processes outside the helper: all
// refused. False where the kernel has no Landlock.
bool restrictWithLandlock()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                               LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    RulesetAttributes rules;
    std::size_t size = offsetof(RulesetAttributes, handledAccessNet);
    rules.handledAccessFs = (1ULL << 13) - 1;
    if (abi >= 2)
        rules.handledAccessFs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rules.handledAccessFs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 4) {
        rules.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size = offsetof(RulesetAttributes, scoped);
    }
    if (abi >= 5)
        rules.handledAccessFs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    if (abi >= 6) {
        rules.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof rules;
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &rules, size, 0));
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
          SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(munmap), SCMP_SYS(mremap),
          SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(futex), SCMP_SYS(rt_sigreturn),
          SCMP_SYS(rt_sigprocmask), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(getpid),
          SCMP_SYS(gettid), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
          SCMP_SYS(gettimeofday), SCMP_SYS(sendmsg), SCMP_SYS(recvmsg), SCMP_SYS(poll),
          SCMP_SYS(ppoll), SCMP_SYS(getrandom), SCMP_SYS(sched_yield), SCMP_SYS(restart_syscall)})
        allow(call);
    // The readers are loaded: no page of code is made from here on.
    for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        added = added
                && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                    SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0))
                       == 0;
    // What the libraries ask of descriptors they hold. Owners, signals,
    // leases, locks, status flags and seals are refused, not killed for.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC, F_GET_SEALS})
        added = added
                && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                    SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)))
                       == 0;
    added = added
            && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fcntl), 1,
                                SCMP_A1(SCMP_CMP_GE, 0))
                   == 0;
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

bool forbidFileGrowth()
{
    return setLimit(RLIMIT_FSIZE, 0);
}

std::uint32_t lockDown(bool withFilter)
{
    std::uint32_t locks = 0;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        locks |= DecoderProtocol::kNoNewPrivileges;
    if ((locks & DecoderProtocol::kNoNewPrivileges) && restrictWithLandlock())
        locks |= DecoderProtocol::kLandlock;
    if ((locks & DecoderProtocol::kNoNewPrivileges) && withFilter && filterSystemCalls())
        locks |= DecoderProtocol::kSeccomp;
    return locks;
}

} // namespace Sandbox
