#include "TransferMapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

TransferMapping::~TransferMapping()
{
    drop();
}

void TransferMapping::drop()
{
    if (m_address)
        ::munmap(m_address, m_length);
    m_address = nullptr;
    m_length = 0;
}

void *TransferMapping::map(int memory, std::size_t length)
{
    struct stat status {};
    if (length == 0 || ::fstat(memory, &status) != 0 || status.st_size < off_t(length))
        return nullptr;
    if (!m_address || status.st_dev != m_device || status.st_ino != m_inode
        || std::size_t(status.st_size) != m_length) {
        drop();
        void *address = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ | PROT_WRITE,
                               MAP_SHARED, memory, 0);
        if (address == MAP_FAILED)
            return nullptr;
        m_address = address;
        m_length = std::size_t(status.st_size);
        m_device = status.st_dev;
        m_inode = status.st_ino;
        ::madvise(m_address, m_length, MADV_HUGEPAGE);
    }
#ifdef MADV_POPULATE_WRITE
    // Writable pages for the picture in one call, before the decoder
    // writes: one fault each costs several times more; pages still there
    // from the last picture make it cheap.
    ::madvise(m_address, length, MADV_POPULATE_WRITE);
#endif
    return m_address;
}
