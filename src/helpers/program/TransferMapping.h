#pragma once

#include <cstddef>

#include <sys/types.h>

// The window's transfer buffer, mapped writable here and kept from one
// picture to the next: its pages, written before, cost nothing to write
// again. A new buffer (the window grew it) takes the old one's place.
class TransferMapping
{
public:
    TransferMapping() = default;
    ~TransferMapping();
    TransferMapping(const TransferMapping &) = delete;
    TransferMapping &operator=(const TransferMapping &) = delete;

    // The first `length` bytes of `memory`, writable; null when the memory
    // is not that long or can't be mapped.
    void *map(int memory, std::size_t length);

private:
    void drop();

    dev_t m_device = 0;
    ino_t m_inode = 0;
    void *m_address = nullptr;
    std::size_t m_length = 0;
};
