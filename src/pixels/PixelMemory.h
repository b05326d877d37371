#pragma once

#include <QMutex>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The pixel store's memory: hands out mapped blocks and takes them back,
// keeping them mapped (and faulted in) for the next picture. Large pictures
// get blocks of their own; small ones get slots carved from slabs, big
// blocks faulted in at once, so that thousands of icons pay the system's
// page faults in bulk. What it holds counts from its mapping until it is
// unmapped; how much may be held is the store's to say (`trim`).
class PixelMemory
{
public:
    struct Slab;
    struct Block
    {
        unsigned char *data = nullptr;
        // What the block takes: its pages, or its slot in a slab.
        qint64 bytes = 0;
        Slab *slab = nullptr;
        bool isNull() const { return data == nullptr; }
    };

    PixelMemory();
    ~PixelMemory();
    PixelMemory(const PixelMemory &) = delete;
    PixelMemory &operator=(const PixelMemory &) = delete;

    // Bytes a block for `bytes` of pixels takes.
    static qint64 blockBytes(qint64 bytes);
    // Bytes take() maps when nothing pooled fits `bytes`: a block, or a slab.
    static qint64 freshBytes(qint64 bytes);
    // A pooled block that fits `bytes`, taken out of the pool; null when
    // none does. Maps nothing.
    Block reuse(qint64 bytes);
    // A block for `bytes`: pooled when one fits, else fresh. Null when the
    // system has no memory.
    Block take(qint64 bytes);
    // Back to the pool; unmapped at once once the pool is closed.
    void give(Block block);
    // Unmaps pooled memory, least recently given back first, until at least
    // `bytes` are gone or nothing unmappable is left. Returns what went.
    qint64 trim(qint64 bytes);
    // Unmaps everything pooled, and from now on every block given back.
    void close();

    // Bytes mapped: blocks in use and pooled.
    qint64 mapped() const;
    // Bytes mapped and not in use: free blocks, free slots, slabs' tails.
    qint64 pooled() const;
    struct Counts
    {
        qint64 mapped = 0;
        qint64 pooled = 0;
    };
    // Both at one instant.
    Counts counts() const;
    // mapped() over every pool of the process.
    static qint64 processMapped();

    // Called on the returning thread, with no lock of the pool held, when a
    // block comes back; never from reuse() or take().
    void setReturned(std::function<void()> returned);

private:
    struct FreeBlock
    {
        unsigned char *data = nullptr;
        qint64 bytes = 0;
        quint64 age = 0;
    };
    struct Victim
    {
        void *data = nullptr;
        qint64 bytes = 0;
    };

    Block takeSlot(qint64 slot);
    Block reuseLarge(qint64 bytes);
    void unmapAll(const std::vector<Victim> &victims);
    void notify();

    mutable QMutex m_mutex;
    // Free large blocks by size.
    std::multimap<qint64, FreeBlock> m_free;
    std::vector<std::unique_ptr<Slab>> m_slabs;
    // Slabs with a free slot, by slot size.
    std::map<qint64, std::vector<Slab *>> m_partial;
    qint64 m_mapped = 0;
    qint64 m_pooled = 0;
    quint64 m_clock = 0;
    bool m_closed = false;
    std::function<void()> m_returned;
};
