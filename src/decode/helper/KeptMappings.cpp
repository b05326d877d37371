#include "KeptMappings.h"

#include "decode/DecoderProtocol.h"
#include "decode/SharedPixels.h"

#include <algorithm>

#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// Half the helper's address space: room is left for the decoder's own work
// and for a picture as large as the protocol allows, which drops them all.
constexpr std::size_t kKeptBytes = std::size_t(1024) << 20;

// Writable pages for the whole mapping in one call, before the decoder
// writes: one fault each costs several times more. Pages still there from
// the last picture make it cheap.
void populate(void *address, std::size_t length)
{
#ifdef MADV_POPULATE_WRITE
    ::madvise(address, length, MADV_POPULATE_WRITE);
#endif
}

} // namespace

KeptMappings::~KeptMappings()
{
    for (const Kept &kept : m_kept)
        ::munmap(kept.address, kept.length);
}

void *KeptMappings::map(int memory, std::uint32_t page, std::size_t length)
{
    struct stat status {};
    const auto offset = off_t(page) * off_t(DecoderProtocol::kPageBytes);
    if (length == 0 || ::fstat(memory, &status) != 0 || offset < 0
        || status.st_size < offset || std::size_t(status.st_size - offset) < length)
        return nullptr;
    for (Kept &kept : m_kept) {
        if (kept.device == status.st_dev && kept.inode == status.st_ino && kept.page == page
            && kept.length >= length) {
            kept.used = ++m_clock;
            populate(kept.address, length);
            return kept.address;
        }
    }
    dropOldestUntil(length > kKeptBytes ? 0 : kKeptBytes - length);
    // On a huge page's boundary, as the window carves big pieces.
    void *address = SharedPixels::mapAligned(memory, offset, qint64(length));
    if (!address && !m_kept.empty()) {
        // The address space is full of mappings kept: they go first.
        dropOldestUntil(0);
        address = SharedPixels::mapAligned(memory, offset, qint64(length));
    }
    if (!address)
        return nullptr;
    populate(address, length);
    m_kept.push_back({status.st_dev, status.st_ino, page, length, address, ++m_clock});
    m_bytes += length;
    return address;
}

void KeptMappings::dropOldestUntil(std::size_t bytes)
{
    while (m_bytes > bytes && !m_kept.empty()) {
        const auto oldest = std::min_element(m_kept.begin(), m_kept.end(),
                                             [](const Kept &a, const Kept &b) { return a.used < b.used; });
        drop(std::size_t(oldest - m_kept.begin()));
    }
}

void KeptMappings::drop(std::size_t index)
{
    ::munmap(m_kept[index].address, m_kept[index].length);
    m_bytes -= m_kept[index].length;
    m_kept.erase(m_kept.begin() + std::ptrdiff_t(index));
}
