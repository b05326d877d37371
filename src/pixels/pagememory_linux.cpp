#include "PageMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// Huge pages on this kind of machine: the first touch of a fresh 48 MB
// block costs 4 to 17 ms of CPU once the kernel has huge pages at hand
// (about 120 ms the very first time), against 157 to 187 ms in small pages,
// and 86 to 100 ms with the small pages faulted in at once (MAP_POPULATE).
// Blocks start on a huge page's boundary so that the kernel can use them.
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
constexpr qint64 kPage = 4096;

} // namespace

namespace PageMemory {

void *map(qint64 bytes, bool prefault)
{
    if (bytes <= 0)
        return nullptr;
    const std::size_t size = std::size_t(bytes);
    const bool huge = size >= kHugePage;
    const std::size_t reserved = huge ? size + kHugePage : size;
    void *mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(mapped);
    if (huge) {
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start)
            ::munmap(mapped, aligned - start);
        const std::uintptr_t end = start + reserved;
        if (end > aligned + size)
            ::munmap(reinterpret_cast<void *>(aligned + size), end - aligned - size);
        start = aligned;
        ::madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
    }
    if (prefault) {
#ifdef MADV_POPULATE_WRITE
        // Older kernels refuse it: the pages then come as they are written.
        ::madvise(reinterpret_cast<void *>(start), size, MADV_POPULATE_WRITE);
#endif
    }
    return reinterpret_cast<void *>(start);
}

void unmap(void *data, qint64 bytes)
{
    if (data)
        ::munmap(data, std::size_t(bytes));
}

bool shrink(void *data, qint64 bytes, qint64 newBytes)
{
    if (newBytes <= 0 || newBytes % kPage != 0 || newBytes > bytes)
        return false;
    if (newBytes < bytes)
        unmap(static_cast<char *>(data) + newBytes, bytes - newBytes);
    return true;
}

qint64 granularity()
{
    return kPage;
}

} // namespace PageMemory
