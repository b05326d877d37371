#include "PageMemory.h"

#include <cstdlib>

// The C heap, where the system's own page calls are not used.
namespace PageMemory {

void *map(qint64 bytes, bool)
{
    return bytes > 0 ? std::malloc(std::size_t(bytes)) : nullptr;
}

void unmap(void *data, qint64)
{
    std::free(data);
}

bool shrink(void *, qint64, qint64)
{
    return false;
}

qint64 granularity()
{
    return 64;
}

} // namespace PageMemory
