/*
 * Holds one block of shared memory, backed by a sealed memfd and mapped read-only on this side.
 * reserve() makes it or replaces it with a larger one, cool() frees its pages but keeps the
 * mapping, and release() gives up both. s_heldBytes adds up the capacities.
 */
#include "TransferBuffer.h"

#include "DecoderProtocol.h"

#include <atomic>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<qint64> s_heldBytes{0};

// Buffers grow in steps of a huge page, so that a folder of pictures of
// nearly one size keeps one buffer.
constexpr qint64 kStep = qint64(2) << 20;

} // namespace

TransferBuffer::~TransferBuffer()
{
    release();
}

void TransferBuffer::release()
{
    if (m_data)
        ::munmap(const_cast<uchar *>(m_data), std::size_t(m_capacity));
    if (m_fd >= 0)
        ::close(m_fd);
    s_heldBytes -= m_capacity;
    m_fd = -1;
    m_data = nullptr;
    m_capacity = 0;
}

bool TransferBuffer::reserve(qint64 bytes)
{
    if (bytes <= m_capacity)
        return true;
    if (bytes > DecoderProtocol::kLargestBytes)
        return false;
    // The old contents are not carried over, and a failure from here on leaves the buffer empty.
    release();
    // 2 MiB plus one byte becomes 4 MiB; exactly 2 MiB stays.
    const qint64 size = (bytes + kStep - 1) / kStep * kStep;
    const int fd = ::memfd_create("lumivane-transfer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return false;
    struct stat status {};
    void *address = MAP_FAILED;
    // Sized before sealing, as the seals refuse any resize: a file cut short under the mapping
    // would raise SIGBUS in a reader.
    if (::ftruncate(fd, size) == 0
        && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0
        && ::fstat(fd, &status) == 0 && status.st_size == size)
        address = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_data = static_cast<const uchar *>(address);
    m_capacity = size;
    s_heldBytes += size;
    return true;
}

void TransferBuffer::cool()
{
    // Gone from every mapping, the helper's too; the size stays, sealed.
    if (m_capacity > kWarmBytes)
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(m_capacity));
}

qint64 TransferBuffer::heldBytes()
{
    return s_heldBytes.load();
}
