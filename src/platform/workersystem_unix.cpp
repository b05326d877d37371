#include "WorkerSystem.h"

#include <QThread>

// Other Unix systems: no per-thread niceness, no allocator tuning. The
// thread scheduler's own priorities are what is left.

void lowerWorkerPriority()
{
    QThread::currentThread()->setPriority(QThread::LowPriority);
}

void returnFreedPixelsToSystem()
{
}
