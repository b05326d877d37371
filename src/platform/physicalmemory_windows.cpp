/*
 * Asks Windows for the total physical memory; 0 on failure.
 */
#include "PhysicalMemory.h"

#include <windows.h>

qint64 physicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    // The call fails unless the size is set first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys) : 0;
}
