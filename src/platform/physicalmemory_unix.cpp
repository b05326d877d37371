/*
 * Multiplies physical pages by page size; 0 when either is unknown.
 */
#include "PhysicalMemory.h"

#include <unistd.h>

qint64 physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
}
