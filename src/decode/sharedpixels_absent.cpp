#include "SharedPixels.h"

// Without decoder helpers every picture is decoded in this process, into
// memory of its own.
namespace SharedPixels {

QImage create(QSize, QImage::Format, int *descriptor)
{
    if (descriptor)
        *descriptor = -1;
    return {};
}

int descriptor(const QImage &, quint32 *page, bool *pooled)
{
    if (page)
        *page = 0;
    if (pooled)
        *pooled = false;
    return -1;
}

void *mapPooled(qint64)
{
    return nullptr;
}

bool unmapPooled(void *, qint64)
{
    return false;
}

void *mapAligned(int, qint64, qint64)
{
    return nullptr;
}

bool isSealed(int)
{
    return false;
}

bool isShared(const QImage &)
{
    return false;
}

qint64 heldBytes()
{
    return 0;
}

} // namespace SharedPixels
