/*
 * Asks getrusage() for the process's peak resident memory and its CPU time; a failed call gives 0
 * or an empty ProcessTimes.
 */
#include "PeakMemory.h"

#include <sys/resource.h>

qint64 peakResidentBytes()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
#if defined(__APPLE__)
    // macOS reports bytes.
    return qint64(usage.ru_maxrss);
#else
    // Linux and the BSDs report kibibytes.
    return qint64(usage.ru_maxrss) * 1024;
#endif
}

ProcessTimes processTimes()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return {};
    // 2 s and 500000 µs give 2.5.
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + time.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}
