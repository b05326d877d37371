#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/types.h>

// The window's pool memory this helper was handed, kept mapped from one
// picture to the next: the pages of a mapping that wrote them before cost
// nothing to write again, those of a fresh one a page fault each. Bounded in
// address space, least recently used dropped first; what the window gives
// up it punches out, so a mapping kept here holds no memory of its own.
class KeptMappings
{
public:
    KeptMappings() = default;
    ~KeptMappings();
    KeptMappings(const KeptMappings &) = delete;
    KeptMappings &operator=(const KeptMappings &) = delete;

    // `length` bytes of `memory` from `page` pages on, mapped writable and
    // owned by this; null when the memory is not that long or can't be
    // mapped. Mappings handed out before stay valid until the next call.
    void *map(int memory, std::uint32_t page, std::size_t length);

private:
    struct Kept
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint32_t page = 0;
        std::size_t length = 0;
        void *address = nullptr;
        std::uint64_t used = 0;
    };

    void dropOldestUntil(std::size_t bytes);
    void drop(std::size_t index);

    std::vector<Kept> m_kept;
    std::size_t m_bytes = 0;
    std::uint64_t m_clock = 0;
};
