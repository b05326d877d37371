#include "WorkerSystem.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Niceness of a decoding thread: low enough that a thread of normal priority
// gets the core at once, high enough that decoding still owns an idle one.
constexpr int kWorkerNice = 10;

// Blocks at least this big are mapped on their own and unmapped when freed.
// A fixed threshold: glibc otherwise raises it after each big free, and
// buffers of a few megabytes then pile up in the heap.
constexpr int kOwnMappingBytes = 256 * 1024;

} // namespace

void lowerWorkerPriority()
{
    // Linux keeps a niceness per thread; QThread's priorities don't reach it.
    const auto thread = id_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, thread, kWorkerNice);
}

void returnFreedPixelsToSystem()
{
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}
