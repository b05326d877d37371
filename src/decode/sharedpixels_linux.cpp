#include "SharedPixels.h"

#include "DecoderProtocol.h"

#include <mutex>
#include <unordered_map>

#include <fcntl.h>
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

} // namespace

const uchar *createArea(qint64 bytes, int *descriptor)
{
    *descriptor = -1;
    const int fd = sealedMemory(bytes);
    if (fd < 0)
        return nullptr;
    void *address = ::mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    *descriptor = fd;
    std::lock_guard lock(s_mutex);
    s_heldBytes += bytes;
    return static_cast<const uchar *>(address);
}

void releaseArea(const uchar *area, qint64 bytes)
{
    if (!area)
        return;
    ::munmap(const_cast<uchar *>(area), std::size_t(bytes));
    std::lock_guard lock(s_mutex);
    s_heldBytes -= bytes;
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

int descriptor(const QImage &pixels)
{
    if (pixels.isNull() || !pixels.isDetached())
        return -1;
    std::lock_guard lock(s_mutex);
    const auto found = s_blocks.find(pixels.constBits());
    return found == s_blocks.end() ? -1 : found->second->fd;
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
