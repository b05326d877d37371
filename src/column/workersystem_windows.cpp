/*
 * Sets the calling thread one step below its process's normal priority.
 */
#include "WorkerPriority.h"

#include <windows.h>

void lowerWorkerPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
