#include "PixelMemory.h"

#include "PageMemory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

namespace {

// Pictures this small share slabs: one block each would cost a round of
// page faults and a system call apiece.
constexpr qint64 kSlotMax = qint64(256) << 10;
// A slab: a huge page where the system has them, faulted in at once.
constexpr qint64 kSlabBytes = qint64(2) << 20;
// A pooled block this much bigger than asked is still taken as it is.
constexpr qint64 kSlackDivisor = 16;
// Where a block can't be shrunk, a bigger one is still taken up to this.
constexpr qint64 kUnshrunkDivisor = 4;

std::atomic<qint64> s_processMapped{0};

qint64 roundUp(qint64 bytes, qint64 step)
{
    return (bytes + step - 1) / step * step;
}

// Eight slot sizes to a doubling: at most an eighth is lost to rounding, and
// pictures of one size share slabs.
qint64 slotFor(qint64 bytes)
{
    const qint64 step = std::max<qint64>(64, qint64(std::bit_ceil(quint64(bytes))) / 8);
    return roundUp(bytes, step);
}

} // namespace

struct PixelMemory::Slab
{
    unsigned char *base = nullptr;
    qint64 bytes = 0;
    qint64 slot = 0;
    int slots = 0;
    // Slots never handed out start here; those given back wait in `free`.
    int carved = 0;
    std::vector<unsigned char *> free;
    int used = 0;
    // When it last became wholly free.
    quint64 age = 0;
};

PixelMemory::PixelMemory() = default;

PixelMemory::~PixelMemory()
{
    close();
}

qint64 PixelMemory::blockBytes(qint64 bytes)
{
    return bytes <= kSlotMax ? slotFor(bytes) : roundUp(bytes, PageMemory::granularity());
}

qint64 PixelMemory::freshBytes(qint64 bytes)
{
    return bytes <= kSlotMax ? kSlabBytes : blockBytes(bytes);
}

void PixelMemory::setReturned(std::function<void()> returned)
{
    QMutexLocker lock(&m_mutex);
    m_returned = std::move(returned);
}

qint64 PixelMemory::mapped() const
{
    QMutexLocker lock(&m_mutex);
    return m_mapped;
}

qint64 PixelMemory::pooled() const
{
    QMutexLocker lock(&m_mutex);
    return m_pooled;
}

PixelMemory::Counts PixelMemory::counts() const
{
    QMutexLocker lock(&m_mutex);
    return {m_mapped, m_pooled};
}

qint64 PixelMemory::processMapped()
{
    return s_processMapped.load();
}

PixelMemory::Block PixelMemory::takeSlot(qint64 slot)
{
    const auto found = m_partial.find(slot);
    if (found == m_partial.end() || found->second.empty())
        return {};
    Slab *slab = found->second.back();
    unsigned char *data = nullptr;
    if (!slab->free.empty()) {
        data = slab->free.back();
        slab->free.pop_back();
    } else {
        data = slab->base + qint64(slab->carved) * slot;
        ++slab->carved;
    }
    if (++slab->used == slab->slots)
        found->second.pop_back();
    m_pooled -= slot;
    return {data, slot, slab};
}

PixelMemory::Block PixelMemory::reuseLarge(qint64 bytes)
{
    const auto found = m_free.lower_bound(bytes);
    if (found == m_free.end())
        return {};
    const FreeBlock block = found->second;
    qint64 kept = block.bytes;
    if (block.bytes > bytes + bytes / kSlackDivisor) {
        // The faulted-in head serves; the rest goes back to the system.
        if (PageMemory::shrink(block.data, block.bytes, bytes))
            kept = bytes;
        else if (block.bytes > bytes + bytes / kUnshrunkDivisor)
            return {};
    }
    m_free.erase(found);
    m_pooled -= block.bytes;
    // A tail unmapped already: its bytes come back at once.
    m_mapped -= block.bytes - kept;
    s_processMapped -= block.bytes - kept;
    return {block.data, kept, nullptr};
}

PixelMemory::Block PixelMemory::reuse(qint64 bytes)
{
    if (bytes <= 0)
        return {};
    const qint64 wanted = blockBytes(bytes);
    QMutexLocker lock(&m_mutex);
    return bytes <= kSlotMax ? takeSlot(wanted) : reuseLarge(wanted);
}

PixelMemory::Block PixelMemory::take(qint64 bytes)
{
    if (bytes <= 0)
        return {};
    Block block = reuse(bytes);
    if (!block.isNull())
        return block;
    const qint64 wanted = blockBytes(bytes);
    if (bytes > kSlotMax) {
        void *data = PageMemory::map(wanted, false);
        if (!data)
            return {};
        QMutexLocker lock(&m_mutex);
        m_mapped += wanted;
        s_processMapped += wanted;
        return {static_cast<unsigned char *>(data), wanted, nullptr};
    }
    // A new slab, faulted in now: its pages come in one call, not one fault each.
    void *base = PageMemory::map(kSlabBytes, true);
    if (!base)
        return {};
    auto slab = std::make_unique<Slab>();
    slab->base = static_cast<unsigned char *>(base);
    slab->bytes = kSlabBytes;
    slab->slot = wanted;
    slab->slots = int(kSlabBytes / wanted);
    QMutexLocker lock(&m_mutex);
    m_mapped += kSlabBytes;
    s_processMapped += kSlabBytes;
    m_pooled += kSlabBytes;
    m_partial[wanted].push_back(slab.get());
    m_slabs.push_back(std::move(slab));
    return takeSlot(wanted);
}

void PixelMemory::give(Block block)
{
    if (block.isNull())
        return;
    std::vector<Victim> victims;
    {
        QMutexLocker lock(&m_mutex);
        if (Slab *slab = block.slab) {
            if (slab->used == slab->slots)
                m_partial[slab->slot].push_back(slab);
            slab->free.push_back(block.data);
            --slab->used;
            m_pooled += block.bytes;
            if (slab->used == 0) {
                slab->age = ++m_clock;
                if (m_closed) {
                    auto &partial = m_partial[slab->slot];
                    partial.erase(std::find(partial.begin(), partial.end(), slab));
                    m_pooled -= slab->bytes;
                    victims.push_back({slab->base, slab->bytes});
                    m_slabs.erase(std::find_if(m_slabs.begin(), m_slabs.end(),
                                               [slab](const auto &held) { return held.get() == slab; }));
                }
            }
        } else if (m_closed) {
            victims.push_back({block.data, block.bytes});
        } else {
            m_free.emplace(block.bytes, FreeBlock{block.data, block.bytes, ++m_clock});
            m_pooled += block.bytes;
        }
    }
    unmapAll(victims);
    notify();
}

qint64 PixelMemory::trim(qint64 bytes)
{
    std::vector<Victim> victims;
    qint64 gone = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Free blocks and wholly free slabs, least recently given back first.
        struct Candidate
        {
            quint64 age;
            std::multimap<qint64, FreeBlock>::iterator block;
            Slab *slab;
        };
        std::vector<Candidate> candidates;
        for (auto it = m_free.begin(); it != m_free.end(); ++it)
            candidates.push_back({it->second.age, it, nullptr});
        for (const auto &slab : m_slabs) {
            if (slab->used == 0)
                candidates.push_back({slab->age, m_free.end(), slab.get()});
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate &a, const Candidate &b) { return a.age < b.age; });
        for (const Candidate &candidate : candidates) {
            if (gone >= bytes)
                break;
            if (Slab *slab = candidate.slab) {
                auto &partial = m_partial[slab->slot];
                partial.erase(std::find(partial.begin(), partial.end(), slab));
                victims.push_back({slab->base, slab->bytes});
                gone += slab->bytes;
                m_slabs.erase(std::find_if(m_slabs.begin(), m_slabs.end(),
                                           [slab](const auto &held) { return held.get() == slab; }));
            } else {
                victims.push_back({candidate.block->second.data, candidate.block->second.bytes});
                gone += candidate.block->second.bytes;
                m_free.erase(candidate.block);
            }
        }
        m_pooled -= gone;
    }
    unmapAll(victims);
    return gone;
}

void PixelMemory::unmapAll(const std::vector<Victim> &victims)
{
    if (victims.empty())
        return;
    qint64 gone = 0;
    for (const Victim &victim : victims) {
        PageMemory::unmap(victim.data, victim.bytes);
        gone += victim.bytes;
    }
    // Counted back only now that the memory is gone.
    QMutexLocker lock(&m_mutex);
    m_mapped -= gone;
    s_processMapped -= gone;
}

void PixelMemory::close()
{
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        m_returned = nullptr;
    }
    trim(std::numeric_limits<qint64>::max());
}

void PixelMemory::notify()
{
    std::function<void()> returned;
    {
        QMutexLocker lock(&m_mutex);
        returned = m_returned;
    }
    if (returned)
        returned();
}
