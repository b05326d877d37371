#include "SharedPixels.h"

#include "DecoderProtocol.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedPixels {

namespace {

constexpr qint64 kReusedBytes = 1024 * 1024;

struct Block
{
    int fd = -1;
    void *address = nullptr;
    std::size_t length = 0;
};

// Every block alive, by the address its pixels start at.
std::mutex s_mutex;
std::unordered_map<const void *, Block *> s_blocks;
qint64 s_heldBytes = 0;

// The pool's shared memory: a few big memfds, mapped once, carved into
// pieces. Their pages stay mapped here, and in the helpers that wrote them,
// from one picture to the next: on this kind of machine, writing 48 MB
// through a fresh mapping costs 75 to 200 ms of page faults, against 2 to
// 3 ms through one that wrote them before.
constexpr qint64 kArenaBytes = qint64(256) << 20;
constexpr qint64 kPage = DecoderProtocol::kPageBytes;
// Where the system gives shared memory huge pages (`shmem_enabled` set to
// `advise`), pieces this big start on a huge page's boundary so that both
// sides can map them whole.
constexpr qint64 kHugePage = qint64(2) << 20;

struct Arena
{
    int fd = -1;
    unsigned char *base = nullptr;
    qint64 bytes = 0;
    // Offset to length: the holes, joined wherever they touch, and the pieces.
    std::map<qint64, qint64> holes;
    std::map<qint64, qint64> pieces;
};
std::vector<std::unique_ptr<Arena>> s_arenas;

void release(void *info)
{
    auto *block = static_cast<Block *>(info);
    {
        std::lock_guard lock(s_mutex);
        s_blocks.erase(block->address);
        s_heldBytes -= qint64(block->length);
    }
    ::munmap(block->address, block->length);
    if (block->fd >= 0)
        ::close(block->fd);
    delete block;
}

// Sealed shared memory of `bytes`, its size checked as the system holds it
// after the seals; -1 on failure.
int sealedMemory(qint64 bytes)
{
    const int fd = ::memfd_create("lumivane-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::ftruncate(fd, bytes) != 0
        || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0
        || ::fstat(fd, &status) != 0 || status.st_size != bytes) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Arena *arenaOf(const void *data)
{
    const auto *at = static_cast<const unsigned char *>(data);
    for (const auto &arena : s_arenas) {
        if (at >= arena->base && at < arena->base + arena->bytes)
            return arena.get();
    }
    return nullptr;
}

void *carve(Arena &arena, qint64 bytes)
{
    const qint64 alignment = bytes >= kHugePage ? kHugePage : kPage;
    for (auto hole = arena.holes.begin(); hole != arena.holes.end(); ++hole) {
        const auto [offset, length] = *hole;
        const qint64 start = (offset + alignment - 1) / alignment * alignment;
        if (start + bytes > offset + length)
            continue;
        arena.holes.erase(hole);
        if (start > offset)
            arena.holes.emplace(offset, start - offset);
        if (offset + length > start + bytes)
            arena.holes.emplace(start + bytes, offset + length - start - bytes);
        arena.pieces.emplace(start, bytes);
        s_heldBytes += bytes;
        return arena.base + start;
    }
    return nullptr;
}

} // namespace

void *mapPooled(qint64 bytes)
{
    if (bytes <= 0 || bytes > DecoderProtocol::kLargestBytes)
        return nullptr;
    bytes = (bytes + kPage - 1) / kPage * kPage;
    {
        std::lock_guard lock(s_mutex);
        for (const auto &arena : s_arenas) {
            if (void *data = carve(*arena, bytes))
                return data;
        }
    }
    const qint64 size = std::max(kArenaBytes, bytes);
    const int fd = sealedMemory(size);
    if (fd < 0)
        return nullptr;
    void *address = mapAligned(fd, 0, size);
    if (!address) {
        ::close(fd);
        return nullptr;
    }
    auto arena = std::make_unique<Arena>();
    arena->fd = fd;
    arena->base = static_cast<unsigned char *>(address);
    arena->bytes = size;
    arena->holes.emplace(0, size);
    std::lock_guard lock(s_mutex);
    Arena &fresh = *s_arenas.emplace_back(std::move(arena));
    return carve(fresh, bytes);
}

bool unmapPooled(void *data, qint64 bytes)
{
    std::unique_ptr<Arena> emptied;
    {
        std::lock_guard lock(s_mutex);
        Arena *arena = arenaOf(data);
        if (!arena)
            return false;
        const qint64 offset = static_cast<unsigned char *>(data) - arena->base;
        auto piece = arena->pieces.upper_bound(offset);
        if (piece == arena->pieces.begin() || bytes <= 0)
            return true;
        --piece;
        bytes = std::min((bytes + kPage - 1) / kPage * kPage, piece->first + piece->second - offset);
        if (bytes <= 0)
            return true;
        // The piece itself, or its tail.
        if (piece->first == offset)
            arena->pieces.erase(piece);
        else
            piece->second = offset - piece->first;
        s_heldBytes -= bytes;
        // Punched under the lock: the hole can't be carved and written
        // again before its old pages are gone.
        ::fallocate(arena->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
        qint64 start = offset;
        qint64 length = bytes;
        auto next = arena->holes.lower_bound(offset);
        if (next != arena->holes.end() && next->first == offset + bytes) {
            length += next->second;
            next = arena->holes.erase(next);
        }
        if (next != arena->holes.begin()) {
            const auto previous = std::prev(next);
            if (previous->first + previous->second == start) {
                start = previous->first;
                length += previous->second;
                arena->holes.erase(previous);
            }
        }
        arena->holes.emplace(start, length);
        if (arena->pieces.empty()) {
            const auto held = std::find_if(s_arenas.begin(), s_arenas.end(),
                                           [arena](const auto &one) { return one.get() == arena; });
            emptied = std::move(*held);
            s_arenas.erase(held);
        }
    }
    if (emptied) {
        ::munmap(emptied->base, std::size_t(emptied->bytes));
        ::close(emptied->fd);
    }
    return true;
}

void *mapAligned(int memory, qint64 offset, qint64 bytes)
{
    if (bytes <= 0)
        return nullptr;
    const std::size_t reserved = std::size_t(bytes + kHugePage);
    void *space = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (space == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(space);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    void *address = ::mmap(reinterpret_cast<void *>(aligned), std::size_t(bytes), PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_FIXED, memory, off_t(offset));
    if (address == MAP_FAILED) {
        ::munmap(space, reserved);
        return nullptr;
    }
    if (aligned > begin)
        ::munmap(space, aligned - begin);
    const std::uintptr_t end = begin + reserved;
    if (end > aligned + std::uintptr_t(bytes))
        ::munmap(reinterpret_cast<void *>(aligned + bytes), end - aligned - bytes);
    ::madvise(address, std::size_t(bytes), MADV_HUGEPAGE);
    return address;
}

QImage create(QSize size, QImage::Format format, int *descriptor)
{
    if (descriptor)
        *descriptor = -1;
    if (size.isEmpty() || !DecoderProtocol::isFormat(format))
        return {};
    const qint64 line = DecoderProtocol::bytesPerLine(size.width(), format);
    const qint64 bytes = line * size.height();
    if (bytes <= 0 || bytes > DecoderProtocol::kLargestBytes)
        return {};
    const int fd = sealedMemory(bytes);
    if (fd < 0)
        return {};
    // Not populated here: the helper's mapping allocates the pages in one
    // call as it starts decoding, rather than the window while the helper
    // waits; our reads later map them sixteen at a time.
    void *address = ::mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    // Only big buffers keep their descriptor, to be handed to a helper
    // again when they come back for reuse: a folder of icons would hold
    // one open descriptor per picture otherwise.
    int kept = fd;
    if (bytes < kReusedBytes) {
        kept = -1;
        if (descriptor)
            *descriptor = fd;
        else
            ::close(fd);
    } else if (descriptor) {
        *descriptor = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    auto *block = new Block{kept, address, std::size_t(bytes)};
    {
        std::lock_guard lock(s_mutex);
        s_blocks.emplace(address, block);
        s_heldBytes += bytes;
    }
    // Read-only pixels: a write on our side would copy them, never reach the mapping.
    return QImage(static_cast<const uchar *>(address), size.width(), size.height(), int(line), format,
                  release, block);
}

int descriptor(const QImage &pixels, quint32 *page, bool *pooled)
{
    if (page)
        *page = 0;
    if (pooled)
        *pooled = false;
    if (pixels.isNull() || !pixels.isDetached())
        return -1;
    std::lock_guard lock(s_mutex);
    const auto found = s_blocks.find(pixels.constBits());
    if (found != s_blocks.end())
        return found->second->fd;
    const Arena *arena = arenaOf(pixels.constBits());
    if (!arena)
        return -1;
    const qint64 offset = pixels.constBits() - arena->base;
    const auto piece = arena->pieces.find(offset);
    if (piece == arena->pieces.end() || piece->second < pixels.sizeInBytes())
        return -1;
    if (page)
        *page = quint32(offset / kPage);
    if (pooled)
        *pooled = true;
    return arena->fd;
}

bool isSealed(int memory)
{
    const int seals = ::fcntl(memory, F_GET_SEALS);
    return seals >= 0 && (seals & F_SEAL_SHRINK);
}

bool isShared(const QImage &pixels)
{
    std::lock_guard lock(s_mutex);
    return !pixels.isNull() && s_blocks.count(pixels.constBits()) > 0;
}

} // namespace SharedPixels

namespace SharedPixels {

qint64 heldBytes()
{
    std::lock_guard lock(s_mutex);
    return s_heldBytes;
}

} // namespace SharedPixels
