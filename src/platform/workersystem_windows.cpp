#include "WorkerSystem.h"

#include <windows.h>

void lowerWorkerPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void returnFreedPixelsToSystem()
{
    // The Windows heap gives blocks this big their own virtual allocation,
    // released on free.
}
