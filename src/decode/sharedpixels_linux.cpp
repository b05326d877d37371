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

struct Block
{
    int fd = -1;
    void *address = nullptr;
    std::size_t length = 0;
};

// Every block alive, by the address its pixels start at.
std::mutex s_mutex;
std::unordered_map<const void *, Block *> s_blocks;

void release(void *info)
{
    auto *block = static_cast<Block *>(info);
    {
        std::lock_guard lock(s_mutex);
        s_blocks.erase(block->address);
    }
    ::munmap(block->address, block->length);
    ::close(block->fd);
    delete block;
}

} // namespace

QImage create(QSize size, QImage::Format format)
{
    if (size.isEmpty() || !DecoderProtocol::isFormat(format))
        return {};
    const qint64 line = DecoderProtocol::bytesPerLine(size.width(), format);
    const qint64 bytes = line * size.height();
    if (bytes <= 0 || bytes > DecoderProtocol::kLargestBytes)
        return {};
    const int fd = ::memfd_create("lumivane-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return {};
    struct stat status {};
    // The size is checked as the system holds it, after the seals.
    if (::ftruncate(fd, bytes) != 0
        || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0
        || ::fstat(fd, &status) != 0 || status.st_size != bytes) {
        ::close(fd);
        return {};
    }
    void *address = ::mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    auto *block = new Block{fd, address, std::size_t(bytes)};
    {
        std::lock_guard lock(s_mutex);
        s_blocks.emplace(address, block);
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

} // namespace SharedPixels
