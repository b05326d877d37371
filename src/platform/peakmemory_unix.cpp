#include "PeakMemory.h"

#include <sys/resource.h>

qint64 peakResidentBytes()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // Linux reports kibibytes.
    return qint64(usage.ru_maxrss) * 1024;
}
