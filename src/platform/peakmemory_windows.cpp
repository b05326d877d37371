/*
 * Reads the process's peak working set and its CPU time from Windows' own counters.
 */
#include "PeakMemory.h"

#include <windows.h>
#include <psapi.h>

qint64 peakResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.PeakWorkingSetSize);
}

ProcessTimes processTimes()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return {};
    // In units of 100 nanoseconds.
    const auto seconds = [](const FILETIME &time) {
        // 25,000,000 units give 2.5 seconds.
        return double((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    // User time goes first here, though GetProcessTimes() hands out kernel time before it.
    return {seconds(user), seconds(kernel)};
}
